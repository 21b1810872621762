/*
 * Adapts the monitor model to the interface the island controller works against. Settings, session
 * lists and plain actions are forwarded inline, while queries that convert model types and
 * decisions that need a check are defined in the source file. The usual path is a notification
 * through observeAttention or a handler, then queries for the row's request, then a decision
 * carrying the id or identity that query returned. Nothing is cached, so each query reflects the
 * model at the moment of the call.
 */
#pragma once
// The island controller's face of the session monitor over the monitor model itself. Every
// decision names the request the user saw; one that names a request the row no longer
// shows does nothing.
#include "VevivaCore/Island/IslandMonitor.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include <functional>
#include <memory>

namespace veviva {

// Monitor questions as the island's cards page through them.
IslandQuestion islandQuestion(const AgentQuestion& question);
// Overloaded on the source type, so the loops that convert hook, app-server and desktop questions
// read alike.
IslandQuestion islandQuestion(const CodexQuestion& question);

// Keeps no session state of its own, only shared handles. The approvals and prompt handlers each
// fill a single slot on the model, so a second adapter over the same model would replace those of
// the first; observeAttention adds subscribers instead.
class MonitorModelIslandMonitor final : public IslandMonitor {
public:
    // `registry`: the app-server registry the monitor presents from, when there is one.
    // `speaking`: whether the voice assistant speaks now; never when absent.
    MonitorModelIslandMonitor(std::shared_ptr<CodexMonitorModel> model,
                              std::shared_ptr<AppServerRequestRegistry> registry = nullptr,
                              std::function<bool()> speaking = nullptr);

    // The model must not be null: it is dereferenced here and throughout without a check. The
    // reference is mutable although the method is const, because constness stops at the pointer.
    CodexMonitorModel& model() const { return *model_; }

    // Each of the five observed fields reports on its own, so one event that touches two of them
    // can call `changed` twice. Keep the callback cheap or let it merge repeated calls.
    Subscription observeAttention(std::function<void()> changed) override;
    // An empty handler removes the current one.
    void setApprovalsChangedHandler(std::function<void()> handler) override;
    void setWillPromptHandler(std::function<void()> handler) override;

    // Settings are read afresh on each call, so a change takes effect with the controller's next
    // query, without any notice from here.
    bool islandEnabled() const override { return model_->island.enabled(); }
    bool autoExpandOnAttention() const override { return model_->island.autoExpandOnAttention(); }
    bool smartSuppression() const override { return model_->island.smartSuppression(); }
    bool attentionShortcutsEnabled() const override { return model_->island.attentionShortcutsEnabled(); }
    AttentionShortcutModifier attentionShortcutModifier() const override {
        return model_->island.attentionShortcutModifier();
    }
    std::optional<HotKey> switcherHotKey() const override { return model_->switcherHotKey(); }
    std::string islandScreenID() const override { return model_->island.screenID(); }
    IslandLayoutSettings layoutSettings() const override;
    bool showPreviews() const override { return model_->island.showPreviews(); }
    std::filesystem::path codexHome() const override { return model_->codexHome(); }
    bool remoteEnabled() const override { return model_->remoteEnabled(); }

    void setDisplays(std::vector<IslandDisplayOption> displays) override;
    // Decided once at construction by whether a registry was given;
    // setAppServerPresentationEnabled does nothing without one.
    bool observesAppServerRequests() const override { return registry_ != nullptr; }
    void setAppServerPresentationEnabled(bool enabled) override;

    // Hands out a reference where orderedSessions returns its own vector; copy it before calling
    // anything that may change the model's sessions.
    const std::vector<CodingSession>& sessions() const override { return model_->sessions(); }
    std::vector<CodingSession> orderedSessions() const override { return model_->orderedSessions(); }
    // Shares ownership of the list, so a caller can hold on to it without copying the sessions.
    std::shared_ptr<const std::vector<CodingSession>> orderedSessionList() const override { return model_->orderedList(); }
    int blockedCount() const override { return model_->blockedCount(); }
    std::optional<std::int32_t> hookAgentPID(const std::string& rowID) const override;

