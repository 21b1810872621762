// Views of the session list computed on every access (the order kept until what it depends
// on changes): the four groups and the list's order, which sessions need the user and which
// comes next, the counts, what an island row shows, and the sessions whose agent still runs.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <array>
#include <unistd.h>

namespace veviva {

namespace {

// How long the next-task hop remembers where it went.
constexpr double hopMemory = 10.0;
// Counted in characters of the cleaned text, so the shorter of two texts needs at least eight
// before a shared beginning makes them the same.
constexpr std::size_t shortestPrefixMatch = 8;

// Trimming comes first so that an ellipsis followed by spaces is still found at the end; the
// second trim drops the space left before it. "Fix Build …" becomes "fix build".
std::string cleaned(std::string_view raw) {
    std::string text = text::trim(raw);
    const std::string_view ellipsis = "\u2026";
    if (text.ends_with(ellipsis)) text.erase(text.size() - ellipsis.size());
    if (text.ends_with("...")) text.erase(text.size() - 3);
    return text::lowercased(text::trim(text));
}

}  // namespace

// Both lookups go by the session's thread id. Hook approvals are not covered: they sit in
// pendingApprovals under the row id, and longestWaiting tests that map separately.
bool CodexMonitorModel::hasPendingRequest(const CodingSession& session) const {
    return hasAppServerRequest(session.sessionID) || desktopApprovalRowID(session.sessionID).has_value();
}

// Two lookups in a row: the thread id gives a row id, and the row id gives the request. A row id
// without an entry in the map counts as no request.
bool CodexMonitorModel::appServerRequestTakesRow(const std::string& sessionID) const {
    auto row = appServerRequestRowID(sessionID);
    if (!row) return false;
    auto found = pendingAppServerRequests().find(*row);
    if (found == pendingAppServerRequests().end()) return false;
    // A question request without questions has nothing to show, so the row keeps its title.
    const auto& pending = found->second;
    return !(pending.request.kind == CodexAppServerPendingRequest::Kind::userInput && pending.codexQuestions.empty());
}

// A lower number sorts higher in the list. The first test that fits decides, so a running session
// that is also unread lands in group 1, and one with a pending request in group 0.
// attentionSessions relies on 0 and 1 being the groups that want the user.
int CodexMonitorModel::listGroup(const CodingSession& session) const {
    if (hasPendingRequest(session) || session.status == CodingSessionStatus::waiting) return 0;
    if (unreadIDs().contains(session.id())) return 1;
    if (session.status == CodingSessionStatus::running) return 2;
    return 3;
}

// The sort keys are worked out once per session and stored beside it, so that group, which
// searches the request maps, isn't called again for each comparison.
std::vector<CodingSession> CodexMonitorModel::ordered(std::vector<CodingSession> sessions,
                                                      const std::function<int(const CodingSession&)>& group,
                                                      const std::map<std::string, Date>& runningSince) {
    struct Keyed {
        int group;
        Date reference;
        std::string id;
        CodingSession session;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(sessions.size());
    for (auto& session : sessions) {
        std::string id = session.id();
        // A running session sorts by the start of its run as remembered in runningSince, so fresh
        // activity during the run doesn't make its row jump. Sessions without an entry sort by
        // their last activity.
        auto since = runningSince.find(id);
        Date reference = since != runningSince.end() ? since->second : session.lastActivityAt;
        // Braced initialisers are evaluated from left to right, so group(session) still sees a
        // whole session before the last field moves it away. The session must stay the last field.
        keyed.push_back({group(session), reference, std::move(id), std::move(session)});
    }
    // Group ascending, then the later date first, then the id, which settles equal dates the same
    // way whatever order the sessions arrived in. Group 2 at 10:05 comes before group 2 at 10:02,
    // and both come after group 0 at 9:00.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.group != b.group) return a.group < b.group;
        if (a.reference != b.reference) return a.reference > b.reference;
        return a.id < b.id;
    });
    std::vector<CodingSession> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed) out.push_back(std::move(entry.session));
    return out;
}

std::shared_ptr<const std::vector<CodingSession>> CodexMonitorModel::orderedList() const {
    // Read many times a turn (the attention pass, the cards, the list) and changed rarely: what
    // it was made from is compared in place, and copied only when it is made again.
    const auto revisions = std::array{sessions.revision(), unreadIDs.revision(), pendingApprovals.revision(),
                                      pendingAppServerRequests.revision(), pendingDesktopApprovals.revision()};
    // These are the inputs that listGroup and ordered read. The two without a revision number are
    // compared by value. If listGroup starts to read other state, that state has to join this
    // comparison, or an outdated order would be returned.
    if (orderedList_ && orderInputs_ && orderInputs_->revisions == revisions &&
        orderInputs_->runningSince == runningSince_ && orderInputs_->desktopOrder == desktopApprovalOrder())
        return orderedList_;
    // A new vector replaces the old one instead of changing it, so a caller still holding the
    // earlier pointer keeps a consistent list.
    orderedList_ = std::make_shared<const std::vector<CodingSession>>(ordered(
        sessions(), [this](const CodingSession& s) { return listGroup(s); }, runningSince_));
    orderInputs_ = OrderInputs{revisions, runningSince_, desktopApprovalOrder()};
    return orderedList_;
}

