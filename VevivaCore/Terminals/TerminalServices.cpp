/*
 * Assembles the system's own backends for terminal control, runs short-lived tools under the
 * shared time limit, and checks control sockets before they are used.
 */
#include "VevivaCore/Terminals/TerminalServices.h"

#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/WaitLimits.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace veviva {

TerminalServices TerminalServices::system() {
    // Fields not named here keep the defaults of the header. The base for toolLimit is read from a
    // default-constructed value, so that number is written in one place.
    return TerminalServices{
        .scripts = ScriptRunner::system(),
        .applications = DesktopApplications::system(),
        .processes = ProcessTable::system(),
        .foreground = TerminalForeground::system(),
        .home = paths::userHome(),
        .editorExtension = std::nullopt,
        // A loaded test machine may take longer than a user's to answer a terminal's remote tool.
        .toolLimit = limits::lengthenedBy("ZADADIZU_TERMINAL_TOOL_LIMIT", TerminalServices{}.toolLimit),
        .pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
    };
}

std::optional<std::string> TerminalServices::run(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::optional<std::map<std::string, std::string>>& environment) const {
    return TerminalTools::run(program, arguments, environment, toolLimit);
}

// lstat looks at the path itself, so a symbolic link to a socket is refused. A relative path is
// refused too, since its meaning would depend on our current folder.
bool isOwnedUnixSocket(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

std::optional<std::string> ownedKittySocket(const std::string& listenOn) {
    constexpr std::string_view prefix = "unix:";
    // "unix:/tmp/kitty-1" is reduced to "/tmp/kitty-1" if that socket is ours;
    // "tcp:localhost:5000" gives nothing.
    if (!listenOn.starts_with(prefix)) return std::nullopt;
    std::string path = listenOn.substr(prefix.size());
    // "unix:@name" is an abstract socket, which has no owner to check.
    if (!isOwnedUnixSocket(path)) return std::nullopt;
    return path;
}

}  // namespace veviva
