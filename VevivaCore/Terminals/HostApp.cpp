/*
 * Finds the application that hosts a process by following parent ids upward and matching them
 * against the running applications. The cache asks for the process's start time first and does the
 * full search only for a pair of id and start time it has not met.
 */
#include "VevivaCore/Terminals/HostApp.h"

namespace veviva::HostApp {

std::vector<int> chain(int pid, const ProcessTable& processes) {
    std::vector<int> out{pid};
    int current = pid;
    for (int step = 0; step < 32; ++step) {
        auto info = processes.info(current);
        if (!info) break;
        // Parent ids 0 and 1 end the walk unrecorded. The 32 steps also bound a loop of parent
        // ids, so the result has at most 33 entries.
        if (info->parentPID < 2) break;
        out.push_back(info->parentPID);
        current = info->parentPID;
    }
    return out;
}

std::optional<DesktopApplication> app(int pid, const ProcessTable& processes, const DesktopApplications& applications) {
    std::map<int, DesktopApplication> index;
    for (auto& application : applications.running()) {
        if (!application.bundlePath || application.policy == ActivationPolicy::prohibited) continue;
        index.emplace(application.pid, application);  // the first listed wins
    }
    auto ancestors = chain(pid, processes);
    for (std::size_t i = 1; i < ancestors.size(); ++i)
        if (auto it = index.find(ancestors[i]); it != index.end()) return it->second;
    return std::nullopt;
}

std::optional<DesktopApplication> Cache::app(int pid, const ProcessTable& processes,
                                             const DesktopApplications& applications) {
    auto info = processes.info(pid);
    if (!info) return std::nullopt;
    auto key = std::make_pair(pid, info->startedAt);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    auto found = HostApp::app(pid, processes, applications);
    // Finding no application is remembered too: that process keeps the answer nothing until its
    // entry is pruned.
    entries_.emplace(key, found);
    return found;
}

void Cache::prune(const ProcessTable& processes) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto info = processes.info(it->first.first);
        if (!info || info->startedAt != it->first.second) it = entries_.erase(it);
        else ++it;
    }
}

}  // namespace veviva::HostApp
