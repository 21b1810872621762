/*
 * Finds out which process group a process belongs to and which group is in the foreground of its
 * terminal. The Linux version reads the process's stat text whole and hands it to parseStat(),
 * which yields three numbers or nothing. The simulated version answers from a map guarded by a
 * mutex.
 */
#include "Platform/Process/TerminalForeground.h"

#include "Platform/Process/ProcStat.h"

#include <charconv>
#include <fstream>
#include <vector>

namespace veviva {

std::shared_ptr<TerminalForeground> TerminalForeground::system() {
    static const auto foreground = std::make_shared<LinuxTerminalForeground>();
    return foreground;
}

std::optional<TerminalGroups> LinuxTerminalForeground::parseStat(const std::string& text) {
    const auto split = procstat::fieldsAfterName(text);
    // fields[0] is field 3 (state): pgrp is field 5, tty_nr field 7, tpgid field 8.
    if (!split || split->size() < 6) return std::nullopt;
    const auto& fields = *split;
    auto number = [](std::string_view field) -> std::optional<long long> {
        long long value = 0;
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // The whole field has to be a number: "12x" stops early and is refused, while "-1", the
        // foreground group without a terminal, parses.
        if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        return value;
    };
    auto group = number(fields[2]), terminal = number(fields[4]), foreground = number(fields[5]);
    if (!group || !terminal || !foreground) return std::nullopt;
    return TerminalGroups{
        .processGroup = static_cast<int>(*group), .foregroundGroup = static_cast<int>(*foreground), .terminal = *terminal};
}

std::optional<TerminalGroups> LinuxTerminalForeground::groups(int pid) const {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    // A process that has already ended has no stat file, so the caller gets nothing, as for a pid
    // of zero or less.
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parseStat(text);
}

std::optional<TerminalGroups> SimulatedTerminalForeground::groups(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = groups_.find(pid);
    if (it == groups_.end()) return std::nullopt;
    return it->second;
}

void SimulatedTerminalForeground::set(int pid, std::optional<TerminalGroups> groups) {
    std::lock_guard lock(mutex_);
    if (groups) groups_[pid] = *groups;
    else groups_.erase(pid);
}

}  // namespace veviva
