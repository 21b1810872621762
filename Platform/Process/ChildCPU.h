#pragma once
// How much CPU a child has used so far, to tell a slow child from a stuck one.
#include <optional>

namespace veviva::ChildProcess {

// The CPU time (user and system, in seconds) used so far by a child and by the processes it
// started (those still running and those it reaped); nothing once the child is gone.
std::optional<double> cpuSeconds(int pid);

}  // namespace veviva::ChildProcess
