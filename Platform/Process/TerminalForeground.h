#pragma once
// Whether a process is the foreground job of its controlling terminal: the process group
// the terminal delivers keyboard input to. Linux reads /proc/PID/stat.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veviva {

struct TerminalGroups {
    int processGroup = 0;     // the process's own group
    int foregroundGroup = 0;  // the foreground group of its controlling terminal; -1 without one
    long long terminal = 0;   // the device number of the controlling terminal; 0 without one
    bool operator==(const TerminalGroups&) const = default;

    bool isForeground() const { return terminal != 0 && foregroundGroup > 0 && processGroup == foregroundGroup; }
};

class TerminalForeground {
public:
    virtual ~TerminalForeground() = default;
    virtual std::optional<TerminalGroups> groups(int pid) const = 0;

    static std::shared_ptr<TerminalForeground> system();
};

class LinuxTerminalForeground final : public TerminalForeground {
public:
    std::optional<TerminalGroups> groups(int pid) const override;
    // Fields 5, 7 and 8 of /proc/PID/stat, read after the last ")"; exposed for tests.
    static std::optional<TerminalGroups> parseStat(const std::string& text);
};

class SimulatedTerminalForeground final : public TerminalForeground {
public:
    std::optional<TerminalGroups> groups(int pid) const override;
    void set(int pid, std::optional<TerminalGroups> groups);

private:
    mutable std::mutex mutex_;
    std::map<int, TerminalGroups> groups_;
};

}  // namespace veviva