std::vector<CodingSession> CodexMonitorModel::attentionSessions() const {
    std::vector<CodingSession> attention;
    const auto list = orderedList();
    for (const auto& session : *list)
        if (listGroup(session) <= 1) attention.push_back(session);
    return attention;
}

// Repeated calls walk through the attention list: the id returned last is handed to
// AttentionCycle::next as the current position, as long as it is recent enough.
std::optional<CodingSession> CodexMonitorModel::nextAttentionSession(Date now) {
    const auto attention = attentionSessions();
    std::optional<std::string> current;
    // After a hop at second 0, a call at second 4 continues from that session, while a call at
    // second 12 starts without a position.
    if (lastHop_ && secondsBetween(lastHop_->second, now) < hopMemory) current = lastHop_->first;
    std::vector<std::string> ids;
    for (const auto& session : attention) ids.push_back(session.id());
    auto next = AttentionCycle::next(current, ids);
    if (!next) return std::nullopt;
    // Each hop renews the time, so a series of hops nine seconds apart never loses its place.
    lastHop_ = std::make_pair(*next, now);
    for (const auto& session : attention)
        if (session.id() == *next) return session;
    return std::nullopt;
}

// Counts tasks, not requests, in three steps: listed sessions that block, threads with requests
// that the first step didn't count, and hook approvals whose row isn't listed. A waiting session
// with two app-server requests on its own thread gives 1; an approval for an unlisted row makes it
// 2.
int CodexMonitorModel::attentionCount() const {
    std::set<std::string> counted;  // the thread ids of the sessions counted themselves
    int count = 0;
    for (const auto& session : sessions()) {
        const auto id = session.id();
        const bool blocks = session.status == CodingSessionStatus::waiting || pendingApprovals().count(id) ||
                            (session.status == CodingSessionStatus::failed && unreadIDs().contains(id));
        if (!blocks) continue;
        ++count;
        // The thread id is kept, not the row id, because the requests compared below name their
        // threads.
        counted.insert(session.sessionID);
    }
    std::set<std::string> threads;
    for (const auto& [rowID, pending] : pendingAppServerRequests()) threads.insert(pending.request.threadID);
    for (const auto& [rowID, approval] : pendingDesktopApprovals()) threads.insert(approval.threadID);
    for (const auto& thread : threads)
        if (!counted.contains(thread)) ++count;
    std::set<std::string> listed;
    for (const auto& session : sessions()) listed.insert(session.id());
    // Approvals on listed rows were already counted in the first loop, so only rows outside the
    // list add to the total.
    for (const auto& [rowID, request] : pendingApprovals())
        if (!listed.contains(rowID)) ++count;
    return count;
}

// Takes away the failures that attentionCount includes for being unread and that have no hook
// approval. One waiting session and one such failure give 2 - 1 = 1.
int CodexMonitorModel::blockedCount() const {
    int unseenFailures = 0;
    for (const auto& session : sessions()) {
        const auto id = session.id();
        if (session.status == CodingSessionStatus::failed && unreadIDs().contains(id) && !pendingApprovals().count(id))
            ++unseenFailures;
    }
    return attentionCount() - unseenFailures;
}

int CodexMonitorModel::runningCount() const {
    int count = 0;
    for (const auto& session : sessions())
        if (session.status == CodingSessionStatus::running && !hasPendingRequest(session)) ++count;
    return count;
}

// No start of the wait is stored here, so the blocked session with the oldest last activity stands
// for the longest wait. On equal dates the one listed first stays.
std::optional<CodingSession> CodexMonitorModel::longestWaiting() const {
    const CodingSession* longest = nullptr;
    for (const auto& session : sessions()) {
        const bool blocked = session.status == CodingSessionStatus::waiting || pendingApprovals().count(session.id()) ||
                             hasPendingRequest(session);
        if (!blocked) continue;
        if (!longest || session.lastActivityAt < longest->lastActivityAt) longest = &session;
    }
    if (!longest) return std::nullopt;
    return *longest;
}

