#pragma once
// How much a child has worked so far, to tell a slow child from a stuck one.
#include <optional>

namespace veviva {

struct ChildWork {
    // The CPU time (user and system, in seconds) used so far by the child and by the processes
    // it started (those still running and those it reaped).
    double cpuSeconds = 0;
    // Whether one of them is running or waiting for a CPU now.
    bool running = false;

    // Nothing once the child is gone.
    static std::optional<ChildWork> of(int pid);
};

}  // namespace veviva
