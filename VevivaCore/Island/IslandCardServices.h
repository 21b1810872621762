/*
 * Two adapters let the cards work against narrow interfaces instead of the real objects. One sends
 * decisions and answers to the monitor model, the other sends card handling such as steps, drafts
 * and collapsing to the island controller. Neither keeps card state of its own: they hold handles
 * and forward, with a check where the request on a row may have changed. attentionSnapshot
 * supplies the matching read side, so after an action a new snapshot is needed to see its effect.
 */
#pragma once
// The attention cards' neighbours over the real objects: the monitor model's decision entry
// points (each naming the request the card showed) and the island controller's, and the
// snapshot of both that the card lists are built from.
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Desktop/SystemServices.h"
#include "VevivaCore/Cards/AttentionCardLists.h"
#include "VevivaCore/Cards/CardServices.h"
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include <memory>

namespace veviva {

CardQuestion cardQuestion(const AgentQuestion& question);
CardQuestion cardQuestion(const CodexQuestion& question);
CardQuestion cardQuestion(const IslandQuestion& question);
// The way back, which IslandCardController needs to report a choice to the island.
IslandQuestion islandQuestion(const CardQuestion& question);

// What the cards read now of the monitor, and of the island controller when there is one.
AttentionSnapshot attentionSnapshot(const CodexMonitorModel& model, const CodexIslandController* controller);

// Shares ownership of the model, so the model lives at least as long as this adapter. The pointer
// is used without a null check in nearly every method and must therefore be set.
class MonitorModelCardMonitor final : public CardMonitor {
public:
    explicit MonitorModelCardMonitor(std::shared_ptr<CodexMonitorModel> model) : model_(std::move(model)) {}

    // Hook requests are named by row and request id together, since a row can have further
    // requests queued behind the one shown.
    void decide(const std::string& row, const std::string& requestID, AgentHookAdapter::ApprovalDecision decision) override;
    // Does nothing unless requestID is still the head of the row.
    void decideAll(const std::string& row, const std::string& requestID, bool allow) override;
    // Ignored when the question is no longer part of the row's current request.
    void answer(const std::string& row, const std::string& requestID, const CardQuestion& question,
                const std::string& optionLabel) override;
    void setCustomAnswer(const std::string& row, const std::string& requestID, const CardQuestion& question,
                         const std::string& text) override;
    void submitAnswers(const std::string& row, const std::string& requestID) override;
    void decidePlan(const std::string& row, const std::string& requestID,
                    const AgentHookAdapter::PlanDecision& decision) override;
    void answerInTerminal(const std::string& row, const std::string& requestID) override;

    // App-server requests are named by their row alone; no id goes along to tell an earlier
    // request from a later one.
    void decideAppServerRequest(const std::string& row, bool allow) override;
    void selectAppServerOption(const std::string& row, const std::string& questionID, const std::string& label) override;
    void setAppServerCustomAnswer(const std::string& row, const std::string& questionID, const std::string& text) override;
    void submitAppServerAnswers(const std::string& row) override;
    void cancelAppServerRequest(const std::string& row) override;

    // Desktop requests are named by row and presentation identity. The two decisions leave the
    // comparison to the model, the three question methods compare first and drop a call that no
    // longer matches.
    void decideDesktopApproval(const std::string& row, const std::string& expectedIdentity, bool allow) override;
    void decideDesktopApprovalForSession(const std::string& row, const std::string& expectedIdentity) override;
    void selectDesktopQuestionOption(const std::string& row, const std::string& expectedIdentity,
                                     const std::string& questionID, const std::string& label) override;
    void setDesktopQuestionCustomAnswer(const std::string& row, const std::string& expectedIdentity,
                                        const std::string& questionID, const std::string& text) override;
    void submitDesktopQuestionAnswers(const std::string& row, const std::string& expectedIdentity) override;

    bool open(const CodingSession& session) override { return model_->open(session); }
    // Does nothing while the model has no notice callback.
    void notice(const std::string& text, const std::optional<CodingSession>& session) override;

private:
    // The row's current hook request's question with that id.
    std::optional<AgentQuestion> hookQuestion(const std::string& row, const std::string& requestID,
                                              const std::string& questionID) const;
    bool showsDesktopRequest(const std::string& row, const std::string& identity) const;

    std::shared_ptr<CodexMonitorModel> model_;
};

// Most methods pass straight through to the island; those defined in the source file convert
// types, look up a session or walk the waiting rows.
class IslandCardController final : public CardController {
public:
    IslandCardController(CodexIslandController& island, std::shared_ptr<CodexMonitorModel> model,
                         std::shared_ptr<desktop::Clipboard> clipboard)
        : island_(island), model_(std::move(model)), clipboard_(std::move(clipboard)) {}

    std::optional<std::string> keycap(const CardShortcut& shortcut) override;
    int questionStep(const std::string& row, int count) override { return island_.questionStep(row, count); }
    void setQuestionStep(int step, const std::string& row) override { island_.setQuestionStep(step, row); }
    void didChoose(const CardQuestion& question, const std::vector<CardQuestion>& questions,
                   const std::string& row) override;
    void openSession(const CodingSession& session) override { island_.open(session); }
    void openDesktopApproval(const std::string& row) override { island_.openDesktopApproval(row); }
    void collapseByUser() override { island_.collapseByUser(); }
    void syncAttention() override { island_.syncAttention(); }
    // Takes the bare session id and finds the Codex session in the model's list; an unknown id
    // stores nothing.
    void storeCodexDraft(const std::string& sessionID, const CodexAnswerDraft& draft) override;
    bool canSubmitCodexAnswer(const CodingSession& session) override { return island_.canSubmitCodexAnswer(session); }
    void submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session) override {
        island_.submitCodexAnswer(draft, session);
    }
    void handoffAnswer(const std::string& reply, const CodingSession& session) override {
        island_.handoffAnswer(reply, session);
    }
    // The next waiting row after the one shown comes to the head; the shown one keeps waiting.
    void showNextRequest() override;
    // Makes the island's panel the key window, if there is a panel, so that typing reaches it.
    void focusInput() override;
    void copyText(const std::string& text) override;

private:
    // A plain reference without ownership: the controller must outlive this object.
    CodexIslandController& island_;
    std::shared_ptr<CodexMonitorModel> model_;
    // May be null; copyText then does nothing.
    std::shared_ptr<desktop::Clipboard> clipboard_;
};

}  // namespace veviva
