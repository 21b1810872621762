#pragma once
// A KDE Plasma Wayland session without a screen: kwin_wayland on a virtual output with
// Xwayland, a private session bus, and the desktop portal with KDE's backend (global
// shortcuts through KWin's own kglobalaccel). Keys and the pointer go in through KWin's fake
// input (tests/Peers/Desktop/wayland_input.py), as a keyboard would: KWin routes them to its
// global shortcuts or to the window that has the keyboard.
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class KdeSession {
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;

    // `withPortal` false: the same session without a portal on its bus.
    explicit KdeSession(bool withPortal = true);
    ~KdeSession();
    KdeSession(const KdeSession&) = delete;
    KdeSession& operator=(const KdeSession&) = delete;

    static bool toolsInstalled();
    // Empty when the session is up.
    const std::string& failure() const { return failure_; }
    // What a program of the session finds in its environment: WAYLAND_DISPLAY, DISPLAY
    // (Xwayland), XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP.
    std::map<std::string, std::string> environment() const;
    const std::string& busAddress() const { return environment_.at("DBUS_SESSION_BUS_ADDRESS"); }

    // Presses `keys` (Linux input key codes) in order and releases them in reverse, as a
    // person does a chord; whether KWin took every event.
    bool chord(const std::vector<int>& keys);
    bool moveTo(int x, int y);
    bool click(int x, int y);

private:
    bool start(bool withPortal);
    int spawn(const std::string& name, std::vector<std::string> arguments, std::map<std::string, std::string> environment);
    bool send(const std::string& line);

    TempDir dir_;
    std::map<std::string, std::string> environment_;  // the session's own processes
    std::vector<int> processes_;                      // started in this order, stopped in the reverse
    std::unique_ptr<PeerProcess> input_;
    std::string failure_;
};

}  // namespace testsupport

// Ends the test unless the KDE session runs: skipped on a machine without its tools, failed in CI.
#define REQUIRE_KDE_SESSION(session)                                                                    \
    do {                                                                                                \
        if (!::testsupport::KdeSession::toolsInstalled()) {                                             \
            if (::testsupport::inCI()) FAIL() << "kwin_wayland, Xwayland or the KDE portal is missing"; \
            GTEST_SKIP() << "kwin_wayland, Xwayland or the KDE portal is not installed";                \
        }                                                                                               \
        ASSERT_TRUE((session).failure().empty()) << (session).failure();                                \
    } while (false)
