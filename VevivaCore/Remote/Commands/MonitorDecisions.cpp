/*
 * Turns an allow, a refusal or a list of typed choices into calls on CodexMonitorModel, with one
 * road for each place a request can come from: hook, app server or desktop. decide and answer pick
 * the road from the variant in request.source.place. Each road works on the request only while its
 * row still holds the same identity, and reports ended otherwise. Answers go into the monitor
 * question by question and are submitted after the loop has gone through without a refusal. The
 * hook and app-server roads take their outcome from what the monitor returns, while the desktop
 * road reports handedOn.
 */
#include "VevivaCore/Remote/Commands/MonitorDecisions.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/Text.h"

namespace veviva::MonitorDecisions {

namespace {

using Applied = RemoteMonitor::Applied;
using Kind = Applied::Kind;
using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;
using AgentHookAdapter::PlanMode;

constexpr std::string_view appPrefix = "app:";

Applied ended() { return {Kind::ended, 0}; }
// The number is the zero-based index of the question to ask again, so 1 means the second question;
// the other results pass 0 because they name no question.
Applied unanswered(std::size_t question) { return {Kind::unanswered, question}; }

// The hook request the row shows now, when it is still the one named and its agent still waits.
const PendingApproval* waitingHook(const CodexMonitorModel& monitor, const RemoteRequestSource::Hook& hook) {
    // The row alone is not enough, since a newer request may have taken it. The returned pointer
    // reaches into the monitor's own map, so look the request up again after a call that may
    // change it instead of keeping the pointer.
    auto found = monitor.pendingApprovals().find(hook.rowID);
    if (found == monitor.pendingApprovals().end() || found->second.id != hook.id || !found->second.isOpen()) return nullptr;
    return &found->second;
}

// The app-server request's own id, from the key the phone knows it by.
std::string appRequestID(const RemoteRequest& request) {
    // For example, the key "app:42" gives "42"; a key without the prefix gives an empty id.
    return request.key.starts_with(appPrefix) ? request.key.substr(appPrefix.size()) : std::string();
}

// Works like waitingHook but has no open flag to test: an entry under the row with the same id
// counts as waiting.
const PendingAppServerRequest* waitingApp(const CodexMonitorModel& monitor, const std::string& rowID,
                                          const std::string& id) {
    auto found = monitor.pendingAppServerRequests().find(rowID);
    if (found == monitor.pendingAppServerRequests().end() || found->second.request.id != id) return nullptr;
    return &found->second;
}

// A desktop approval is matched by its presentation identity, so a row that has moved on to
// another prompt no longer matches.
bool desktopHolds(const CodexMonitorModel& monitor, const RemoteRequestSource::Desktop& desktop) {
    auto found = monitor.pendingDesktopApprovals().find(desktop.rowID);
    return found != monitor.pendingDesktopApprovals().end() && found->second.presentationIdentity == desktop.identity;
}

// The labels of the typed option numbers (1-based, checked against the question by the grammar).
std::vector<std::string> labels(const AgentQuestion& question, const RemoteCommand::Options& options) {
    // With the options A, B and C, the numbers 2 and 3 give B and C. A number outside 1 to 3 is
    // skipped rather than read past the end, so the result can be shorter than the input or empty.
    std::vector<std::string> out;
    for (auto number : options.numbers)
        if (number >= 1 && static_cast<std::size_t>(number) <= question.options.size())
            out.push_back(question.options[static_cast<std::size_t>(number - 1)].label);
    return out;
}

// The first question of the hook draft that has no answer yet.
std::size_t firstUnanswered(const PendingApproval& request) {
    const auto& draft = request.draft;
    // Draft answers are keyed by the question's text, not by its position. An entry with an empty
    // selection, or with typed text that is only blanks, still counts as unanswered.
    for (std::size_t i = 0; i < draft.questions.size(); ++i) {
        const auto& text = draft.questions[i].text;
        auto chosen = draft.answers.find(text);
        auto typed = draft.customAnswers.find(text);
        const bool hasChosen = chosen != draft.answers.end() && !chosen->second.empty();
        const bool hasTyped = typed != draft.customAnswers.end() && !text::trim(typed->second).empty();
        if (!hasChosen && !hasTyped) return i;
    }
    // Reached when no gap is found although the caller has no payload; the first question is then
    // named so that the result still holds an index.
    return 0;
}

// Edits the monitor's draft in place and does not undo it: when the third choice is refused, the
// first two stay in the draft and nothing is submitted.
Applied answerHook(CodexMonitorModel& monitor, const RemoteRequestSource::Hook& hook,
                   const std::vector<AgentQuestion>& questions, const std::vector<RemoteCommand::Choice>& choices) {
    if (!waitingHook(monitor, hook)) return ended();
    // Stops at the shorter list. Surplus choices are ignored, and missing ones show up in the
    // payload check below.
    for (std::size_t i = 0; i < questions.size() && i < choices.size(); ++i) {
        const AgentQuestion& question = questions[i];
        bool taken;
        if (const auto* options = std::get_if<RemoteCommand::Options>(&choices[i])) {
            taken = monitor.chooseExactly(hook.rowID, hook.id, question, labels(question, *options));
        } else {
            // Typed text is the whole answer: nothing ticked before stays with it.
            const std::string& text = std::get<RemoteCommand::Text>(choices[i]).text;
            if (question.multiSelect) monitor.chooseExactly(hook.rowID, hook.id, question, {});
            taken = monitor.setCustomAnswer(hook.rowID, hook.id, question, text);
        }
        // A refusal has two causes. If the request still waits, the choice itself did not fit and
        // question i is reported; if not, the request went away in the meantime.
        if (!taken) return waitingHook(monitor, hook) ? unanswered(i) : ended();
    }
    // Looked up afresh because the edits above went through the monitor, and the draft must be
    // read as it stands now.
    const PendingApproval* current = waitingHook(monitor, hook);
    if (!current) return ended();
    // The draft decides whether the request is complete, not the number of choices. With three
    // questions and two choices, an untouched third question makes this return unanswered(2).
    if (!current->draft.answerPayload()) return unanswered(firstUnanswered(*current));
    return monitor.submitAnswers(hook.rowID, hook.id) ? Applied{Kind::delivered, 0} : ended();
}

// Follows the same steps as answerHook, but questions are addressed by their id and each takes a
// single option.
Applied answerApp(CodexMonitorModel& monitor, const std::string& rowID, const std::string& id,
                  const std::vector<AgentQuestion>& questions, const std::vector<RemoteCommand::Choice>& choices) {
    if (!waitingApp(monitor, rowID, id)) return ended();
    for (std::size_t i = 0; i < questions.size() && i < choices.size(); ++i) {
        const AgentQuestion& question = questions[i];
        bool taken;
        if (const auto* options = std::get_if<RemoteCommand::Options>(&choices[i])) {
            const auto chosen = labels(question, *options);
            // Only the first label is used, so the numbers 2 and 3 select option 2. The empty test
            // comes first because front() on an empty vector is undefined; it also turns an
            // unusable number into a refusal.
            taken = !chosen.empty() && monitor.selectAppServerOption(rowID, id, question.id, chosen.front());
        } else {
            taken = monitor.setAppServerCustomAnswer(rowID, id, question.id, std::get<RemoteCommand::Text>(choices[i]).text);
        }
        if (!taken) return waitingApp(monitor, rowID, id) ? unanswered(i) : ended();
    }
    const PendingAppServerRequest* current = waitingApp(monitor, rowID, id);
    if (!current) return ended();
    if (!current->answerPayload()) {
        // Without a payload, the first question that has no answer in the draft is the one to
        // report.
        for (std::size_t i = 0; i < questions.size(); ++i)
            if (!current->draft.answer(questions[i].id)) return unanswered(i);
        return unanswered(0);
    }
    return monitor.submitAppServerAnswers(rowID, id) ? Applied{Kind::delivered, 0} : ended();
}

Applied answerDesktop(CodexMonitorModel& monitor, const RemoteRequestSource::Desktop& desktop,
                      const std::vector<AgentQuestion>& questions, const std::vector<RemoteCommand::Choice>& choices) {
    // Both checks come before any edit: the row must show the same prompt, and the monitor must
    // allow its questions to be edited.
    if (!desktopHolds(monitor, desktop) || !monitor.canEditDesktopQuestions(desktop.rowID)) return ended();
    for (std::size_t i = 0; i < questions.size() && i < choices.size(); ++i) {
        const AgentQuestion& question = questions[i];
        if (const auto* options = std::get_if<RemoteCommand::Options>(&choices[i])) {
            const auto chosen = labels(question, *options);
            // The desktop calls give no result to test here, so an unusable option number has to
            // be caught before the call. Leaving at this point also skips the submit.
            if (chosen.empty()) return unanswered(i);
            monitor.selectDesktopQuestionOption(desktop.rowID, question.id, chosen.front());
        } else {
            monitor.setDesktopQuestionCustomAnswer(desktop.rowID, question.id,
                                                   std::get<RemoteCommand::Text>(choices[i]).text);
        }
    }
    monitor.submitDesktopQuestionAnswers(desktop.rowID);
    // No outcome is read back from the submit, so this claims handedOn and not delivered.
    return {Kind::handedOn, 0};
}

}  // namespace

Applied decide(CodexMonitorModel& monitor, const RemoteRequest& request, bool allow, const std::string& reason) {
    if (const auto* hook = std::get_if<RemoteRequestSource::Hook>(&request.source.place)) {
        if (!waitingHook(monitor, *hook)) return ended();
        bool delivered;
        // A plan is approved in acceptEdits mode or sent back with the reason, with a stock
        // sentence standing in for an empty one. For other hook requests the reason is not passed
        // on.
        if (request.kind == PushKind::plan)
            delivered = monitor.decidePlan(hook->rowID, hook->id,
                                           allow ? PlanDecision::approve(PlanMode::acceptEdits)
                                                 : PlanDecision::revise(reason.empty() ? "请修改计划。" : reason));
        else delivered = monitor.decide(hook->rowID, hook->id, allow ? ApprovalDecision::allowOnce : ApprovalDecision::deny);
        // False from the monitor is reported as ended, even though the request was still waiting
        // at the check above.
        return delivered ? Applied{Kind::delivered, 0} : ended();
    }
    if (const auto* app = std::get_if<RemoteRequestSource::AppServer>(&request.source.place))
        return monitor.decideAppServerRequest(app->rowID, appRequestID(request), allow) ? Applied{Kind::delivered, 0}
                                                                                        : ended();
    // std::get throws if the variant holds something else, so a new kind of place needs its own
    // branch before this line.
    const auto& desktop = std::get<RemoteRequestSource::Desktop>(request.source.place);
    // The identity is checked here and also passed along with the decision, so the monitor knows
    // which prompt was meant.
    if (!desktopHolds(monitor, desktop) || !monitor.canDecideDesktopApproval(desktop.rowID)) return ended();
    monitor.decideDesktopApproval(desktop.rowID, desktop.identity, allow);
    return {Kind::handedOn, 0};
}

Applied answer(CodexMonitorModel& monitor, const RemoteRequest& request, const std::vector<RemoteCommand::Choice>& choices) {
    if (const auto* hook = std::get_if<RemoteRequestSource::Hook>(&request.source.place))
        return answerHook(monitor, *hook, request.questions, choices);
    if (const auto* app = std::get_if<RemoteRequestSource::AppServer>(&request.source.place))
        return answerApp(monitor, app->rowID, appRequestID(request), request.questions, choices);
    return answerDesktop(monitor, std::get<RemoteRequestSource::Desktop>(request.source.place), request.questions, choices);
}

}  // namespace veviva::MonitorDecisions
