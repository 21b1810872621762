#pragma once
// What the island controller reads of the session monitor and the entry points it acts
// through. The island holds no session data of its own: everything comes from here, and
// every decision names the request the user saw on the card, so that a decision never
// lands on a request that replaced it meanwhile.
//
// The application implements this over the monitor model; tests use a recording fake.
// Every call is made on the main thread.
#include "Platform/Date.h"
#include "Platform/Published.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Island/IslandLayout.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/HotKey.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// One question of a paged card, whatever asked it.
struct IslandQuestion {
    std::string id;
    std::string text;
    std::string header;
    std::vector<CodexQuestion::Option> options;
    bool multiSelect = false;
    bool allowsOther = false;
    bool isSecret = false;
    bool operator==(const IslandQuestion&) const = default;
};

// A hook request that waits for the user (permission, questions or a plan).
struct IslandHookRequest {
    std::string id;  // the request's own id; decisions name it
    AgentHookPermissionRequest request;
    bool canDecide = false;
    std::vector<IslandQuestion> questions;
    // The answers chosen so far, keyed by the question's text.
    std::map<std::string, std::vector<std::string>> answers;
    std::map<std::string, std::string> customAnswers;
    bool operator==(const IslandHookRequest&) const = default;
};

// A Codex app-server request that waits for the user.
struct IslandAppServerRequest {
    CodexAppServerPendingRequest request;  // `id` is what decisions name
    std::vector<CodexQuestion> codexQuestions;
    CodexAnswerDraft draft;
    std::vector<IslandQuestion> questions;  // the request's questions paired with codexQuestions
    bool operator==(const IslandAppServerRequest&) const = default;
};

// A request of the Codex desktop app.
struct IslandDesktopApproval {
    std::string threadID;
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
    Date receivedAt{};
    std::string presentationIdentity;  // what desktop decisions compare before they act
    bool operator==(const IslandDesktopApproval&) const = default;
};

// A question of the Codex desktop app with the answers being composed for it.
struct IslandDesktopQuestion {
    std::string presentationIdentity;  // of the desktop request the answers are for
    std::vector<CodexQuestion> codexQuestions;
    CodexAnswerDraft draft;
    std::vector<IslandQuestion> questions;
    bool operator==(const IslandDesktopQuestion&) const = default;
};

class IslandMonitor {
public:
    virtual ~IslandMonitor() = default;

    // ---- Wiring ----
    // Runs after every later assignment of any of the monitor's latestAttentionRowID,
    // sessions, pendingApprovals, pendingAppServerRequests and pendingDesktopApprovals;
    // the values they hold when the observation starts are not changes.
    [[nodiscard]] virtual Subscription observeAttention(std::function<void()> changed) = 0;
    // The monitor's onApprovalsChanged (its Boolean is of no interest here) and onWillPrompt.
    virtual void setApprovalsChangedHandler(std::function<void()> handler) = 0;
    virtual void setWillPromptHandler(std::function<void()> handler) = 0;

    // ---- Settings ----
    virtual bool islandEnabled() const = 0;
    virtual bool autoExpandOnAttention() const = 0;
    virtual bool smartSuppression() const = 0;
    virtual bool attentionShortcutsEnabled() const = 0;
    virtual AttentionShortcutModifier attentionShortcutModifier() const = 0;
    virtual std::optional<HotKey> switcherHotKey() const = 0;
    // The chosen display's id; empty when the user chose none.
    virtual std::string islandScreenID() const = 0;
    virtual IslandLayoutSettings layoutSettings() const = 0;
    virtual bool showPreviews() const = 0;
    virtual std::filesystem::path codexHome() const = 0;
    virtual bool remoteEnabled() const = 0;

    // ---- Displays and the app-server registry ----
    virtual void setDisplays(std::vector<IslandDisplayOption> displays) = 0;
    // Whether the monitor observes the app-server request registry.
    virtual bool observesAppServerRequests() const = 0;
    virtual void setAppServerPresentationEnabled(bool enabled) = 0;

