#pragma once
// What the terminal control needs of the system, injected: tests give simulated backends,
// fake tools and private tmux servers; the application gives the system's own.
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/ScriptRunner.h"
#include "Platform/Process/TerminalForeground.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct TerminalServices {
    std::shared_ptr<ScriptRunner> scripts;
    std::shared_ptr<DesktopApplications> applications;
    std::shared_ptr<ProcessTable> processes;
    std::shared_ptr<TerminalForeground> foreground;

    std::filesystem::path ps = "/bin/ps";
    std::vector<std::filesystem::path> tmuxLocations{"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/opt/local/bin/tmux",
                                                     "/usr/bin/tmux"};
    // Where the terminals' remote tools (kitten, kitty, wezterm) are looked for besides their
    // application's own folder; nothing: $PATH.
    std::optional<std::string> toolSearchPath;
    // The time zone `ps` prints in (an IANA name); nothing: the current one.
    std::optional<std::string> timeZone;
    // The user's home folder: editor data folders and the editor window records live under it.
    std::filesystem::path home;
    // The program's own editor extension package (.vsix), when it was built.
    std::optional<std::filesystem::path> editorExtension;
    // How long an editor's command-line tool may take to install the extension.
    double editorInstallLimit = 120;
    // The tmux server new tasks open a window in; nothing: the user's default server.
    std::optional<std::filesystem::path> newTaskTmuxSocket;
    // The terminal emulator a new task opens in; nothing: $TERMINAL, else x-terminal-emulator.
    std::optional<std::string> terminalEmulator;
    // The shell that runs a new task's command line (its quoting is ANSI-C, as bash reads it).
    std::filesystem::path shell = "/bin/bash";
    // How long one run of ps, tmux or a terminal's remote tool may take.
    double toolLimit = 2.0;
    // Waits between a paste and its Return; tests pass a function that returns at once.
    std::function<void(double seconds)> pause;
    // Asked to outline the focused pane of an application brought forward, for a session
    // identity; the application waits 250 ms on its main queue before it draws.
    std::function<void(const DesktopApplication& application, const std::string& sessionIdentity)> highlight;

    static TerminalServices system();

    // Runs a short-lived tool within `toolLimit`: its output when it exited with status 0.
    std::optional<std::string> run(
        const std::filesystem::path& program, const std::vector<std::string>& arguments,
        const std::optional<std::map<std::string, std::string>>& environment = std::nullopt) const;
};

// A terminal's control socket named by outside input is used only when it is a Unix
// socket (not a link to one) owned by this user.
bool isOwnedUnixSocket(const std::filesystem::path& path);
// kitty's address "unix:/path" reduced to its path when that is such a socket.
std::optional<std::string> ownedKittySocket(const std::string& listenOn);

}  // namespace veviva
