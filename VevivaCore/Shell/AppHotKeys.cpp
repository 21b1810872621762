/*
 * Builds the full list of hot key bindings and later sorts errors and key presses back by binding
 * id. The ids are the link: bindings hands them out, route splits an error map by them, and launch
 * turns one back into a task. Nothing is stored here.
 */
#include "VevivaCore/Shell/AppHotKeys.h"

namespace veviva::AppHotKeys {

std::string commandKey(TaskTarget target, bool fullAccess) {
    return "newTaskCommand." + std::string(rawValue(target)) + (fullAccess ? ".fullAccess" : "");
}

std::string launchID(TaskTarget target, bool fullAccess) { return launchPrefix + commandKey(target, fullAccess); }

std::string launchName(TaskTarget target, bool fullAccess) {
    return std::string("在终端启动 ") + (target == TaskTarget::claudeITerm ? "Claude Code" : "Codex") +
           (fullAccess ? "（完全访问）" : "");
}

std::vector<HotKeyBinding> bindings(const std::vector<AppProfile>& profiles, const TaskHotKeys& chords) {
    std::vector<HotKeyBinding> list;
    for (const AppProfile& profile : profiles) list.push_back({profile.id, profile.name, profile.hotKey});
    list.push_back({nextTaskID, "跳到下一个任务", chords.nextTask});
    list.push_back({newTaskID, "新建任务", chords.newTask});
    list.push_back({switcherID, "打开切换器", chords.switcher});
    for (auto [target, fullAccess] : launchPairs) {
        std::optional<HotKey> chord;
        // A pair without a stored chord still gets its binding, with the chord left empty, so the
        // list has the same fixed entries whatever is set.
        if (auto it = chords.launch.find(commandKey(target, fullAccess)); it != chords.launch.end()) chord = it->second;
        list.push_back({launchID(target, fullAccess), launchName(target, fullAccess), chord});
    }
    return list;
}

RoutedErrors route(std::map<std::string, std::string> errors) {
    RoutedErrors routed;
    // Removes the entry it returns, so whatever is left in the map at the end belongs to the
    // profiles.
    auto take = [&errors](const char* id) -> std::optional<std::string> {
        auto it = errors.find(id);
        if (it == errors.end()) return std::nullopt;
        std::string text = std::move(it->second);
        errors.erase(it);
        return text;
    };
    routed.monitor.nextTask = take(nextTaskID);
    routed.monitor.newTask = take(newTaskID);
    routed.monitor.switcher = take(switcherID);
    const std::string prefix = launchPrefix;
    for (auto it = errors.begin(); it != errors.end();) {
        if (it->first.starts_with(prefix)) {
            // Cutting off "launch." leaves the command key, the same key bindings uses to look up
            // a chord. A profile id must not begin with that prefix, or its error would land here.
            routed.monitor.launch[it->first.substr(prefix.size())] = it->second;
            it = errors.erase(it);
        } else {
            ++it;
        }
    }
    routed.profiles = std::move(errors);
    return routed;
}

std::optional<std::pair<TaskTarget, bool>> launch(const std::string& id) {
    // Compares against the four built ids instead of parsing the text, so an id that merely starts
    // with "launch." gives nothing.
    for (auto pair : launchPairs)
        if (id == launchID(pair.first, pair.second)) return pair;
    return std::nullopt;
}

}  // namespace veviva::AppHotKeys