    // ---- Sessions ----
    virtual const std::vector<CodingSession>& sessions() const = 0;
    // By list group, then when the session started running (or its last activity), newest
    // first, then by identity.
    virtual std::vector<CodingSession> orderedSessions() const = 0;
    // The same, shared rather than copied: a monitor that keeps its order hands it out as it is.
    virtual std::shared_ptr<const std::vector<CodingSession>> orderedSessionList() const {
        return std::make_shared<const std::vector<CodingSession>>(orderedSessions());
    }
    virtual int blockedCount() const = 0;
    // The agent process of a hook row.
    virtual std::optional<std::int32_t> hookAgentPID(const std::string& rowID) const = 0;

    // ---- Requests ----
    virtual std::vector<std::string> pendingApprovalRowIDs() const = 0;
    virtual std::optional<IslandHookRequest> pendingApproval(const std::string& rowID) const = 0;
    virtual std::optional<IslandAppServerRequest> pendingAppServerRequest(const std::string& rowID) const = 0;
    virtual std::optional<IslandDesktopApproval> pendingDesktopApproval(const std::string& rowID) const = 0;
    virtual std::optional<IslandDesktopQuestion> desktopQuestion(const std::string& rowID) const = 0;
    virtual std::vector<std::string> appServerRequestOrder() const = 0;
    virtual std::vector<std::string> desktopApprovalOrder() const = 0;
    virtual std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const = 0;
    virtual std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const = 0;
    // A waiting app-server request on that thread, of that kind when one is given.
    virtual bool hasAppServerRequest(const std::string& threadID,
                                     std::optional<CodexAppServerPendingRequest::Kind> kind) const = 0;
    virtual bool canAllowDesktopApproval(const std::string& rowID) const = 0;
    virtual bool canDenyDesktopApproval(const std::string& rowID) const = 0;
    virtual bool canAllowDesktopApprovalForSession(const std::string& rowID) const = 0;
    virtual bool canEditDesktopQuestions(const std::string& rowID) const = 0;

    // ---- Decisions: each acts only while the named request is the row's current one ----
    virtual void decide(const std::string& rowID, const std::string& requestID,
                        AgentHookAdapter::ApprovalDecision decision) = 0;
    virtual void answer(const std::string& rowID, const std::string& requestID, const IslandQuestion& question,
                        const std::string& option) = 0;
    virtual void submitAnswers(const std::string& rowID, const std::string& requestID) = 0;
    virtual void decidePlan(const std::string& rowID, const std::string& requestID,
                            const AgentHookAdapter::PlanDecision& decision) = 0;
    virtual void decideAppServerRequest(const std::string& rowID, const std::string& requestID, bool allow) = 0;
    virtual void selectAppServerOption(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                                       const std::string& label) = 0;
    virtual void submitAppServerAnswers(const std::string& rowID, const std::string& requestID) = 0;
    virtual void decideDesktopApproval(const std::string& rowID, const std::string& expectedIdentity, bool allow) = 0;
    virtual void decideDesktopApprovalForSession(const std::string& rowID, const std::string& expectedIdentity) = 0;
    virtual void selectDesktopQuestionOption(const std::string& rowID, const std::string& expectedIdentity,
                                             const std::string& questionID, const std::string& label) = 0;
    virtual void submitDesktopQuestionAnswers(const std::string& rowID, const std::string& expectedIdentity) = 0;

    // ---- Navigation and the rest ----
    // Brings forward where the session lives; false when it could not (the monitor tells the user).
    virtual bool open(const CodingSession& session) = 0;
    virtual void remindAttention() = 0;
    virtual void markRead(const CodingSession& session) = 0;
    virtual void refresh() = 0;
    // A short notice for the user (the monitor's onNotice).
    virtual void notice(const std::string& text, const std::optional<CodingSession>& session) = 0;
    virtual std::optional<std::string> summary(const std::string& sessionIdentity) const = 0;
    virtual std::optional<std::string> summaryIcon(const std::string& sessionIdentity) const = 0;
    virtual std::vector<std::filesystem::path> artifacts(const std::string& sessionIdentity) const = 0;
    // The voice assistant is speaking now.
    virtual bool voiceSpeaking() const = 0;
};

}  // namespace veviva
