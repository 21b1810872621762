/*
 * Turns calls on two interfaces into text lines in one shared list, and answers the few calls that
 * return something from fields the test sets beforehand. Commands append a line, while the pure
 * queries (`keycap`, `questionStep`, `canSubmitCodexAnswer`) leave no trace. The question step is
 * the one piece of state that calls themselves change: `setQuestionStep` stores it and
 * `questionStep` reads it back. Nothing is locked, so calls and checks belong on one thread.
 */
#pragma once
// A recording stand-in for the monitor and island controller entry points the cards call:
// each call is kept as one line ("decide row=… id=… allowOnce"), so tests check exactly
// which request a press or a chord reached.
#include "VevivaCore/Cards/CardServices.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace veviva::testsupport {

// One object serves as both monitor and controller, so the order between calls to the two can be
// checked as well.
class RecordingCardServices : public CardMonitor, public CardController {
public:
    // In call order. Texts are appended as they come, without quoting or escaping.
    std::vector<std::string> calls;
    // What `open` returns; the call is recorded either way, so a refused open still shows up.
    bool openResult = true;
    bool canSubmitCodex = true;
    std::map<std::string, std::string> keycaps;  // binding id → text; absent: no keycap
    // A test may fill this directly. Pages are kept without an upper limit, as the number of
    // questions is known only when `questionStep` is asked.
    std::map<std::string, int> steps;            // row → page

    // Empties the record alone: stored steps, keycaps and the preset results carry over into the
    // next part of a test.
    void clear() { calls.clear(); }

    static std::string name(AgentHookAdapter::ApprovalDecision decision) {
        switch (decision) {
        case AgentHookAdapter::ApprovalDecision::allowOnce: return "allowOnce";
        case AgentHookAdapter::ApprovalDecision::deny: return "deny";
        case AgentHookAdapter::ApprovalDecision::alwaysAllow: return "alwaysAllow";
        case AgentHookAdapter::ApprovalDecision::bypass: return "bypass";
        }
        // Reached only by a value outside the enumerators above. With no `default` in the switch,
        // a compiler that checks enum switches can point out a newly added one.
        return "?";
    }
    static std::string name(const AgentHookAdapter::PlanDecision& decision) {
        if (const auto* approve = std::get_if<AgentHookAdapter::PlanDecision::Approve>(&decision.value))
            return "approve:" + std::string(AgentHookAdapter::rawValue(approve->mode));
        // Anything but Approve is taken to be Revise, so a further alternative would make
        // `std::get` throw. Feedback "shorter" gives "revise:shorter".
        return "revise:" + std::get<AgentHookAdapter::PlanDecision::Revise>(decision.value).feedback;
    }

    // CardMonitor
    void decide(const std::string& row, const std::string& id, AgentHookAdapter::ApprovalDecision d) override {
        calls.push_back("decide row=" + row + " id=" + id + " " + name(d));
    }
    void decideAll(const std::string& row, const std::string& id, bool allow) override {
        // The conditional needs its parentheses, since `+` binds tighter than `?:`.
        calls.push_back("decideAll row=" + row + " id=" + id + (allow ? " allow" : " deny"));
    }
    void answer(const std::string& row, const std::string& id, const CardQuestion& q, const std::string& label) override {
        // Of the question only its id is kept, so two questions with the same id give the same
        // line.
        calls.push_back("answer row=" + row + " id=" + id + " q=" + q.id + " " + label);
    }
    void setCustomAnswer(const std::string& row, const std::string& id, const CardQuestion& q,
                         const std::string& text) override {
        // An empty text still leaves the separating space, so the expected line then ends in
        // "q=<id> ".
        calls.push_back("setCustomAnswer row=" + row + " id=" + id + " q=" + q.id + " " + text);
    }
    void submitAnswers(const std::string& row, const std::string& id) override {
        calls.push_back("submitAnswers row=" + row + " id=" + id);
    }
    void decidePlan(const std::string& row, const std::string& id, const AgentHookAdapter::PlanDecision& d) override {
        // The type of `d` picks the PlanDecision overload of `name`, giving "approve:<mode>" or
        // "revise:<feedback>".
        calls.push_back("decidePlan row=" + row + " id=" + id + " " + name(d));
    }
    void answerInTerminal(const std::string& row, const std::string& id) override {
        calls.push_back("answerInTerminal row=" + row + " id=" + id);
    }
    void decideAppServerRequest(const std::string& row, bool allow) override {
        // These requests are addressed by row alone, so the line has no id= part.
        calls.push_back("decideAppServerRequest row=" + row + (allow ? " allow" : " deny"));
    }
    void selectAppServerOption(const std::string& row, const std::string& q, const std::string& label) override {
        calls.push_back("selectAppServerOption row=" + row + " q=" + q + " " + label);
    }
    void setAppServerCustomAnswer(const std::string& row, const std::string& q, const std::string& text) override {
        calls.push_back("setAppServerCustomAnswer row=" + row + " q=" + q + " " + text);
    }
    void submitAppServerAnswers(const std::string& row) override { calls.push_back("submitAppServerAnswers row=" + row); }
    void cancelAppServerRequest(const std::string& row) override { calls.push_back("cancelAppServerRequest row=" + row); }
    void decideDesktopApproval(const std::string& row, const std::string& identity, bool allow) override {
        // The identity is written as id=, just as in `decide`; only the leading method name tells
        // the two kinds of request apart.
        calls.push_back("decideDesktopApproval row=" + row + " id=" + identity + (allow ? " allow" : " deny"));
    }
    void decideDesktopApprovalForSession(const std::string& row, const std::string& identity) override {
        calls.push_back("decideDesktopApprovalForSession row=" + row + " id=" + identity);
    }
    void selectDesktopQuestionOption(const std::string& row, const std::string& identity, const std::string& q,
                                     const std::string& label) override {
        calls.push_back("selectDesktopQuestionOption row=" + row + " id=" + identity + " q=" + q + " " + label);
    }
    void setDesktopQuestionCustomAnswer(const std::string& row, const std::string& identity, const std::string& q,
                                        const std::string& text) override {
        calls.push_back("setDesktopQuestionCustomAnswer row=" + row + " id=" + identity + " q=" + q + " " + text);
    }
    void submitDesktopQuestionAnswers(const std::string& row, const std::string& identity) override {
        calls.push_back("submitDesktopQuestionAnswers row=" + row + " id=" + identity);
    }
    bool open(const CodingSession& session) override {
        // The "monitor." prefix marks this as the monitor's call, distinct from the controller's
        // "openSession" line.
        calls.push_back("monitor.open " + session.id());
        return openResult;
    }
    void notice(const std::string& text, const std::optional<CodingSession>& session) override {
        // The session id is added only when a session is given: "notice Sent s1" against "notice
        // Sent".
        calls.push_back("notice " + text + (session ? " " + session->id() : ""));
    }

