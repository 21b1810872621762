/*
 * Runs a private Xvfb display for tests, with openbox on it when asked. start() makes a temporary
 * folder, starts the server, waits for the display number it writes to a pipe, then starts the
 * window manager on that display and waits for its announcement on the root window. A step that
 * fails stores its reason for lastError(), and start() returns null. Both process ids are kept in
 * the object, and its destructor ends the processes and removes the folder.
 */
#include "tests/Support/XServer.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

std::string& errorText() {
    // One text for the whole process, without a lock. A later success does not clear it, so it
    // means something only right after a failed start.
    static std::string text;
    return text;
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find(':', start);
        const std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Starts a program with its output in `log`, keeping `keepFD` open as descriptor 3.
int spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, const std::string& log,
          int keepFD, bool ownSession) {
    // A failed fork returns -1, which stopProcess ignores. A failed exec is not reported here: the
    // child exits with 127, and the caller notices that the expected sign of readiness does not
    // come.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // A session of its own takes the program out of the caller's process group, so signals sent to
    // that group do not reach it.
    if (ownSession) ::setsid();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    if (keepFD >= 0) ::dup2(keepFD, 3);  // dup2 clears close-on-exec on the copy
    // putenv keeps the pointer instead of copying, so the strings must live until exec replaces
    // the process.
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::unsetenv("XAUTHORITY");
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

void stopProcess(int& pid) {
    // Needed because kill gives 0 and -1 a special meaning: the caller's group, or every process
    // it may signal. Setting pid to -1 below makes a second stop harmless.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // Up to 200 looks 10 ms apart give the program about two seconds to end by itself before
    // SIGKILL. ECHILD means there is no such child left to wait for.
    for (int i = 0; i < 200; ++i) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            pid = -1;
            return;
        }
        struct timespec wait {
            0, 10'000'000
        };
        ::nanosleep(&wait, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

template <class TimePoint>
double remaining(TimePoint deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

const std::string& XServer::lastError() { return errorText(); }

bool XServer::toolsInstalled() { return onPath("Xvfb") && onPath("openbox") && onPath("xdotool"); }

std::unique_ptr<XServer> XServer::start(const Options& options) {
    std::unique_ptr<XServer> server(new XServer());
    std::string folder = (std::filesystem::temp_directory_path() / "zadadizu-xserver-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        errorText() = "cannot make a folder for the X server";
        return nullptr;
    }
    // From here on the destructor removes the folder, whichever later step fails.
    server->folder_ = folder;
    if (!server->startServer(options)) return nullptr;
    if (options.windowManager && !server->startWindowManager(options)) return nullptr;
    return server;
}

bool XServer::startServer(const Options& options) {
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) {
        errorText() = "pipe failed";
        return false;
    }
    const std::string geometry = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    // -displayfd: the server takes the first free display number and writes it to
    // descriptor 3 once it accepts connections.
    serverPid_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", geometry}, {},
                       folder_ + "/Xvfb.log", pipeFDs[1], options.ownSession);
    ::close(pipeFDs[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.readyTimeoutSeconds);
    std::string number;
    // The number may arrive in pieces, and only the newline shows it is whole: "1" and then "2\n"
    // give display ":12". The parent's write end is already closed, so a server that dies ends the
    // read at once instead of using up the time-out.
    while (number.empty() || number.back() != '\n') {
        pollfd p{pipeFDs[0], POLLIN, 0};
        const double left = remaining(deadline);
        // Adding 1 rounds up, so 0.4 ms left waits 1 ms instead of polling without a wait.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(pipeFDs[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFDs[0]);
    if (number.empty() || number.back() != '\n') {
        errorText() = "Xvfb did not report a display (see " + folder_ + "/Xvfb.log)";
        stop();
        return false;
    }
    number.pop_back();
    display_ = ":" + number;
    return true;
}

bool XServer::startWindowManager(const Options& options) {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and the object still has to be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        errorText() = "cannot connect to " + display_;
        stop();
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    // The 0 asks the server to create the atom if it does not exist, so the name can be looked up
    // before openbox has used it.
    xcb_intern_atom_reply_t* atomReply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t check = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atomReply);
    // Watch the root window before the window manager starts, so its announcement is seen.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // A home inside the temporary folder keeps the user's own openbox settings and caches out of
    // the test.
    const std::string home = folder_ + "/home";
    std::filesystem::create_directories(home);
    windowManagerPid_ = spawn({"openbox", "--sm-disable"},
                              {"DISPLAY=" + display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share"},
                              folder_ + "/openbox.log", -1, options.ownSession);

    auto announced = [&] {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        // One window id is a single 32-bit item, so 4 bytes. A property that is not set yet comes
        // back with format 0 and no data.
        const bool present = reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        return present;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.readyTimeoutSeconds);
    bool ready = announced();
    // Queued events are thrown away unread, since each is only a reason to look again. The
    // property is checked after that and before the wait, so an announcement already made is not
    // waited for. When poll times out, the loop still makes one last check.
    while (!ready) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        ready = announced();
        if (ready) break;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        const double left = remaining(deadline);
        if (left <= 0 || xcb_connection_has_error(c)) break;
        ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
    xcb_disconnect(c);
    if (!ready) {
        errorText() = "openbox did not start (see " + folder_ + "/openbox.log)";
        stop();
        return false;
    }
    return true;
}

void XServer::stop() {
    // The window manager goes first, while its display still exists.
    stopProcess(windowManagerPid_);
    stopProcess(serverPid_);
}

XServer::~XServer() {
    // Both programs must have ended before the folder is removed, since their logs and openbox's
    // home are in it.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace testsupport
