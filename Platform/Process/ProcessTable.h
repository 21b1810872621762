#pragma once
#include "Platform/Date.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct ProcessInfo {
    int pid = 0;
    int parentPID = 0;
    unsigned uid = 0;
    std::string name;                    // the short command name
    Date startedAt{};                    // compare only with start times from the same table
    std::optional<std::string> ttyPath;  // "/dev/pts/N" when the process has a terminal
    bool operator==(const ProcessInfo&) const = default;
};

// The process table. The Linux backend reads /proc; the simulated one is filled by tests.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    virtual std::vector<ProcessInfo> all() const = 0;
    // The ids of the processes there are now, ascending, without reading any process.
    virtual std::vector<int> pids() const;
    virtual std::optional<ProcessInfo> info(int pid) const = 0;
    // The argument vector, element 0 included; empty when unreadable.
    virtual std::vector<std::string> arguments(int pid) const = 0;
    // The environment as NAME -> value; empty when unreadable (another user's process).
    virtual std::map<std::string, std::string> environment(int pid) const = 0;
    virtual std::optional<std::string> workingDirectory(int pid) const = 0;

    bool isAlive(int pid) const { return info(pid).has_value(); }
    // The chain of parents from `pid` upwards (pid itself first), at most `limit` long.
    std::vector<ProcessInfo> ancestry(int pid, int limit = 64) const;

    static std::shared_ptr<ProcessTable> system();
};

class LinuxProcessTable final : public ProcessTable {
public:
    std::vector<ProcessInfo> all() const override;
    std::vector<int> pids() const override;
    std::optional<ProcessInfo> info(int pid) const override;
    std::vector<std::string> arguments(int pid) const override;
    std::map<std::string, std::string> environment(int pid) const override;
    std::optional<std::string> workingDirectory(int pid) const override;

    // Parses the text of /proc/PID/stat; exposed for tests.
    static std::optional<ProcessInfo> parseStat(const std::string& text, double bootTime, long ticksPerSecond);
    // Parses the NUL-separated block of /proc/PID/environ; exposed for tests.
    static std::map<std::string, std::string> parseEnvironment(const std::string& block);
    // Maps a tty_nr value of /proc/PID/stat to a /dev/pts path.
    static std::optional<std::string> ttyPathFromNumber(long long ttyNumber);
};

class SimulatedProcessTable final : public ProcessTable {
public:
    struct Entry {
        ProcessInfo info;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::optional<std::string> workingDirectory;
    };

    void add(Entry entry);
    void remove(int pid);

    std::vector<ProcessInfo> all() const override;
    std::optional<ProcessInfo> info(int pid) const override;
    std::vector<std::string> arguments(int pid) const override;
    std::map<std::string, std::string> environment(int pid) const override;
    std::optional<std::string> workingDirectory(int pid) const override;

private:
    mutable std::mutex mutex_;
    std::map<int, Entry> entries_;
};

}  // namespace veviva
