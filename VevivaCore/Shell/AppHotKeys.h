#pragma once
// The application's own global hot keys: one per launch profile with a chord, the three
// fixed ones (next task, new task, switcher) and four that start an agent task in a
// terminal. Which bindings there are, where the manager's error texts go back to, and
// which task a launch binding starts.
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Shell/GlobalHotKeyManager.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veviva::AppHotKeys {

inline constexpr const char* nextTaskID = "veviva.next-task";
inline constexpr const char* newTaskID = "veviva.new-task";
inline constexpr const char* switcherID = "veviva.switcher";
inline constexpr const char* launchPrefix = "launch.";

// The (target, full access) pairs of the task-launch bindings, in order.
inline constexpr std::array<std::pair<TaskTarget, bool>, 4> launchPairs{
    std::pair{TaskTarget::claudeITerm, false}, std::pair{TaskTarget::claudeITerm, true},
    std::pair{TaskTarget::codexITerm, false}, std::pair{TaskTarget::codexITerm, true}};

// "newTaskCommand." + the target's raw value (+ ".fullAccess").
std::string commandKey(TaskTarget target, bool fullAccess);
// "launch." + the command key.
std::string launchID(TaskTarget target, bool fullAccess);
// "在终端启动 Claude Code" or "在终端启动 Codex", with "（完全访问）" for full access.
std::string launchName(TaskTarget target, bool fullAccess);

// Profile bindings in profile order, then the fixed ones, then the task-launch ones.
std::vector<HotKeyBinding> bindings(const std::vector<AppProfile>& profiles, const TaskHotKeys& chords);

// The manager's errors split into the monitor's fields and what remains (the profiles' errors).
struct RoutedErrors {
    TaskHotKeyErrors monitor;
    std::map<std::string, std::string> profiles;
    bool operator==(const RoutedErrors&) const = default;
};
RoutedErrors route(std::map<std::string, std::string> errors);

// The task a binding id starts; nothing for any other id.
std::optional<std::pair<TaskTarget, bool>> launch(const std::string& id);

}  // namespace veviva::AppHotKeys
