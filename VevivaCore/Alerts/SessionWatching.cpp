/*
 * Judges whether the user has a session in view by going from cheap checks to costly ones. The
 * front process is compared with the session's terminal host first; ps and the tab script run only
 * when the host alone cannot settle it.
 */
#include "VevivaCore/Alerts/SessionWatching.h"

#include "VevivaCore/Terminals/HostApp.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"

namespace veviva {

DesktopSessionWatching::DesktopSessionWatching(Services services) : services_(std::move(services)) {}

std::optional<std::string> DesktopSessionWatching::tabQuery(const std::string& bundleIdentifier) {
    if (bundleIdentifier == "com.googlecode.iterm2")
        return "tell application \"iTerm\" to tty of current session of current window";
    if (bundleIdentifier == "com.apple.Terminal")
        return "tell application \"Terminal\" to tty of selected tab of front window";
    return std::nullopt;
}

bool DesktopSessionWatching::isWatching(const CodingSession& session) {
    auto& applications = *services_.applications;
    auto front = applications.frontmostPID();
    if (!front) return false;
    if (!session.terminalProcessID) {
        // With no terminal process only a Codex session can be watched, and only through the
        // desktop app being in front.
        if (session.provider != CodingProvider::codex) return false;
        for (const auto& app : applications.running())
            if (app.pid == *front) return app.bundleIdentifier == std::string(codexDesktopIdentifier);
        return false;
    }
    if (services_.frontShows && services_.frontShows(*session.terminalProcessID)) return true;
    auto host = HostApp::app(*session.terminalProcessID, *services_.processes, applications);
    if (!host || host->pid != *front) return false;
    if (!host->bundleIdentifier) return true;
    auto query = tabQuery(*host->bundleIdentifier);
    if (!query) return true;  // another host in front is enough
    // Permission is checked before ps and the script are run, so without it neither is started.
    if (!services_.scripts || !services_.scripts->isPermitted(*host->bundleIdentifier)) return true;
    if (!session.terminalProcessStartedAt) return true;
    auto output = services_.ps ? services_.ps(*session.terminalProcessID) : std::nullopt;
    if (!output) return true;
    auto device = services_.timeZone.empty()
                      ? TerminalTTYMatch::tty(*output, *session.terminalProcessStartedAt)
                      : TerminalTTYMatch::tty(*output, *session.terminalProcessStartedAt, services_.timeZone);
    if (!device) return true;
    auto outcome = services_.scripts->run(*query);
    // No outcome or no text counts as not watched, whereas a script error counts as watched.
    if (!outcome) return false;
    if (outcome->error) return true;
    if (!outcome->text) return false;
    // The comparison is exact, so the tty taken from ps must have the same form as the one the
    // script returns.
    return *outcome->text == *device;
}

}  // namespace veviva
