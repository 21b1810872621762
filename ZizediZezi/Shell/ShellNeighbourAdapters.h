/*
 * Presents one shared monitor model to the shell as an abstract monitor. Plain forwards sit inline
 * here, while counting, filtering and label making are defined out of line. The model pointer is
 * the only state, so every answer is read from the model when asked for.
 */
#pragma once
// The application shell's neighbours as the application has them: the session monitor
// model behind the shell's monitor interface.
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <memory>

namespace veviva {

class MonitorShellAdapter final : public ShellMonitor {
public:
    // The model must not be null: the methods dereference it without a check.
    explicit MonitorShellAdapter(std::shared_ptr<CodexMonitorModel> model);

    void setCallbacks(Callbacks callbacks) override;
    void start() override { model_->start(); }
    void stop() override { model_->stop(); }
    void applyHooks() override { model_->applyHooks(); }
    void receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                 std::shared_ptr<const PreparedHookRequest> prepared) override;

    // Returned by value, so the caller holds a snapshot that later changes in the model do not
    // touch.
    std::vector<CodingSession> sessions() const override { return model_->sessions(); }
    std::optional<std::string> readError() const override { return model_->readError(); }
    std::size_t unreadCount() const override { return model_->unreadIDs().size(); }
    int attentionCount() const override { return model_->attentionCount(); }
    int runningCount() const override;
    std::vector<CodingSession> attentionSessions() const override { return model_->attentionSessions(); }
    // Complements the session list: a waiting request appears here only while no listed session
    // has its row ID.
    std::vector<WaitingRequest> unlistedRequests() const override;
    std::optional<CodingSession> nextAttentionSession(Date now) override { return model_->nextAttentionSession(now); }
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const override {
        return model_->appServerRequestRowID(sessionID);
    }
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const override {
        return model_->desktopApprovalRowID(sessionID);
    }
    bool islandEnabled() const override { return model_->island.enabled(); }
    // Writes the model's own setting, the same one that islandEnabled reads, so the two cannot
    // drift apart.
    void setIslandEnabled(bool enabled) override { model_->island.enabled.set(enabled); }
    bool showsWorkMap() const override { return model_->workMapEnabled(); }

    std::string projectName(const CodingSession& session) const override;
    std::string openLabel(const CodingSession& session) const override;
    std::string ageLabel(Date since, Date now) const override;

    void open(const CodingSession& session) override { model_->open(session); }
    void copyFallback(const CodingSession& session) override { model_->copyFallback(session); }
    void launchAgent(TaskTarget target, bool fullAccess) override { model_->launchAgent(target, fullAccess); }

    TaskHotKeys taskHotKeys() const override;
    void setTaskHotKeyErrors(const TaskHotKeyErrors& errors) override;

    // The reference does not extend the model's life; it is good only while this adapter or
    // another owner holds the model.
    CodexMonitorModel& model() { return *model_; }

private:
    // Shared ownership keeps the model alive at least as long as the adapter.
    std::shared_ptr<CodexMonitorModel> model_;
};

}  // namespace veviva