    // CardController
    std::optional<std::string> keycap(const CardShortcut& shortcut) override {
        const auto found = keycaps.find(shortcut.bindingID());
        if (found == keycaps.end()) return std::nullopt;
        return found->second;
    }
    int questionStep(const std::string& row, int count) override {
        const auto found = steps.find(row);
        const int step = found == steps.end() ? 0 : found->second;
        // With step 5 stored, a count of 3 gives 2. A count below 1 must be caught first, because
        // `std::clamp` is undefined when its upper bound is under its lower one. The clamped value
        // isn't stored, so a later count of 6 gives 5 again.
        return count < 1 ? 0 : std::clamp(step, 0, count - 1);
    }
    void setQuestionStep(int step, const std::string& row) override {
        // The line shows the step as requested, while the map holds it raised to at least 0: -1 is
        // recorded as -1 and stored as 0.
        calls.push_back("setQuestionStep " + std::to_string(step) + " row=" + row);
        steps[row] = std::max(step, 0);
    }
    void didChoose(const CardQuestion& q, const std::vector<CardQuestion>& questions, const std::string& row) override {
        // Of the list only its size is recorded, for example "didChoose q=a of 3 row=r1".
        calls.push_back("didChoose q=" + q.id + " of " + std::to_string(questions.size()) + " row=" + row);
    }
    void openSession(const CodingSession& session) override { calls.push_back("openSession " + session.id()); }
    void openDesktopApproval(const std::string& row) override { calls.push_back("openDesktopApproval row=" + row); }
    void collapseByUser() override { calls.push_back("collapseByUser"); }
    void syncAttention() override { calls.push_back("syncAttention"); }
    void storeCodexDraft(const std::string& sessionID, const CodexAnswerDraft& draft) override {
        // Only whether the draft is complete is recorded; its answers are not.
        calls.push_back("storeCodexDraft " + sessionID + " complete=" + (draft.isComplete() ? "yes" : "no"));
    }
    // The same answer for every session, and unrecorded, so asking repeatedly doesn't disturb an
    // exact comparison of `calls`.
    bool canSubmitCodexAnswer(const CodingSession&) override { return canSubmitCodex; }
    void submitCodexAnswer(const CodexAnswerDraft&, const CodingSession& session) override {
        // The draft is ignored here, so a test can't tell from this line which answers were sent.
        calls.push_back("submitCodexAnswer " + session.id());
    }
    void handoffAnswer(const std::string& reply, const CodingSession& session) override {
        // The session id comes before the reply, the reverse of the parameter order.
        calls.push_back("handoffAnswer " + session.id() + " " + reply);
    }
    void showNextRequest() override { calls.push_back("showNextRequest"); }
    void focusInput() override { calls.push_back("focusInput"); }
    // Only recorded; the system clipboard stays untouched.
    void copyText(const std::string& text) override { calls.push_back("copyText " + text); }
};

}  // namespace veviva::testsupport
