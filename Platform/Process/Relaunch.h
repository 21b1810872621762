#pragma once
// Opening the program again after it quits: a detached shell waits until the old process
// has given back its run lock (it ended), then starts the program. So the new instance
// never finds the lock still held and quits on that account.
#include <filesystem>
#include <string>
#include <vector>

namespace veviva::relaunch {

// The shell's argument list (after /bin/sh): it waits for the lock on `lockFile` with
// flock(1), or, where that tool is missing, for process `pid` to end, at most
// `limitSeconds` either way, then executes `command` (program first).
std::vector<std::string> shellArguments(const std::filesystem::path& lockFile, int pid, int limitSeconds,
                                        const std::vector<std::string>& command);

// Starts that shell in a session of its own, with our environment; returns its process id.
// Throws std::system_error when it cannot be started.
int start(const std::filesystem::path& lockFile, int pid, const std::vector<std::string>& command, int limitSeconds = 30);

}  // namespace veviva::relaunch
