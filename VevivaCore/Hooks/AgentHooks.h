#pragma once
// The program's marked hook entries in the agents' settings files, the careful rewrite of
// those files, and the Codex hook trust keys and feature flag in Codex's config.toml.
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

namespace AgentHookConfig {

// Ends the command line of every hook the program writes; nothing may follow it.
inline constexpr std::string_view marker = "# veviva-managed";

// The shell line an agent runs for every hook event.
std::string command(std::string_view executable, CodingProvider provider, const std::optional<std::string>& vevivaHome);

// The `vevivaHome` a command must carry for the application whose configuration root is
// `root`: nothing only when it is the root a relay finds with no VEVIVA_HOME nor
// XDG_CONFIG_HOME and the account's own HOME (ConfigStore's rule), so an agent started with
// another HOME or XDG_CONFIG_HOME still reaches the application.
std::optional<std::string> vevivaHome(const std::filesystem::path& root, const std::filesystem::path& accountHome);
std::optional<std::string> vevivaHome(const std::filesystem::path& root);

// The program's entries in place of its earlier marked hooks; `settings` unchanged when the
// marked hooks already match. `flat` writes Cursor's form (the group is the hook itself).
Json installing(const std::vector<Entry>& entries, std::string_view command, const Json& settings, bool flat);
// Every marked hook taken out; foreign hooks keep their places.
Json removing(const Json& settings);
bool isInstalled(const Json& settings);

}  // namespace AgentHookConfig

namespace AgentHookFile {

// The file's JSON object; nothing when it is absent, unreadable, not JSON or not an object.
std::optional<Json> read(const std::filesystem::path& file);

// Reads the file (absent: {}), applies `change` and writes the result when it differs:
// pretty, sorted keys, final line feed, atomically, through a symbolic link (which stays),
// keeping the file's mode, after a one-time exclusive backup "<name>.veviva-backup".
// When the file changes on disk while we work, it is read again and `change` is applied
// to the new content. Returns false when nothing had to be written.
// Throws std::system_error (reading, backup, folder, writing) or LauncherError (a file
// that is not JSON or not an object, or whose numbers would not survive being written out
// again); the file is then left untouched.
bool update(const std::filesystem::path& file, const std::function<Json(const Json&)>& change);

// The backup's path: the file name with ".veviva-backup" appended.
std::filesystem::path backupPath(const std::filesystem::path& file);

}  // namespace AgentHookFile

namespace CodexHookTrust {

// Trust keys ("permission_request:1:0") of the program's hooks, events in name order.
std::vector<std::string> keys(const Json& settings);
// Only the keys of marked hooks whose command is byte-equal to `command`: the hooks this
// program installs now, the only ones it may trust without asking the user.
std::vector<std::string> keys(const Json& settings, std::string_view command);
std::vector<std::string> missingTrustRecords(const Json& settings, std::string_view config, std::string_view hooksPath);
// For valid TOML, what the parsed document says; otherwise the line rules.
bool isFeatureEnabled(std::string_view config);
// The text with `hooks = true` in its [features] table; the same text when already on.
// For valid TOML the table and key are found in the parsed document; otherwise the line rules.
std::string enablingFeature(std::string_view config);
std::string snakeCase(std::string_view text);

// Switches the feature on in the config.toml file: reads it (missing or unreadable: empty),
// checks that the edited text is valid TOML that reads as the original plus the feature,
// makes the one-time backup and writes it atomically (keeping the file's mode and links).
// Returns false when it was on already.
// Throws LauncherError when the edit would leave invalid TOML or change anything else (nothing written), or
// std::system_error when the backup or the write fails.
bool enableFeature(const std::filesystem::path& configFile);

}  // namespace CodexHookTrust

}  // namespace veviva