int CodexMonitorModel::count(CodingProvider provider, CodingSessionStatus status) const {
    std::vector<const CodingSession*> matching;
    for (const auto& session : sessions())
        if (session.provider == provider && session.status == status) matching.push_back(&session);
    const int n = static_cast<int>(matching.size());
    if (provider != CodingProvider::codex ||
        (status != CodingSessionStatus::running && status != CodingSessionStatus::waiting))
        return n;
    // A running Codex session with a pending request leaves this count; its thread id brings it
    // into the waiting count below.
    if (status == CodingSessionStatus::running)
        return static_cast<int>(std::count_if(matching.begin(), matching.end(),
                                              [this](const CodingSession* s) { return !hasPendingRequest(*s); }));
    // A request whose thread is not a waiting Codex session still counts as a waiting task.
    std::set<std::string> threads;
    for (const auto& [rowID, pending] : pendingAppServerRequests()) threads.insert(pending.request.threadID);
    for (const auto& [rowID, approval] : pendingDesktopApprovals()) threads.insert(approval.threadID);
    // Threads of sessions already in n are removed so they don't count twice. With waiting
    // sessions on threads A and B and requests for B and C, the result is 2 + 1 = 3.
    for (const auto* session : matching) threads.erase(session->sessionID);
    return n + static_cast<int>(threads.size());
}

// Works by elimination: each test looks for something that takes the headline in place of the
// title, and the title remains when none is found.
bool CodexMonitorModel::rowHeadlineIsTitle(const CodingSession& session) const {
    if (appServerRequestTakesRow(session.sessionID)) return false;
    if (desktopApprovalRowID(session.sessionID)) return false;
    const auto id = session.id();
    if (auto request = pendingApprovals().find(id);
        request != pendingApprovals().end() && !request->second.questions.empty())
        return false;
    if (session.status == CodingSessionStatus::waiting) return false;
    if (summaries().count(id)) return false;
    // A preview that only repeats the last prompt doesn't take the headline.
    if (island.showPreviews() && !session.preview.empty() && session.preview != session.lastPrompt) return false;
    return true;
}

bool CodexMonitorModel::rowShowsPrompt(const CodingSession& session) const {
    if (session.lastPrompt.empty()) return false;
    if (!rowHeadlineIsTitle(session)) return true;
    // When the title is the headline, the prompt is shown only if it says something else. An empty
    // title is compared as its placeholder text.
    return !sameText(session.lastPrompt, session.title.empty() ? std::string_view("未命名任务") : session.title);
}

bool CodexMonitorModel::sameText(std::string_view a, std::string_view b) {
    const std::string left = cleaned(a), right = cleaned(b);
    if (left.empty() || right.empty()) return left.empty() && right.empty();
    if (left == right) return true;
    // Lets a shortened title match its full prompt: "Refactor the parser…" matches "refactor the
    // parser and tests". "fix bug" has seven characters, so it doesn't match "fix bug in list".
    if (std::min(text::characterCount(left), text::characterCount(right)) < shortestPrefixMatch) return false;
    return left.starts_with(right) || right.starts_with(left);
}

// Starts from the sessions in activity_, not the published list, so a session hidden by the
// display filter can still appear here. Archived ones are left out.
std::vector<CodingSession> CodexMonitorModel::liveSessions() const {
    const bool root = ::geteuid() == 0;
    // The process exists and may be signalled by us, as a signal 0 would find.
    auto signalable = [&](int pid) {
        auto info = processes_->info(pid);
        return pid > 0 && info && (root || info->uid == ::geteuid());
    };
    std::vector<CodingSession> live;
    for (const auto& read : activity_.sessions()) {
        std::optional<HookTerminal> terminal;
        if (auto found = hookTerminals().find(read.id()); found != hookTerminals().end()) terminal = found->second;
        CodingSession session = withHookTerminal(read, terminal);
        if (isArchived(session)) continue;
        if (session.provider == CodingProvider::codex) {
            // Codex needs a terminal process that still exists and belongs to this user, unless we
            // run as root.
            if (!session.terminalProcessID || !signalable(*session.terminalProcessID)) continue;
        } else if (session.provider == CodingProvider::claude) {
            // For Claude one known process or job id is enough; whether that process still runs
            // isn't checked here.
            if (!session.terminalProcessID && !session.hostProcessID && !session.claudeJobID) continue;
        } else {
            continue;
        }
        live.push_back(std::move(session));
    }
    return live;
}

void CodexMonitorModel::remindAttention() {
    if (!sound.enabled() || !sound.events().contains(AlertSound::Event::attention)) return;
    services_.sounds->play(AlertSound::Event::attention, sound.theme(), sound.volume());
}

}  // namespace veviva
