/*
 * Supplies the process-wide locator, which reports no processes here, and an in-memory one whose
 * list is replaced whole and copied out under one mutex.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopAppLocator.h"

namespace veviva {

std::shared_ptr<CodexDesktopAppLocator> CodexDesktopAppLocator::system() {
    static const auto locator = std::make_shared<AbsentCodexDesktopAppLocator>();
    return locator;
}

void SimulatedCodexDesktopAppLocator::setRunning(std::vector<Process> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
}

// Returns copies, so the caller holds no reference into the list once the lock is released.
std::vector<CodexDesktopAppProcess> SimulatedCodexDesktopAppLocator::running() const {
    std::lock_guard lock(mutex_);
    std::vector<CodexDesktopAppProcess> out;
    for (const auto& entry : processes_) out.push_back(entry.process);
    return out;
}

// If a pid is listed twice, the first entry wins, even when its start date is empty.
std::optional<Date> SimulatedCodexDesktopAppLocator::processStartDate(int pid) const {
    if (pid < 1) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& entry : processes_)
        if (entry.process.pid == pid) return entry.startDate;
    return std::nullopt;
}

}  // namespace veviva
