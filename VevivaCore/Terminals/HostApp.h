#pragma once
// The application in which a process runs: the nearest ancestor that is a running
// application (a terminal or an editor hosting an agent's shell).
#include "Platform/Date.h"
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace veviva::HostApp {

// The process followed by its ancestors, nearest first: at most 32 steps, never an
// ancestor below 2.
std::vector<int> chain(int pid, const ProcessTable& processes);

// The first ancestor (never the process itself) that is a running application with an
// installation and not a background-only one.
std::optional<DesktopApplication> app(int pid, const ProcessTable& processes, const DesktopApplications& applications);

// Host applications remembered per process. A process id the system hands out again is a
// new process with a later start time, so the key holds both and a reused id is looked up
// afresh. Entries of processes that ended are dropped by `prune`.
class Cache {
public:
    std::optional<DesktopApplication> app(int pid, const ProcessTable& processes, const DesktopApplications& applications);
    // Forgets the processes that no longer exist (or whose id now names another process).
    void prune(const ProcessTable& processes);
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::pair<int, Date>, std::optional<DesktopApplication>> entries_;
};

}  // namespace veviva::HostApp
