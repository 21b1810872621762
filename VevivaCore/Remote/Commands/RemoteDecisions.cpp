/*
 * Turns a typed code, a focus or a card button into one waiting request, and carries the owner's
 * decision or answer to the monitor. Typed commands are resolved by pending; decide and answer
 * then apply the result, and settle the card only when the monitor reports it delivered. A button
 * press goes through tapped, which finds the request by its card, rebuilds a command and runs it
 * with the model's focus, group and quiet flags set for that card and restored afterwards.
 */
#include "VevivaCore/Remote/Commands/RemoteDecisions.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Commands/RemoteRooms.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"

#include <algorithm>

namespace veviva {

namespace {

Mate::Markdown shownCode(const std::string& code) { return Mate::untrusted(code); }

}  // namespace

RemoteDecisions::RemoteDecisions(RazuvuVuzi& model, RemoteDelivery& delivery, RemoteRooms& rooms, Hooks hooks)
    : model_(model), delivery_(delivery), rooms_(rooms), hooks_(std::move(hooks)) {}

void RemoteDecisions::sayAbout(const RemoteRequest& request, const std::string& title, const Mate::Markdown& text) {
    delivery_.say(title, text, std::nullopt, request.session, request.provider);
}

// Goes from code to key through the model's table, then looks for that key among the requests
// waiting now. A code whose request has gone, or has not been shown, gives nothing, and no reply
// is sent from here.
std::optional<RemoteRequest> RemoteDecisions::request(const std::string& code, RemoteMonitor& monitor) {
    auto found = model_.codes.find(code);
    if (found == model_.codes.end()) return std::nullopt;
    for (auto& request : hooks_.requests(monitor))
        if (request.key == found->second && shown(request)) return request;
    return std::nullopt;
}

// Tries a given code first, then the focused session, then the only shown request. With a code the
// search ends there: a code that fails is refused and never falls back to the focus.
std::optional<RemoteRequest> RemoteDecisions::pending(const std::optional<std::string>& code,
                                                      const std::set<PushKind>& kinds, RemoteMonitor& monitor,
                                                      bool quietly) {
    std::vector<RemoteRequest> all = hooks_.requests(monitor);
    std::vector<RemoteRequest> waiting;
    for (auto& request : all)
        if (kinds.contains(request.kind)) waiting.push_back(request);
    const bool questions = kinds.contains(PushKind::question);
    const std::string noun = questions ? "question" : "request";
    const std::string word = questions ? "提问" : "请求";
    // The single exit for a refusal, so quietly silences each of them while the result stays
    // empty.
    auto refuse = [&](const Mate::Markdown& text) -> std::optional<RemoteRequest> {
        if (!quietly) delivery_.say("✗", text);
        return std::nullopt;
    };
    // A request the owner has not been shown yet is never decided blind.
    auto notShown = [&](const RemoteRequest& request) -> std::optional<RemoteRequest> {
        return refuse("✗ " + shownCode(hooks_.code(request.key)) + ": its card has not reached you yet · answer it there");
    };

    if (code) {
        if (auto named = request(*code, monitor)) {
            if (kinds.contains(named->kind)) return named;
            // The code is right but the command is for the other kind, so the reply names the
            // command that fits.
            if (!quietly) {
                const Mate::Markdown c = shownCode(*code);
                sayAbout(*named, "✗",
                         named->kind == PushKind::question
                             ? "✗ " + c + " is a question → `/ans " + c + " <n>`"
                             : "✗ " + c + " is not a question → `/y " + c + "` / `/n " + c + "`");
            }
            return std::nullopt;
        }
        // A request's own code names that request only: never another one of its session.
        auto key = model_.codes.find(*code);
        const bool requestCode = key != model_.codes.end() && !key->second.starts_with(RemoteLetters::sessionPrefix);
        if (requestCode) {
            // request() already failed for this code, so a key found here belongs to a request
            // that waits but was not shown. If none is found it is no longer open, and the refusal
            // below says so.
            for (const auto& request : all)
                if (request.key == key->second) return notShown(request);
        } else if (auto session = rooms_.session(*code, monitor)) {
            for (const auto& request : waiting)
                if (request.session && request.session->id() == session->id())
                    return shown(request) ? std::optional<RemoteRequest>(request) : notShown(request);
        }
        return refuse("✗ " + shownCode(*code) + ": no open " + Mate::untrusted(noun));
    }

    // The first waiting request of the focused session settles the matter: returned if shown,
    // refused if not, without looking at later ones. A focus without a live session or a waiting
    // request falls through.
    if (model_.focus)
        if (auto session = rooms_.liveSession(*model_.focus))
            for (const auto& request : waiting)
                if (request.session && request.session->id() == session->id())
                    return shown(request) ? std::optional<RemoteRequest>(request) : notShown(request);
    // In a group the search stops here, so a command typed there cannot decide another session's
    // request.
    if (model_.inGroup) return refuse("这个任务现在没有等你处理的" + Mate::untrusted(word));

    std::vector<RemoteRequest> seen;
    for (const auto& request : waiting)
        if (shown(request)) seen.push_back(request);
    // Just the shown requests count: with two waiting and one shown, that one is taken.
    if (seen.size() == 1) return seen.front();
    if (waiting.empty()) return refuse("nothing waiting");
    // Something waits but none of it was shown; the reply says that instead of listing codes the
    // owner has not seen.
    if (seen.empty()) return refuse("which " + Mate::untrusted(noun) + "? its card has not reached you yet");
    std::vector<Mate::Markdown> codes;
    for (const auto& request : seen) codes.push_back("`" + shownCode(hooks_.code(request.key)) + "`");
    return refuse("which " + Mate::untrusted(noun) + "? " + Mate::Markdown::joined(codes, " · "));
}

// Records the time under the session and marks it read. A request without a session has nothing to
// record.
void RemoteDecisions::engage(const RemoteRequest& request, RemoteMonitor& monitor) {
    if (!request.session) return;
    model_.engaged[request.session->sessionID] = model_.now();
    monitor.markRead(*request.session);
}

void RemoteDecisions::notApplied(const RemoteRequest& request, const RemoteMonitor::Applied& applied) {
    const Mate::Markdown code = shownCode(hooks_.code(request.key));
    // The question index counts from zero, so index 0 is told as question 1.
    if (applied.kind == RemoteMonitor::Applied::Kind::unanswered)
        return sayAbout(request, "✗",
                        "✗ " + code + ": question " + Mate::untrusted(std::to_string(applied.question + 1)) +
                            " still has no answer · nothing was sent");
    sayAbout(request, "✗", "✗ " + code + " is no longer waiting · nothing was sent");
}

// The request must come from pending or request, which check that it was shown; that is not
// checked again here.
void RemoteDecisions::decide(const RemoteRequest& request, bool allow, const std::string& reason, RemoteMonitor& monitor) {
    const std::string code = hooks_.code(request.key);
    if (!request.actionable) return sayAbout(request, "✗", "✗ " + shownCode(code) + " resolves on the 电脑");
    const auto applied = monitor.decide(request, allow, reason);
    using Kind = RemoteMonitor::Applied::Kind;
    // Delivered and handed on are the two good outcomes. Anything else leaves the card unsettled
    // and the session not engaged, and the owner is told why.
    if (applied.kind != Kind::delivered && applied.kind != Kind::handedOn) return notApplied(request, applied);
    engage(request, monitor);
    const bool plan = request.kind == PushKind::plan;
    const std::string word = plan ? (allow ? "plan approved" : "feedback sent") : (allow ? "approved" : "denied");
    if (applied.kind == Kind::handedOn) {
        // The Codex app decides; the card is settled when the request leaves it.
        if (!model_.quiet) sayAbout(request, word, "⏳ " + Mate::untrusted(word) + " · " + shownCode(code));
        return;
    }
    // The card is settled whether quiet or not; quiet drops just the chat line.
    hooks_.settleCard(request.key, plan ? (allow ? "✓ 已批准" : "✗ 已退回修改") : (allow ? "✓ 已同意" : "✗ 已拒绝"));
    if (!model_.quiet) sayAbout(request, word, "✓ " + Mate::untrusted(word) + " · " + shownCode(code));
}

void RemoteDecisions::answer(const RemoteRequest& request, const std::string& text, RemoteMonitor& monitor) {
    const std::string code = hooks_.code(request.key);
    if (!request.actionable) return sayAbout(request, "✗", "✗ " + shownCode(code) + " resolves on the 电脑");
    // The parser needs the number of options and what each question permits, in question order, to
    // split the text into choices.
    std::vector<RemoteCommand::QuestionShape> shapes;
    for (const auto& question : request.questions)
        shapes.push_back({static_cast<int>(question.options.size()), question.multiSelect, question.allowsOther});
    const auto choices = RemoteCommand::choices(text, shapes);
    // Text that does not fit is turned down before the monitor is called. The example has one "1"
    // per question, so three questions give "1 1 1".
    if (!choices) {
        std::string example;
        for (std::size_t i = 0; i < shapes.size(); ++i) example += i ? " 1" : "1";
        return sayAbout(request, "✗",
                        "✗ " + shownCode(code) + " has " + Mate::untrusted(std::to_string(shapes.size())) +
                            " questions · one answer each, e.g. `/ans " + shownCode(code) + " " + Mate::untrusted(example) +
                            "`");
    }
    const auto applied = monitor.answer(request, *choices);
    using Kind = RemoteMonitor::Applied::Kind;
    if (applied.kind != Kind::delivered && applied.kind != Kind::handedOn) return notApplied(request, applied);
    engage(request, monitor);
    if (applied.kind == Kind::handedOn) {
        if (!model_.quiet) sayAbout(request, "answered", "⏳ answered · " + shownCode(code));
        return;
    }
    hooks_.settleCard(request.key, "✓ 已回答：" + text);
    if (!model_.quiet) sayAbout(request, "answered", "✓ answered · " + shownCode(code));
}

// Splits the button ID at colons and drops empty pieces: "a:k:2" gives "a", "k" and "2". The
// middle piece is not used to find the request; the card's track ID does that.
void RemoteDecisions::tapped(const Mate::Tap& tap) {
    auto monitor = model_.monitor();
    // The empty check comes first because a tap without a user ID would otherwise equal an owner
    // who is not set.
    if (model_.ownerID().empty() || tap.userID != model_.ownerID() || !monitor) return;
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= tap.buttonID.size();) {
        const auto end = std::min(tap.buttonID.find(':', start), tap.buttonID.size());
        if (end > start) pieces.push_back(tap.buttonID.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return;
    const auto entry = std::find_if(model_.requestCards.begin(), model_.requestCards.end(),
                                    [&](const auto& card) { return card.second.track == tap.trackID; });
    if (entry == model_.requestCards.end()) return Log::notice("remote", "tap on a settled or unknown card");
    // Key and group are copied out of the entry, so nothing below depends on the iterator while
    // the hooks run.
    const std::string key = entry->first;
    const bool group = entry->second.group;
    const auto requests = hooks_.requests(*monitor);
    // A card can still be on record after its request stopped waiting, so the request is looked up
    // again.
    if (std::none_of(requests.begin(), requests.end(), [&](const RemoteRequest& r) { return r.key == key; }))
        return Log::notice("remote", "tap on a settled or unknown card");

    // The card's request under its code now, whatever code the button was made with.
    const std::string code = hooks_.code(key);
    // Stays empty for an unknown first piece, or an answer without exactly three pieces, and the
    // tap is then ignored.
    std::optional<RemoteCommand> command;
    if (pieces[0] == "y") command = RemoteCommand{RemoteCommand::Allow{code}};
    else if (pieces[0] == "n") command = RemoteCommand{RemoteCommand::Deny{code, ""}};
    else if (pieces[0] == "a" && pieces.size() == 3) command = RemoteCommand{RemoteCommand::Answer{code, pieces[2]}};
    if (!command) return;
    Log::notice("remote", "tap " + pieces[0]);

    const Date now = model_.now();
    model_.lastHeard = now;
    if (hooks_.checkReads) hooks_.checkReads(*monitor, now);
    // The command runs as if typed in the card's own room. The three values hold only until run
    // returns; work it puts off would see the restored ones.
    const auto savedFocus = model_.focus;
    const bool savedInGroup = model_.inGroup;
    const bool savedQuiet = model_.quiet;
    if (auto session = rooms_.session(code, *monitor)) {
        model_.focus = session->sessionID;
        model_.inGroup = group;
    }
    // Holds back the confirmation lines of decide and answer, while their refusals are still said.
    model_.quiet = true;
    hooks_.run(*command);
    model_.focus = savedFocus;
    model_.inGroup = savedInGroup;
    model_.quiet = savedQuiet;
}

}  // namespace veviva
