#pragma once
// Whether Claude Code runs from a custom home, and the CLAUDE_CONFIG_DIR a child needs for it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace veviva {

namespace ClaudeConfigDirectory {

// The home when it is not the default ~/.claude (compared standardized), nothing otherwise.
std::optional<std::filesystem::path> custom(const std::filesystem::path& home);
// The same, against an explicit user home folder (for tests).
std::optional<std::filesystem::path> custom(const std::filesystem::path& home, const std::filesystem::path& userHome);

// Sets CLAUDE_CONFIG_DIR for a custom home, removes it for the default one, and leaves
// it alone when it already names `home`.
void apply(const std::filesystem::path& home, std::map<std::string, std::string>& environment);
void apply(const std::filesystem::path& home, std::map<std::string, std::string>& environment,
           const std::filesystem::path& userHome);

}  // namespace ClaudeConfigDirectory

}  // namespace veviva
