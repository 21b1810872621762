#pragma once
// Finding the Codex desktop app's running processes. There is no build of that app for
// Linux, so the system locator finds nothing at once (it scans no process table); the
// simulated one is filled by tests.
#include "Platform/Date.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace veviva {

struct CodexDesktopAppProcess {
    int pid = 0;
    std::optional<Date> launchDate;  // as the list of running applications reports it
    bool terminated = false;
    bool operator==(const CodexDesktopAppProcess&) const = default;
};

class CodexDesktopAppLocator {
public:
    static constexpr std::string_view bundleIdentifier = "ver.uzidir.idodi";

    virtual ~CodexDesktopAppLocator() = default;
    // The app's processes in the order the system lists them.
    virtual std::vector<CodexDesktopAppProcess> running() const = 0;
    // A process's start time from the kernel; nothing for an id below 1 or an unknown process.
    virtual std::optional<Date> processStartDate(int pid) const = 0;

    static std::shared_ptr<CodexDesktopAppLocator> system();
};

// Linux: the app does not exist here.
class AbsentCodexDesktopAppLocator final : public CodexDesktopAppLocator {
public:
    std::vector<CodexDesktopAppProcess> running() const override { return {}; }
    std::optional<Date> processStartDate(int) const override { return std::nullopt; }
};

class SimulatedCodexDesktopAppLocator final : public CodexDesktopAppLocator {
public:
    struct Process {
        CodexDesktopAppProcess process;
        std::optional<Date> startDate;
    };
    void setRunning(std::vector<Process> processes);

    std::vector<CodexDesktopAppProcess> running() const override;
    std::optional<Date> processStartDate(int pid) const override;

private:
    mutable std::mutex mutex_;
    std::vector<Process> processes_;
};

}  // namespace veviva
