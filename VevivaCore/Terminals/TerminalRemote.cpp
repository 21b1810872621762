/*
 * Locates the command-line tools of kitty, WezTerm and tmux, and finds running applications by
 * identifier. kittyTools and weztermTool go through appTool, which prefers a tool shipped with the
 * installed application to one on the search path, while tmux has its own list of places.
 */
#include "VevivaCore/Terminals/TerminalRemote.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include <algorithm>

namespace veviva::TerminalRemote {

const std::vector<std::string>& kittyIDs() {
    static const std::vector<std::string> ids{"net.kovidgoyal.kitty", "kitty"};
    return ids;
}

const std::vector<std::string>& weztermIDs() {
    static const std::vector<std::string> ids{"com.github.wez.wezterm", "org.wezfurlong.wezterm"};
    return ids;
}

const std::vector<std::string>& ghosttyIDs() {
    static const std::vector<std::string> ids{"com.mitchellh.ghostty"};
    return ids;
}

// For the tool kitten and an application at /Applications/kitty.app, Contents/MacOS/kitten inside
// it is tried first, then kitten directly in that folder. The search path is used only after every
// id has failed.
std::optional<std::filesystem::path> appTool(const std::vector<std::string>& ids, const std::string& tool,
                                             const TerminalServices& services) {
    if (services.applications) {
        for (const auto& id : ids) {
            auto application = services.applications->applicationPath(id);
            if (!application) continue;
            for (const auto& candidate : {*application / "Contents/MacOS" / tool, *application / tool})
                if (Workspace::isExecutableFile(candidate)) return candidate;
        }
    }
    return TerminalTools::findProgram(tool, services.toolSearchPath);
}

// Keeps each tool that exists, so a caller can try the next when one fails.
std::vector<std::filesystem::path> kittyTools(const TerminalServices& services) {
    std::vector<std::filesystem::path> tools;
    for (const char* name : {"kitten", "kitty"})
        if (auto tool = appTool(kittyIDs(), name, services)) tools.push_back(*tool);
    return tools;
}

std::optional<std::filesystem::path> weztermTool(const TerminalServices& services) {
    return appTool(weztermIDs(), "wezterm", services);
}

// Looks only in tmuxLocations, in their order; toolSearchPath plays no part.
std::optional<std::filesystem::path> tmuxTool(const TerminalServices& services) {
    return TerminalTools::firstExecutable(services.tmuxLocations);
}

// Tells which tools are installed, not whether their terminals are running.
std::vector<std::string> drivenTerminals(const TerminalServices& services) {
    std::vector<std::string> names;
    if (tmuxTool(services)) names.emplace_back("tmux");
    if (!kittyTools(services).empty()) names.emplace_back("kitty");
    if (weztermTool(services)) names.emplace_back("WezTerm");
    return names;
}

// Works on a copy of our environment. The variable is erased without a socket because we may have
// inherited one, for instance when started from a WezTerm pane.
std::map<std::string, std::string> weztermEnvironment(const std::optional<std::string>& socket) {
    auto environment = ChildProcess::currentEnvironment();
    if (socket) environment["WEZTERM_UNIX_SOCKET"] = *socket;
    else environment.erase("WEZTERM_UNIX_SOCKET");
    return environment;
}

std::optional<DesktopApplication> runningApplication(const std::vector<std::string>& ids, const TerminalServices& services) {
    if (!services.applications) return std::nullopt;
    // The order of running() decides, not that of `ids`. Applications without an identifier are
    // skipped.
    for (const auto& application : services.applications->running())
        if (application.bundleIdentifier && std::find(ids.begin(), ids.end(), *application.bundleIdentifier) != ids.end())
            return application;
    return std::nullopt;
}

}  // namespace veviva::TerminalRemote
