/*
 * Brings up a private KDE desktop for tests and plays its user's keyboard and mouse. start()
 * launches a session bus, a virtual KWin with Xwayland, optionally the two portal services, and
 * last a Python helper that feeds KWin input; each stage is waited for before the next begins,
 * because later ones connect to earlier ones. The environment map grows along the way and is what
 * clients of the desktop receive through environment(). Input calls go through send(), one line
 * out and one "ok" back. A failed start leaves its reason in failure_, and the destructor stops
 * whatever had been started.
 */
#include "tests/Support/KdeSession.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;
namespace ChildProcess = veviva::ChildProcess;

namespace {

constexpr const char* kwin = "/usr/bin/kwin_wayland";
constexpr const char* portal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kdePortal = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
const std::string inputScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/wayland_input.py";
// Seconds for each single wait in start(), not for the whole start; stepLimit bounds the wait for
// one answer of the input helper.
constexpr double startLimit = 120;
constexpr double stepLimit = 60;

// Polls a state with one generous limit (the machine may be loaded).
bool waitUntil(const std::function<bool()>& done, double seconds) {
    // The state is checked before the clock, so it is looked at once even with a limit of zero.
    // The limit is not enforced inside done(): a slow check can run past it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

// The portals must be installed even for a session that is started without them.
bool KdeSession::toolsInstalled() {
    for (const char* tool :
         {kwin, portal, kdePortal, "/usr/bin/Xwayland", "/usr/bin/dbus-daemon", "/usr/bin/gdbus", "/usr/bin/python3"})
        if (!veviva::searchpath::isExecutableFile(tool)) return false;
    return true;
}

KdeSession::KdeSession(bool withPortal) {
    if (!toolsInstalled()) {
        failure_ = "the KDE session's tools are not installed";
        return;
    }
    start(withPortal);
}

KdeSession::~KdeSession() {
    // The input helper is a client of KWin, so it goes first. The rest stop in reverse order of
    // their start, which takes the bus down last. Stopping whole groups also reaches children such
    // as KWin's Xwayland.
    input_.reset();
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) ChildProcess::stopGroup(*it, 5.0);
}

// Starts a program with its output going to <name>.log in the session's folder, which start()
// quotes when KWin or a portal does not come up. `arguments` must hold the program's path first.
// Returns the process id, or -1 with failure_ set.
int KdeSession::spawn(const std::string& name, std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment) {
    const fs::path log = dir_.path() / (name + ".log");
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int pid = -1;
    try {
        pid = ChildProcess::spawn({.executable = arguments[0],
                                   .arguments = arguments,
                                   .environment = std::move(environment),
                                   .workingDirectory = dir_.path(),
                                   .standardOutput = out,
                                   .standardError = out,
                                   .nullInput = true,
                                   .newProcessGroup = true});
        // Recorded at once, so the destructor stops the process even when a later stage of start()
        // fails.
        processes_.push_back(pid);
    } catch (const std::exception& error) {
        failure_ = name + " did not start: " + error.what();
    }
    ::close(out);
    return pid;
}

// Needs the right to change a folder's owner, in practice root, because of the X11 socket folder
// below.
bool KdeSession::start(bool withPortal) {
    // The runtime folder is made private to its user (0700), as the XDG rules for XDG_RUNTIME_DIR
    // demand.
    const fs::path runtime = dir_.path() / "run", home = dir_.path() / "home";
    std::error_code error;
    fs::create_directories(runtime, error);
    fs::create_directories(home / ".config", error);
    ::chmod(runtime.c_str(), 0700);
    fs::create_directories("/tmp/.X11-unix", error);
    ::chmod("/tmp/.X11-unix", 01777);
    // KWin's Xwayland takes the folder only from root or its own user; sway's Xwayland, which runs
    // as another user, makes it its own when it finds none.
    if (::chown("/tmp/.X11-unix", 0, 0) != 0) {
        failure_ = "cannot take /tmp/.X11-unix back for root";
        return false;
    }

    // A bus that starts nothing by itself: every service on it is one this session started.
    const fs::path busConfig = dir_.path() / "bus.conf";
    writeText(busConfig, "<busconfig><type>session</type><listen>unix:path=" + (runtime / "bus").string() +
                             "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Home and configuration point into the session's folder, so the programs do not pick up the
    // settings of whoever runs the tests. The display variables are added only once KWin is up.
    environment_ = {{"PATH", "/usr/bin:/bin"},
                    {"LANG", "C.UTF-8"},
                    {"HOME", home.string()},
                    {"XDG_CONFIG_HOME", (home / ".config").string()},
                    {"XDG_RUNTIME_DIR", runtime.string()},
                    {"XDG_CURRENT_DESKTOP", "KDE"},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()}};
    if (spawn("bus", {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + busConfig.string()}, environment_) < 0)
        return false;
    // Asks the bus whether somebody owns the name; gdbus prints "(true,)" if so. A failed call
    // counts as not yet, so this can be polled.
    const auto onBus = [&](const std::string& name) {
        ProcessOptions options;
        for (const auto& [key, value] : environment_) options.environment[key] = value;
        const auto result = runProcess({"/usr/bin/gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                                        "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", name},
                                       options);
        return result.exitCode == 0 && result.out.find("true") != std::string::npos;
    };
    if (!waitUntil([&] { return fs::exists(runtime / "bus"); }, startLimit)) {
        failure_ = "the session bus did not come up";
        return false;
    }

    // The sandbox refuses to run a program with file capabilities; a copy has none.
    const fs::path kwinCopy = dir_.path() / "kwin_wayland";
    // KWin runs this once Xwayland is up: it tells the X display.
    const fs::path tellDisplay = dir_.path() / "tell-display";
    writeText(tellDisplay, "#!/bin/sh\nprintf %s \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\"\n");
    ::chmod(tellDisplay.c_str(), 0755);
    fs::copy_file(kwin, kwinCopy, error);
    // A copy, so that KWin's own switches do not reach the portals or the input helper.
    auto kwinEnvironment = environment_;
    kwinEnvironment["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";  // fake input for the test's keyboard
    kwinEnvironment["KWIN_COMPOSE"] = "Q";                       // software painting, no GL
    if (spawn("kwin",
              {kwinCopy.string(), "--virtual", "--xwayland", "--socket", "wayland-kde", "--width", std::to_string(width),
               "--height", std::to_string(height), tellDisplay.string()},
              kwinEnvironment) < 0)
        return false;
    const bool up = waitUntil(
        [&] {
            // The display file must have content, not merely exist: the shell creates it before
            // printf writes to it. The Wayland socket and the global shortcut service are separate
            // signs, and tests need all of them.
            return fs::exists(runtime / "wayland-kde") && !readText(runtime / "x-display").empty() &&
                   onBus("org.kde.kglobalaccel");
        },
        startLimit);
    if (!up) {
        failure_ = "kwin_wayland did not come up:\n" + readText(dir_.path() / "kwin.log");
        return false;
    }
    environment_["WAYLAND_DISPLAY"] = "wayland-kde";
    // Usable as it stands, since the script writes the display name without a line end.
    environment_["DISPLAY"] = readText(runtime / "x-display");

    if (withPortal) {
        auto kdeEnvironment = environment_;
        kdeEnvironment["QT_QPA_PLATFORM"] = "wayland";
        // The backend comes before the portal that calls on it: this bus starts no services on
        // demand, so the portal could not bring it up by itself.
        if (spawn("portal-kde", {kdePortal}, kdeEnvironment) < 0) return false;
        if (!waitUntil([&] { return onBus("org.freedesktop.impl.portal.desktop.kde"); }, startLimit)) {
            failure_ = "the KDE portal backend did not come up:\n" + readText(dir_.path() / "portal-kde.log");
            return false;
        }
        if (spawn("portal", {portal}, environment_) < 0) return false;
        if (!waitUntil([&] { return onBus("org.freedesktop.portal.Desktop"); }, startLimit)) {
            failure_ = "the desktop portal did not come up:\n" + readText(dir_.path() / "portal.log");
            return false;
        }
    }

    auto inputEnvironment = environment_;
    // The helper is told the screen size KWin was started with, so both must come from the same
    // width and height.
    input_ = std::make_unique<PeerProcess>(
        "/usr/bin/python3", std::vector<std::string>{inputScript, std::to_string(width), std::to_string(height)},
        inputEnvironment);
    // Its first line must be "ready"; a line that does not come in time is reported as
    // "(nothing)". Input sent earlier would mix up the answers send() reads.
    const auto ready = input_->readLine(stepLimit);
    if (ready != "ready") {
        failure_ = "KWin's fake input did not start: " + ready.value_or("(nothing)");
        return false;
    }
    return true;
}

// Passes on just what a program needs to reach this desktop; PATH, LANG, HOME and the
// configuration folder are left out. Names not yet set are skipped, so after a failure before KWin
// was up the two display variables are absent.
std::map<std::string, std::string> KdeSession::environment() const {
    std::map<std::string, std::string> out;
    for (const char* name :
         {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
        if (auto it = environment_.find(name); it != environment_.end()) out[name] = it->second;
    return out;
}

// Waiting for the "ok" keeps commands and answers in step, so the next command leaves after the
// helper has dealt with this one. False as well when the session never got as far as its input
// helper.
bool KdeSession::send(const std::string& line) {
    return input_ && input_->writeLine(line) && input_->readLine(stepLimit) == "ok";
}

// Presses in the given order and releases in reverse, as a hand does with modifiers first: {a, b}
// sends a down, b down, b up, a up. An empty list succeeds and sends nothing.
bool KdeSession::chord(const std::vector<int>& keys) {
    for (int key : keys)
        if (!send("keydown " + std::to_string(key))) return false;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (!send("keyup " + std::to_string(*it))) return false;
    return true;
}

bool KdeSession::moveTo(int x, int y) { return send("move " + std::to_string(x) + " " + std::to_string(y)); }

// The click carries no position of its own, so the move must be acknowledged first.
bool KdeSession::click(int x, int y) { return moveTo(x, y) && send("click left"); }

}  // namespace testsupport
