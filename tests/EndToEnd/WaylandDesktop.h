#pragma once
// A Wayland desktop for the program, as most Linux desktops now start: a headless compositor
// from Debian (sway) with Xwayland, a Wayland-native terminal (foot)
// holding the keyboard, and a pointer the test moves through the compositor itself (the
// headless seat has none: tests/EndToEnd/wayland_input.py speaks the compositor's virtual
// pointer protocol). sway refuses to run as root, so it runs as the unprivileged "nobody" in a
// runtime folder of its own. Every wait is for an event or a state, with one generous limit.
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <QImage>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class WaylandDesktop {
public:
    enum class Compositor { sway };
    static constexpr int width = 1280;
    static constexpr int height = 800;

    explicit WaylandDesktop(Compositor compositor);
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    static bool toolsInstalled(Compositor compositor);
    // Empty when the desktop is up.
    const std::string& failure() const { return failure_; }
    // What a program of the session finds in its environment: WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
    // DISPLAY (Xwayland) and the compositor's own (SWAYSOCK).
    std::map<std::string, std::string> environment() const;

    // The pointer, through the compositor; whether it handled the move or click.
    bool moveTo(int x, int y);
    bool click(int x, int y, const std::string& button = "left");

    // The output as the compositor draws it (kept under the build folder's end-to-end
    // artifacts, named after the running test and `name`).
    std::optional<QImage> screenshot(const std::string& name);

    // A compositor tool (swaymsg), run with the session's environment; what it printed.
    testsupport::ProcessResult run(std::vector<std::string> arguments);
    // The pid of the window that has the keyboard; nothing when none or not known (sway only).
    std::optional<int> focusedPid();
    bool knowsFocus() const { return compositor_ == Compositor::sway; }

private:
    bool startSway();
    bool startPointer();
    // Waits for the compositor's Wayland socket and for Xwayland to take connections.
    bool waitUntilUp(const std::filesystem::path& log);

    Compositor compositor_;
    testsupport::TempDir dir_;
    std::filesystem::path runtime_;
    std::string waylandDisplay_, display_, swaySocket_;
    int compositorPid_ = -1;
    std::unique_ptr<testsupport::PeerProcess> pointer_;
    std::string failure_;
};

// A foot window on the desktop standing for the user's terminal: it runs
// tests/EndToEnd/terminal_probe.py, which records the clicks and keys it gets.
class WaylandTerminal {
public:
    // `command`, when given, runs instead of the probe (then clicks and keys are not recorded).
    WaylandTerminal(WaylandDesktop& desktop, const std::string& title, std::vector<std::string> command = {});
    ~WaylandTerminal();
    WaylandTerminal(const WaylandTerminal&) = delete;
    WaylandTerminal& operator=(const WaylandTerminal&) = delete;

    // Whether the window showed (and, with the probe, the probe runs in it).
    bool shown() const { return shown_; }
    int pid() const { return pid_; }
    int clicks() const;
    std::vector<std::string> keys() const;

private:
    std::vector<std::string> lines() const;
    std::filesystem::path record_;
    int pid_ = -1;
    bool shown_ = false;
};

}  // namespace e2e

#define E2E_REQUIRE_WAYLAND(desktop, compositor)                                                       \
    do {                                                                                               \
        if (!::e2e::WaylandDesktop::toolsInstalled(compositor)) {                                      \
            if (::testsupport::inCI()) FAIL() << "the Wayland desktop's tools are missing";            \
            GTEST_SKIP() << "the Wayland desktop's tools are not installed";                           \
        }                                                                                              \
        ASSERT_TRUE((desktop).failure().empty()) << (desktop).failure();                               \
    } while (false)
