#pragma once
// What the cards call outside themselves. Every decision names the request the card showed
// (a hook request's id, an app-server row, a desktop request's presentation identity), so a
// press or a chord acts only on that request and never on one that took its place.
// The application wires these to the session monitor and the island controller.
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Cards/CodexQuestionCardRules.h"
#include "VevivaCore/Cards/QuestionCardModel.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string>
#include <vector>

namespace veviva {

// The session monitor's entry points the cards use.
class CardMonitor {
public:
    virtual ~CardMonitor() = default;

    // Hook requests of a row; each acts only while `requestID` is still the row's head request.
    virtual void decide(const std::string& row, const std::string& requestID,
                        AgentHookAdapter::ApprovalDecision decision) = 0;
    // All waiting approvals of the row, while `requestID` is still its head; questions and plans stay.
    virtual void decideAll(const std::string& row, const std::string& requestID, bool allow) = 0;
    virtual void answer(const std::string& row, const std::string& requestID, const CardQuestion& question,
                        const std::string& optionLabel) = 0;
    virtual void setCustomAnswer(const std::string& row, const std::string& requestID, const CardQuestion& question,
                                 const std::string& text) = 0;
    virtual void submitAnswers(const std::string& row, const std::string& requestID) = 0;
    virtual void decidePlan(const std::string& row, const std::string& requestID,
                            const AgentHookAdapter::PlanDecision& decision) = 0;
    virtual void answerInTerminal(const std::string& row, const std::string& requestID) = 0;

    // Codex app-server requests: the row key is "app-server:" and the request's own id.
    virtual void decideAppServerRequest(const std::string& row, bool allow) = 0;
    virtual void selectAppServerOption(const std::string& row, const std::string& questionID, const std::string& label) = 0;
    virtual void setAppServerCustomAnswer(const std::string& row, const std::string& questionID,
                                          const std::string& text) = 0;
    virtual void submitAppServerAnswers(const std::string& row) = 0;
    virtual void cancelAppServerRequest(const std::string& row) = 0;

    // Codex desktop-app requests, named by the identity they were presented with.
    virtual void decideDesktopApproval(const std::string& row, const std::string& expectedIdentity, bool allow) = 0;
    virtual void decideDesktopApprovalForSession(const std::string& row, const std::string& expectedIdentity) = 0;
    virtual void selectDesktopQuestionOption(const std::string& row, const std::string& expectedIdentity,
                                             const std::string& questionID, const std::string& label) = 0;
    virtual void setDesktopQuestionCustomAnswer(const std::string& row, const std::string& expectedIdentity,
                                                const std::string& questionID, const std::string& text) = 0;
    virtual void submitDesktopQuestionAnswers(const std::string& row, const std::string& expectedIdentity) = 0;

    // Opens the place where the session lives; false when nothing could be opened.
    virtual bool open(const CodingSession& session) = 0;
    // A short notice to the user.
    virtual void notice(const std::string& text, const std::optional<CodingSession>& session) = 0;
};

// The island controller's entry points the cards use.
class CardController {
public:
    virtual ~CardController() = default;

    virtual std::optional<std::string> keycap(const CardShortcut& shortcut) = 0;

    // The question wizard's page of a row.
    virtual int questionStep(const std::string& row, int count) = 0;
    virtual void setQuestionStep(int step, const std::string& row) = 0;
    virtual void didChoose(const CardQuestion& question, const std::vector<CardQuestion>& questions,
                           const std::string& row) = 0;

    // Opens the session and, when that works, collapses the island on the user's behalf.
    virtual void openSession(const CodingSession& session) = 0;
    virtual void openDesktopApproval(const std::string& row) = 0;
    virtual void collapseByUser() = 0;
    virtual void syncAttention() = 0;

    // The island's own answer to a Codex session's questions.
    virtual void storeCodexDraft(const std::string& sessionID, const CodexAnswerDraft& draft) = 0;
    virtual bool canSubmitCodexAnswer(const CodingSession& session) = 0;
    virtual void submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session) = 0;
    virtual void handoffAnswer(const std::string& reply, const CodingSession& session) = 0;

    // The attention section: the next waiting request comes up; the current one keeps waiting.
    virtual void showNextRequest() = 0;
    // Gives the island the keyboard so typing reaches a card's field.
    virtual void focusInput() = 0;
    // Puts plain text on the clipboard.
    virtual void copyText(const std::string& text) = 0;
};

}  // namespace veviva
