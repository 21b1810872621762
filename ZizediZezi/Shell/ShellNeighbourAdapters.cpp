#include "ZizediZezi/Shell/ShellNeighbourAdapters.h"

#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Support/RelativeTime.h"

#include <algorithm>

namespace veviva {

// MARK: - The monitor

MonitorShellAdapter::MonitorShellAdapter(std::shared_ptr<CodexMonitorModel> model) : model_(std::move(model)) {}

void MonitorShellAdapter::setCallbacks(Callbacks callbacks) {
    model_->onChange = std::move(callbacks.onChange);
    model_->onIslandVisibilityChanged = std::move(callbacks.onIslandVisibilityChanged);
    model_->onIslandScreenChanged = std::move(callbacks.onIslandScreenChanged);
    model_->onTaskHotKeysChanged = std::move(callbacks.onTaskHotKeysChanged);
    model_->onNewTask = std::move(callbacks.onNewTask);
    model_->onNotice = std::move(callbacks.onNotice);
}

void MonitorShellAdapter::receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                                  std::shared_ptr<const PreparedHookRequest> prepared) {
    model_->receive(message, std::move(responder), std::move(prepared));
}

int MonitorShellAdapter::runningCount() const {
    const auto& sessions = model_->sessions();
    return static_cast<int>(std::count_if(sessions.begin(), sessions.end(), [](const CodingSession& session) {
        return session.status == CodingSessionStatus::running;
    }));
}

std::string MonitorShellAdapter::projectName(const CodingSession& session) const {
    if (session.cwd.empty()) return session.title;
    return std::filesystem::path(session.cwd).filename().string();
}

std::string MonitorShellAdapter::openLabel(const CodingSession& session) const {
    return std::string(shortLabel(session.provider));
}

std::string MonitorShellAdapter::ageLabel(Date since, Date now) const { return relativetime::shortChinese(since, now); }

TaskHotKeys MonitorShellAdapter::taskHotKeys() const {
    return TaskHotKeys{.nextTask = model_->nextTaskHotKey(),
                       .newTask = model_->newTaskHotKey(),
                       .switcher = model_->switcherHotKey(),
                       .launch = model_->launchHotKeys()};
}

void MonitorShellAdapter::setTaskHotKeyErrors(const TaskHotKeyErrors& errors) {
    if (model_->nextTaskHotKeyError() != errors.nextTask) model_->nextTaskHotKeyError.set(errors.nextTask);
    if (model_->newTaskHotKeyError() != errors.newTask) model_->newTaskHotKeyError.set(errors.newTask);
    if (model_->switcherHotKeyError() != errors.switcher) model_->switcherHotKeyError.set(errors.switcher);
    if (model_->launchHotKeyErrors() != errors.launch) model_->launchHotKeyErrors.set(errors.launch);
}

// MARK: - The launcher

StoreLauncher::StoreLauncher(ConfigStore store, std::shared_ptr<MainQueue> queue, std::filesystem::path helperExecutable,
                             std::shared_ptr<Workspace> workspace)
    : store_(std::move(store)), queue_(std::move(queue)) {
    AppLauncher::Services services;
    services.queue = queue_;
    if (workspace) services.workspace = std::move(workspace);
    launcher_ = AppLauncher::make(store_, std::move(helperExecutable), ProxyChecker{}, std::move(services));
    status_ = store_.loadStatus().value_or(LauncherStatus{});
}

void StoreLauncher::changed() {
    if (callbacks_.onChange) callbacks_.onChange();
}

void StoreLauncher::start() {
    active_ = true;
    try {
        configuration_ = store_.load();
        usable_ = true;
    } catch (const std::exception& error) {
        usable_ = false;
        errorMessage_ = error.what();
    }
    if (usable_ && callbacks_.registerHotKeys) hotKeyErrors_ = callbacks_.registerHotKeys(configuration_.profiles);
    changed();
}

void StoreLauncher::reregisterHotKeys() {
    if (!active_ || !callbacks_.registerHotKeys) return;
    hotKeyErrors_ = callbacks_.registerHotKeys(configuration_.profiles);
    changed();
}

void StoreLauncher::setShortcutRecording(bool recording) {
    if (callbacks_.onShortcutRecordingChanged) hotKeyErrors_ = callbacks_.onShortcutRecordingChanged(recording);
    changed();
}

void StoreLauncher::launch(const AppProfile& profile, bool activateExisting,
                           std::function<void(std::optional<LaunchRecord>)> done) {
    busy_ = true;
    changed();
    std::weak_ptr<bool> alive = alive_;
    auto finished = [this, alive, done = std::move(done)](LaunchRecord record) {
        if (!alive.lock()) return;
        busy_ = false;
        records_[record.profileID] = record;
        changed();
        if (done) done(record);
    };
    // Summoned: an instance already running comes to the front instead of being refused.
    if (activateExisting) launcher_->summon(configuration_, profile, std::move(finished));
    else launcher_->launch(configuration_, profile, std::move(finished));
}

std::optional<LaunchRecord> StoreLauncher::record(const AppProfile& profile) const {
    auto it = records_.find(profile.id);
    return it == records_.end() ? std::nullopt : std::make_optional(it->second);
}

std::string StoreLauncher::proxySummary() const { return configuration_.proxy.enabled ? "代理已开启" : "代理未开启"; }

std::string StoreLauncher::endpointDescription() const { return configuration_.proxy.url(); }

void StoreLauncher::finish(Date now) {
    active_ = false;
    status_.updatedAt = now;
    try {
        store_.saveStatus(status_);
    } catch (...) {
        // Saving the launch status at the end is best effort.
    }
}

}  // namespace veviva