    std::vector<std::string> pendingApprovalRowIDs() const override;
    std::optional<IslandHookRequest> pendingApproval(const std::string& rowID) const override;
    std::optional<IslandAppServerRequest> pendingAppServerRequest(const std::string& rowID) const override;
    std::optional<IslandDesktopApproval> pendingDesktopApproval(const std::string& rowID) const override;
    // Needs a question draft on the row; its identity is filled in only while a desktop approval
    // is pending there too.
    std::optional<IslandDesktopQuestion> desktopQuestion(const std::string& rowID) const override;
    std::vector<std::string> appServerRequestOrder() const override { return model_->appServerRequestOrder(); }
    std::vector<std::string> desktopApprovalOrder() const override { return model_->desktopApprovalOrder(); }
    // Goes from a session id to a row id, while the request queries and decisions here expect the
    // row id. The two are separate keys and should not be swapped.
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const override {
        return model_->appServerRequestRowID(sessionID);
    }
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const override {
        return model_->desktopApprovalRowID(sessionID);
    }
    bool hasAppServerRequest(const std::string& threadID,
                             std::optional<CodexAppServerPendingRequest::Kind> kind) const override {
        return model_->hasAppServerRequest(threadID, kind);
    }
    bool canAllowDesktopApproval(const std::string& rowID) const override { return model_->canAllowDesktopApproval(rowID); }
    bool canDenyDesktopApproval(const std::string& rowID) const override { return model_->canDenyDesktopApproval(rowID); }
    bool canAllowDesktopApprovalForSession(const std::string& rowID) const override {
        return model_->canAllowDesktopApprovalForSession(rowID);
    }
    bool canEditDesktopQuestions(const std::string& rowID) const override { return model_->canEditDesktopQuestions(rowID); }

    void decide(const std::string& rowID, const std::string& requestID,
                AgentHookAdapter::ApprovalDecision decision) override;
    // Only the id of `question` is used, to find the model's own question in the request.
    void answer(const std::string& rowID, const std::string& requestID, const IslandQuestion& question,
                const std::string& option) override;
    void submitAnswers(const std::string& rowID, const std::string& requestID) override;
    void decidePlan(const std::string& rowID, const std::string& requestID,
                    const AgentHookAdapter::PlanDecision& decision) override;
    // Compares `requestID` with the row's current request before forwarding, as do the two
    // app-server calls after it, because the model's versions name only the row.
    void decideAppServerRequest(const std::string& rowID, const std::string& requestID, bool allow) override;
    void selectAppServerOption(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                               const std::string& label) override;
    void submitAppServerAnswers(const std::string& rowID, const std::string& requestID) override;
    // `expectedIdentity` is the presentationIdentity that pendingDesktopApproval gave for the
    // card; the model receives it with the decision.
    void decideDesktopApproval(const std::string& rowID, const std::string& expectedIdentity, bool allow) override;
    void decideDesktopApprovalForSession(const std::string& rowID, const std::string& expectedIdentity) override;
    void selectDesktopQuestionOption(const std::string& rowID, const std::string& expectedIdentity,
                                     const std::string& questionID, const std::string& label) override;
    // Works only while an approval with that identity is pending on the row, even if the draft is
    // still there.
    void submitDesktopQuestionAnswers(const std::string& rowID, const std::string& expectedIdentity) override;

    bool open(const CodingSession& session) override { return model_->open(session); }
    void remindAttention() override { model_->remindAttention(); }
    void markRead(const CodingSession& session) override { model_->markRead(session); }
    void refresh() override { model_->refresh(); }
    // Does nothing while the model has no notice callback.
    void notice(const std::string& text, const std::optional<CodingSession>& session) override;
    std::optional<std::string> summary(const std::string& sessionIdentity) const override;
    std::optional<std::string> summaryIcon(const std::string& sessionIdentity) const override;
    std::vector<std::filesystem::path> artifacts(const std::string& sessionIdentity) const override;
    // Tested before the call, because calling an empty std::function throws.
    bool voiceSpeaking() const override { return speaking_ && speaking_(); }

    // The row's current app-server request is `requestID`; the desktop request the row
    // shows was presented as `identity`.
    bool showsAppServerRequest(const std::string& rowID, const std::string& requestID) const;
    // Compares with the pending approval, which also stands for a question's card, since
    // desktopQuestion takes its identity from there.
    bool showsDesktopRequest(const std::string& rowID, const std::string& identity) const;

private:
    std::shared_ptr<CodexMonitorModel> model_;
    // Null when there is no app-server registry; each use has to check.
    std::shared_ptr<AppServerRequestRegistry> registry_;
    std::function<bool()> speaking_;
};

}  // namespace veviva
