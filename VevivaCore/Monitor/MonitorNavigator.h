#pragma once
// The monitor's way back to a session and the tasks it starts: opening a row where the session
// lives, the copy fallbacks, running a command in a new terminal, launching an agent and
// removing a Claude task. The monitor owns one; its notices go out through the monitor.
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorNavigator {
public:
    using Path = std::filesystem::path;

    explicit MonitorNavigator(CodexMonitorModel& monitor) : monitor_(monitor) {}
    MonitorNavigator(const MonitorNavigator&) = delete;
    MonitorNavigator& operator=(const MonitorNavigator&) = delete;

    bool open(const CodingSession& session);
    void copyFallback(const CodingSession& session);
    void copyResumeCommand(const CodingSession& session);
    bool runInTerminal(const std::string& command, const std::optional<CodingSession>& read);
    bool terminalJumpInProgress() const { return terminalJumpInProgress_; }
    void launchAgent(TaskTarget target, bool fullAccess);
    void startInTerminal(const std::string& command, std::function<void()> failed);
    void removeTask(const CodingSession& session);
    std::vector<Path> recentProjects() const;

private:
    bool openHookOnly(const CodingSession& session);
    bool openCodex(const CodingSession& session);
    bool jumpToTerminal(const CodingSession& session);
    bool openInEditor(const CodingSession& session);
    std::string claudeTool() const;
    std::string codexTool() const;

    CodexMonitorModel& monitor_;
    bool terminalJumpInProgress_ = false;
};

}  // namespace veviva
