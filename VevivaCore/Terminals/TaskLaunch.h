#pragma once
// Where a new agent task can start, the one shell line that starts Claude Code or the Codex
// command-line tool in a project folder with its first prompt, the choice of target for a
// requested agent, project names, recognising the session a launch produced, and the
// Codex app's links. Pure functions.
#include "VevivaCore/Sessions/CodingSession.h"

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

enum class TaskTarget { claudeITerm, codexITerm, codexApp };

std::string_view rawValue(TaskTarget target);
std::string_view label(TaskTarget target);
CodingProvider provider(TaskTarget target);
std::optional<std::string> defaultCommand(TaskTarget target, bool fullAccess);

namespace TaskTargets {
inline constexpr std::array<TaskTarget, 3> allCases{TaskTarget::claudeITerm, TaskTarget::codexITerm, TaskTarget::codexApp};
std::optional<TaskTarget> fromRawValue(std::string_view raw);
}  // namespace TaskTargets

namespace TaskLaunch {

// One shell word on one line for any text: single-quoted, every line break (CR LF as one)
// written $'\n', and every other control character written $'\ooo' byte by byte, so that
// nothing a terminal could act on is in the line. A NUL, which no argument can hold, is left out.
std::string quote(std::string_view text);

std::optional<std::string> agentCommand(TaskTarget target, const std::optional<std::filesystem::path>& claudeHome,
                                        const std::optional<std::string>& command, bool fullAccess);
// The same with the user's home named, for tests.
std::optional<std::string> agentCommand(TaskTarget target, const std::optional<std::filesystem::path>& claudeHome,
                                        const std::optional<std::string>& command, bool fullAccess,
                                        const std::filesystem::path& userHome);

std::optional<std::string> terminalCommand(TaskTarget target, const std::string& prompt,
                                           const std::filesystem::path& directory,
                                           const std::optional<std::filesystem::path>& claudeHome,
                                           const std::optional<std::string>& command, bool fullAccess);
std::optional<std::string> terminalCommand(TaskTarget target, const std::string& prompt,
                                           const std::filesystem::path& directory,
                                           const std::optional<std::filesystem::path>& claudeHome,
                                           const std::optional<std::string>& command, bool fullAccess,
                                           const std::filesystem::path& userHome);

TaskTarget target(std::optional<TaskTarget> remembered, std::optional<CodingProvider> agent);

std::vector<std::filesystem::path> projects(const std::string& query, const std::vector<std::filesystem::path>& folders);

std::optional<CodingSession> launched(const std::vector<CodingSession>& sessions, const std::filesystem::path& directory,
                                      CodingProvider provider, const std::set<std::string>& before);

std::optional<std::string> codexAppURL(const std::string& prompt, const std::filesystem::path& directory);
std::optional<std::string> codexThreadURL(const std::string& id);

// Every byte but A–Z, a–z, 0–9, "-", ".", "_" and "~" as %XX.
std::string percentEncoded(std::string_view text);

}  // namespace TaskLaunch

}  // namespace veviva
