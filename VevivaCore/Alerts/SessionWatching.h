#pragma once
// Whether the user already looks at a session: the window in front shows the session's
// terminal (`frontShows`: the X11 rule of TerminalFocus), or its terminal's host application
// is in front and, for iTerm2 and Terminal, the selected tab is the session's own terminal.
// When the check cannot look (no permission, no start time, no tty), the session counts as
// watched, so the program stays quiet rather than interrupting. Blocking (ps, scripts).
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/ScriptRunner.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

class SessionWatching {
public:
    virtual ~SessionWatching() = default;
    virtual bool isWatching(const CodingSession& session) = 0;
};

class DesktopSessionWatching final : public SessionWatching {
public:
    struct Services {
        std::shared_ptr<DesktopApplications> applications;
        std::shared_ptr<ProcessTable> processes;
        std::shared_ptr<ScriptRunner> scripts;
        // `ps -o tty= -o lstart=` of one process; nothing when it fails.
        std::function<std::optional<std::string>(int pid)> ps;
        std::string timeZone;  // empty: the system's
        // Whether the window in front shows the terminal the process runs in; none: not asked.
        std::function<bool(int pid)> frontShows;
    };
    explicit DesktopSessionWatching(Services services);
    bool isWatching(const CodingSession& session) override;

    static constexpr const char* codexDesktopIdentifier = "ver.uzidir.idodi";
    // The script that names the selected tab's tty, for the two scriptable terminals.
    static std::optional<std::string> tabQuery(const std::string& bundleIdentifier);

private:
    Services services_;
};

}  // namespace veviva
