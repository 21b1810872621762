#pragma once
// The terminals driven through their own command-line tools: where the tools are, and the
// identifiers under which their applications are known.
#include "VevivaCore/Terminals/TerminalServices.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva::TerminalRemote {

// The identifiers each application declares (macOS bundle and Linux desktop entry).
const std::vector<std::string>& kittyIDs();
const std::vector<std::string>& weztermIDs();
const std::vector<std::string>& ghosttyIDs();

// A tool inside (or beside) the installed application with one of `ids`, else found on
// the services' search path.
std::optional<std::filesystem::path> appTool(const std::vector<std::string>& ids, const std::string& tool,
                                             const TerminalServices& services);
// "kitten" first, then "kitty".
std::vector<std::filesystem::path> kittyTools(const TerminalServices& services);
std::optional<std::filesystem::path> weztermTool(const TerminalServices& services);
std::optional<std::filesystem::path> tmuxTool(const TerminalServices& services);
// The names of the terminals whose tools are here ("tmux", "kitty", "WezTerm"): those whose
// windows, panes and tabs a jump finds and a reply is typed into.
std::vector<std::string> drivenTerminals(const TerminalServices& services);

// Our environment with WEZTERM_UNIX_SOCKET set to `socket`, or removed without one.
std::map<std::string, std::string> weztermEnvironment(const std::optional<std::string>& socket);

// The first running application with one of `ids`.
std::optional<DesktopApplication> runningApplication(const std::vector<std::string>& ids, const TerminalServices& services);

}  // namespace veviva::TerminalRemote
