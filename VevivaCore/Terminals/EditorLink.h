#pragma once
// What the application exchanges with editors of the VS Code family through extensions:
// the extensions' identifiers, the deep links it hands to an editor, and the window records
// that the program's own extension keeps for every open editor window.
#include "VevivaCore/Support/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::EditorLink {

inline constexpr std::string_view extensionID = "veviva.terminal-focus";
inline constexpr std::string_view claudeExtensionID = "anthropic.claude-code";
inline constexpr std::string_view codexExtensionID = "openai.chatgpt";

// One editor window as the program's extension describes it.
struct Window {
    std::string scheme;
    std::int64_t pid = 0;
    std::vector<std::string> folders;
    std::optional<std::string> workspaceFile;
    std::vector<std::int64_t> terminals;
    bool operator==(const Window&) const = default;

    // The workspace file when there is one (even empty), else the first folder.
    std::optional<std::string> target() const;
};

// A URL scheme: not empty, only ASCII letters, digits, "+", "-" and ".".
bool isValidScheme(std::string_view scheme);

std::optional<std::string> claudeSession(const std::string& sessionID, const std::string& scheme);
std::optional<std::string> codexThread(const std::string& threadID, const std::string& scheme);
std::optional<std::string> terminal(const std::vector<std::int64_t>& processIDs, const std::string& scheme);
std::optional<Window> window(const std::vector<std::int64_t>& processIDs, const std::vector<Window>& windows);

// A record as the extension writes it; nothing when a required key is missing or of the wrong type.
std::optional<Window> decode(const Json& object);

// The folder of the window records: ".config/Veviva/editors" under the user's home, wherever
// the configuration folder is.
std::filesystem::path recordsFolder(const std::filesystem::path& home);

// The live records of the editor with `scheme`, in the folder's listing order. The folder
// must be a real folder of ours; links, files of other users, other schemes and records
// whose process is gone are passed over.
std::vector<Window> windows(const std::string& scheme, const std::filesystem::path& folder);

}  // namespace veviva::EditorLink
