#pragma once
// Running interactive Codex terminal sessions, found in the process table and tied to
// the threads they drive, and the terminal variables that tell where such a process lives.
#include "Platform/ProcessTable.h"
#include "VevivaCore/Sessions/CodexSessions.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace veviva::CodexTerminals {

// One running interactive Codex process.
struct TUI {
    long long pid = 0;
    std::string cwd;
    Date startedAt{};
    std::vector<std::string> arguments;  // argv[0] first
    bool operator==(const TUI&) const = default;
};

// First arguments that mark a Codex process that is not a terminal session.
const std::set<std::string>& headless();

// Processes named exactly "codex" with a controlling terminal and a working folder, in table order.
std::vector<TUI> running(const ProcessTable& table);

// Gives each Codex session without a terminal process at most one of these processes:
// first the process whose command line names the thread, then by folder and start time.
std::vector<CodingSession> attach(std::vector<CodingSession> sessions, const std::vector<TUI>& processes);

// The terminal-identifying variables (the hook relay's list) of a process.
std::map<std::string, std::string> terminalEnvironment(const ProcessTable& table, long long pid);

// When the session's thread was made: the time in a version-7 UUID, else its last activity.
Date createdAt(const CodingSession& session);

}  // namespace veviva::CodexTerminals
