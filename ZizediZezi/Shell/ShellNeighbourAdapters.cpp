/*
 * Translates between the shell's monitor interface and the session monitor model. Callbacks and
 * hook messages travel into the model, while counts, labels and hot keys are worked out from its
 * current state on each call. Nothing is stored here, so two calls in a row may differ if the
 * model changed between them.
 */
#include "ZizediZezi/Shell/ShellNeighbourAdapters.h"

#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Hooks/HookResponder.h"
#include "VevivaCore/Support/RelativeTime.h"

#include <algorithm>
#include <set>

namespace veviva {

// MARK: - The monitor

MonitorShellAdapter::MonitorShellAdapter(std::shared_ptr<CodexMonitorModel> model) : model_(std::move(model)) {}

// Replaces the whole set of handlers at once. A handler left empty in the argument also overwrites
// the one the model held, so callers must pass the full set each time.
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

// Finds approvals whose row has no session in the list, so that they can still be shown. With
// sessions a and b and approvals for a and c, only c is returned. Such a request has no session to
// take a folder or title from, so the provider's short label serves as both project name and open
// label.
std::vector<ShellMonitor::WaitingRequest> MonitorShellAdapter::unlistedRequests() const {
    std::set<std::string> listed;
    for (const CodingSession& session : model_->sessions()) listed.insert(session.id());
    std::vector<WaitingRequest> requests;
    for (const auto& [row, approval] : model_->pendingApprovals()) {
        if (listed.contains(row)) continue;
        const auto& request = approval.hookRequest;
        requests.push_back({.rowID = row,
                            .projectName = std::string(shortLabel(request.provider)),
                            .title = request.card().title,
                            .openLabel = std::string(shortLabel(request.provider))});
    }
    return requests;
}

// The last part of the working folder names the project: /home/me/app gives app. A session without
// a folder falls back to its title.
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

// Each error is compared first and written only when it differs, so handing over the same errors
// again sets nothing in the model.
void MonitorShellAdapter::setTaskHotKeyErrors(const TaskHotKeyErrors& errors) {
    if (model_->nextTaskHotKeyError() != errors.nextTask) model_->nextTaskHotKeyError.set(errors.nextTask);
    if (model_->newTaskHotKeyError() != errors.newTask) model_->newTaskHotKeyError.set(errors.newTask);
    if (model_->switcherHotKeyError() != errors.switcher) model_->switcherHotKeyError.set(errors.switcher);
    if (model_->launchHotKeyErrors() != errors.launch) model_->launchHotKeyErrors.set(errors.launch);
}

}  // namespace veviva
