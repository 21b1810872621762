#pragma once
// Running interactive Codex terminal sessions, found in the process table and tied to
// the threads they drive, and the terminal variables that tell where such a process lives.
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The same, kept between reads: a read lists the process ids and reads only the processes it has
// not seen before and the Codex ones it holds (which may have ended or given their id away), so
// the refresh of an unchanged table reads no other process. A process that runs Codex after an
// exec keeps its id: every `revalidateEvery` reads it reads again the processes it holds that
// have a terminal (a process keeps its terminal across an exec, and Codex needs one); those
// without one are never read again. Thread-safe.
class RunningTerminals {
public:
    explicit RunningTerminals(std::shared_ptr<const ProcessTable> table, int revalidateEvery = 20)
        : table_(std::move(table)), revalidateEvery_(revalidateEvery) {}
    std::vector<TUI> read();

private:
    // What a process id listed last time was.
    struct Known {
        std::optional<TUI> session;  // its terminal session, if any
        bool terminal = false;       // it has a terminal: it may still exec Codex
    };
    Known look(int pid) const;

    std::shared_ptr<const ProcessTable> table_;
    int revalidateEvery_;
    std::mutex mutex_;
    int reads_ = 0;
    std::map<int, Known> known_;
};

// Gives each Codex session without a terminal process at most one of these processes:
// first the process whose command line names the thread, then by folder and start time.
std::vector<CodingSession> attach(std::vector<CodingSession> sessions, const std::vector<TUI>& processes);

// The terminal-identifying variables (the hook relay's list) of a process.
std::map<std::string, std::string> terminalEnvironment(const ProcessTable& table, long long pid);

// When the session's thread was made: the time in a version-7 UUID, else its last activity.
Date createdAt(const CodingSession& session);

}  // namespace veviva::CodexTerminals
