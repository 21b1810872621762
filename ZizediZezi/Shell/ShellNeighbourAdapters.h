#pragma once
// The application shell's neighbours as the application has them: the session monitor
// model behind the shell's monitor interface, and a launcher over the configuration store
// and the app launcher.
#include "VevivaCore/Launcher/AppLauncher.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <memory>

namespace veviva {

class MonitorShellAdapter final : public ShellMonitor {
public:
    explicit MonitorShellAdapter(std::shared_ptr<CodexMonitorModel> model);

    void setCallbacks(Callbacks callbacks) override;
    void start() override { model_->start(); }
    void stop() override { model_->stop(); }
    void applyHooks() override { model_->applyHooks(); }
    void receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                 std::shared_ptr<const PreparedHookRequest> prepared) override;

    std::vector<CodingSession> sessions() const override { return model_->sessions(); }
    std::optional<std::string> readError() const override { return model_->readError(); }
    std::size_t unreadCount() const override { return model_->unreadIDs().size(); }
    int attentionCount() const override { return model_->attentionCount(); }
    int runningCount() const override;
    std::vector<CodingSession> attentionSessions() const override { return model_->attentionSessions(); }
    std::optional<CodingSession> nextAttentionSession(Date now) override { return model_->nextAttentionSession(now); }
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const override {
        return model_->appServerRequestRowID(sessionID);
    }
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const override {
        return model_->desktopApprovalRowID(sessionID);
    }
    bool islandEnabled() const override { return model_->islandEnabled(); }
    void setIslandEnabled(bool enabled) override { model_->islandEnabled.set(enabled); }
    bool showsWorkMap() const override { return model_->workMapEnabled(); }

    std::string projectName(const CodingSession& session) const override;
    std::string openLabel(const CodingSession& session) const override;
    std::string ageLabel(Date since, Date now) const override;

    void open(const CodingSession& session) override { model_->open(session); }
    void copyFallback(const CodingSession& session) override { model_->copyFallback(session); }
    void launchAgent(TaskTarget target, bool fullAccess) override { model_->launchAgent(target, fullAccess); }

    TaskHotKeys taskHotKeys() const override;
    void setTaskHotKeyErrors(const TaskHotKeyErrors& errors) override;

    CodexMonitorModel& model() { return *model_; }

private:
    std::shared_ptr<CodexMonitorModel> model_;
};

class StoreLauncher final : public ShellLauncher {
public:
    // `workspace` nothing: the system's, which cannot bring another program's windows forward.
    StoreLauncher(ConfigStore store, std::shared_ptr<MainQueue> queue, std::filesystem::path helperExecutable,
                  std::shared_ptr<Workspace> workspace = nullptr);

    void setCallbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
    void start() override;
    void refreshReceipts() override {}
    void checkIfStale() override {}
    void reregisterHotKeys() override;
    void setShortcutRecording(bool recording) override;
    void launch(const AppProfile& profile, bool activateExisting,
                std::function<void(std::optional<LaunchRecord>)> done) override;
    std::optional<LaunchRecord> record(const AppProfile& profile) const override;
    std::string proxySummary() const override;
    std::string endpointDescription() const override;
    LauncherConfiguration configuration() const override { return configuration_; }
    bool isBusy() const override { return busy_; }
    bool configurationUsable() const override { return usable_; }
    std::map<std::string, std::string> hotKeyErrors() const override { return hotKeyErrors_; }
    std::optional<std::string> errorMessage() const override { return errorMessage_; }
    void finish(Date now) override;

private:
    void changed();

    ConfigStore store_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<AppLauncher> launcher_;
    Callbacks callbacks_;
    LauncherConfiguration configuration_;
    LauncherStatus status_;
    bool usable_ = false;
    bool active_ = false;
    bool busy_ = false;
    std::map<std::string, std::string> hotKeyErrors_;
    std::optional<std::string> errorMessage_;
    std::map<std::string, LaunchRecord> records_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veviva
