/*
 * Remembers what the report passes derive from sessions and waiting requests, and tells the caller
 * whether anything differs from the last pass. Each update compares the held fields with the new
 * ones, copies over what differs and returns true, so a caller can skip rebuilding a card on
 * false. SessionIDs and RequestsBySession do the same for whole lists, by position, and need begin
 * or refresh at the start of a pass, before of is called.
 */
#include "VevivaCore/Remote/Reports/ReportsMemo.h"

#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RemoteBoard.h"

namespace veviva {

bool reportsmemo::refreshCode(std::string& held, const std::string& key, const Code& code, const Codes& codes) {
    // With held "b", the letter stays only while the table maps b to this same key. If b is gone
    // or now belongs to another key, code is asked, and the result counts as a change only if the
    // letter really differs.
    if (!held.empty())
        if (auto holder = codes.find(held); holder != codes.end() && holder->second == key) return false;
    return keep(held, code(key));
}

bool SessionFace::update(const CodingSession& session, const reportsmemo::Code& code, const reportsmemo::Codes& codes,
                         const ReportServices& services, int titleLimit) {
    // A face that was not made yet holds default values, which could equal a real session's
    // provider, so the first update counts as changed whatever it compares.
    const bool fresh = !made;
    bool changed = fresh;
    made = true;
    if (fresh || provider != session.provider || sessionID != session.sessionID) {
        provider = session.provider;
        sessionID = session.sessionID;
        // The id and key depend on provider and session ID together, so they are rebuilt only when
        // one of the two differs. This must come before refreshCode, which looks the code up by
        // key.
        id = session.id();
        key = RemoteLetters::sessionPrefix + id;
        changed = true;
    }
    changed |= reportsmemo::refreshCode(this->code, key, code, codes);
    // The program's short titles can arrive later for the same title: those are asked every time.
    if (services.shortTitle || fresh || title != session.title) {
        title = session.title;
        changed |= reportsmemo::keep(shortTitle, RemoteBoard::shortTitle(services, session.title, titleLimit));
    }
    return changed;
}

bool SessionState::update(const CodingSession& session, std::optional<long long> contextLeft) {
    using reportsmemo::keep;
    // The results are joined with |=, which does not short-circuit: every field is brought up to
    // date even after the first difference. With || the later ones would stay old and report a
    // change on the next pass.
    bool changed = keep(status, session.status);
    changed |= keep(context, contextLeft);
    changed |= keep(cwd, session.cwd);
    changed |= keep(projectless, session.isProjectless);
    return changed;
}

namespace {

bool heldQuestionsMatch(const std::vector<RequestFace::Question>& held, const std::vector<AgentQuestion>& now) {
    if (held.size() != now.size()) return false;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto& a = held[i];
        const auto& b = now[i];
        // The label count is compared here so that the loop below can index both lists with the
        // same o.
        if (a.text != b.text || a.multiSelect != b.multiSelect || a.labels.size() != b.options.size()) return false;
        for (std::size_t o = 0; o < a.labels.size(); ++o)
            if (a.labels[o] != b.options[o].label) return false;
    }
    return true;
}

}  // namespace

// Without code the held letter is left as it is and has no part in the result.
bool RequestFace::update(const RemoteRequest& request, const reportsmemo::Code* code, const reportsmemo::Codes& codes) {
    using reportsmemo::keep;
    bool changed = !made;
    made = true;
    changed |= keep(key, request.key);
    if (code) changed |= reportsmemo::refreshCode(this->code, key, *code, codes);
    const bool has = request.session.has_value();
    // The session is read only when has is true. A request that loses its session falls back to
    // codex and an empty ID, so nothing of the old session stays behind.
    if (has != hasSession || (has && (provider != request.session->provider || sessionID != request.session->sessionID))) {
        hasSession = has;
        provider = has ? request.session->provider : CodingProvider::codex;
        sessionID = has ? request.session->sessionID : std::string();
        changed = true;
    }
    changed |= keep(kind, request.kind);
    changed |= keep(actionable, request.actionable);
    changed |= keep(tool, request.tool);
    changed |= keep(detail, request.detail);
    changed |= keep(command, request.command);
    if (!heldQuestionsMatch(questions, request.questions)) {
        questions.clear();
        for (const auto& question : request.questions) {
            Question held{question.text, question.multiSelect, {}};
            for (const auto& option : question.options) held.labels.push_back(option.label);
            questions.push_back(std::move(held));
        }
        changed = true;
    }
    return changed;
}

void SessionIDs::begin(std::size_t count) {
    // Only a first answer: of clears it as soon as one place holds another session. So same()
    // tells about a pass only once of has been called for each index below count. Resizing may
    // also move the entries, which ends the references given out before.
    same_ = entries_.size() == count;
    entries_.resize(count);
}

const std::string& SessionIDs::of(std::size_t index, const CodingSession& session) {
    Entry& entry = entries_[index];
    if (!entry.made || entry.provider != session.provider || entry.sessionID != session.sessionID) {
        entry.provider = session.provider;
        entry.sessionID = session.sessionID;
        entry.id = session.id();
        entry.made = true;
        same_ = false;
    }
    return entry.id;
}

void RequestsBySession::refresh(const std::vector<RemoteRequest>& requests) {
    // Once same turns false the loop stops, and differing sizes skip it altogether, so entries_[i]
    // stays in range.
    bool same = entries_.size() == requests.size();
    for (std::size_t i = 0; same && i < requests.size(); ++i) {
        const Entry& entry = entries_[i];
        const RemoteRequest& request = requests[i];
        same = entry.key == request.key && entry.hasSession == request.session.has_value() &&
               (!entry.hasSession ||
                (entry.provider == request.session->provider && entry.sessionID == request.session->sessionID));
    }
    if (same) return;
    entries_.clear();
    first_.clear();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const RemoteRequest& request = requests[i];
        Entry entry{request.key, request.session.has_value(), CodingProvider::codex, {}};
        if (request.session) {
            entry.provider = request.session->provider;
            entry.sessionID = request.session->sessionID;
            // try_emplace leaves an existing entry alone, so the earliest request wins: if
            // requests 0 and 2 belong to one session, the index keeps 0. Positions are stored
            // rather than pointers, since each pass may bring another vector.
            first_.try_emplace(request.session->id(), i);
        }
        entries_.push_back(std::move(entry));
    }
}

const RemoteRequest* RequestsBySession::of(const std::vector<RemoteRequest>& requests, const std::string& id) const {
    auto found = first_.find(id);
    // The bound check covers a list shorter than the one last refreshed with, where a stored
    // position would point past the end.
    if (found == first_.end() || found->second >= requests.size()) return nullptr;
    return &requests[found->second];
}

}  // namespace veviva
