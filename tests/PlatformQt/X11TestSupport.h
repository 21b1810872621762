#pragma once
// The private desktop of the X11 backend tests: one Xvfb + openbox per test process
// (tests/Support/XServer.h) and the QApplication on it, another X client to play the
// other programs' windows, xdotool for the user's hands, and a wait that returns as
// soon as a condition holds (events wake it; the time limit only fails the test).
#include "tests/Support/TestSupport.h"
#include "tests/Support/XServer.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x11test {

// Starts the server and the application on first use; null when they cannot start.
QApplication* application();
const std::string& failure();
const std::string& display();

// Runs the Qt event loop until `done` holds; false when `seconds` passed first (generous: a
// loaded machine runs the sanitized program, the server and the window manager slowly).
bool spinUntil(const std::function<bool()>& done, double seconds = 60);

// Whether the bus at `address` (a private dbus-daemon just started) takes connections, waited for
// as spinUntil waits.
bool busAnswers(const std::string& address);

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const std::vector<std::string>& arguments);

// Keeps an image under <build>/x11-shots for a person to look at; prints its path.
void save(const QImage& image, const std::string& name);

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

// Another program on the same display (its own X connection).
class XClient {
public:
    XClient();
    ~XClient();
    xcb_connection_t* raw() const { return c_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name);

    // A normal, managed window; waits until the window manager shows it.
    xcb_window_t createWindow(Geometry geometry, const char* title);
    // A dock reserving `height` pixels at the top of the screen.
    xcb_window_t createTopDock(int width, int height);
    void destroyWindow(xcb_window_t window);

    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* property);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, const char* property);
    xcb_window_t activeWindow();
    bool isViewable(xcb_window_t window);
    // The window's place in root coordinates.
    Geometry geometry(xcb_window_t window);
    // The window's depth (the root's: 24 on Xvfb; 32 for a window with alpha); 0 when it is gone.
    int depth(xcb_window_t window);
    // Bottom to top, as the window manager stacks them.
    std::vector<std::uint32_t> stacking() { return cardinals(root_, "_NET_CLIENT_LIST_STACKING"); }
    // Where the server stacks the window (its frame, for a managed one) among the root's
    // children, bottom first; an unmanaged window is in no window manager's list. -1: nowhere.
    long serverStackIndex(xcb_window_t window);

    void activate(xcb_window_t window);
    // Returns once the window manager has acted on every request that reached the server
    // before this call (it answers a frame-extents request in turn).
    void windowManagerCaughtUp();
    void setFullScreen(xcb_window_t window, bool on);
    // A passive grab on the root window; returns the X error code (0 when granted).
    int grabKey(std::uint8_t keycode, std::uint16_t modifiers);

    // Events this client received (button presses on its windows and so on), in order.
    std::vector<xcb_generic_event_t*>& events();
    int buttonPressesOn(xcb_window_t window);
    int keyPressesOn(xcb_window_t window);

    // The window's bounding shape (its own coordinates); its whole rectangle when unshaped.
    std::vector<Geometry> boundingShape(xcb_window_t window);
    // Where the window takes the pointer (its own coordinates); its whole rectangle when unshaped.
    std::vector<Geometry> inputShape(xcb_window_t window);
    // The screen's pixel at a point (0xRRGGBB).
    std::uint32_t pixelAt(int x, int y);
    // The whole screen.
    QImage screenshot();
    // Takes a manager selection ("_NET_WM_CM_S0": a compositor runs) with a window of its own.
    void ownSelection(const char* selection);

private:
    void read();
    std::vector<Geometry> shape(xcb_window_t window, std::uint8_t kind);
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::vector<xcb_generic_event_t*> events_;
    struct Notifier;
    Notifier* notifier_ = nullptr;
};

}  // namespace x11test

// Binds the test to the private desktop: fails in CI and skips elsewhere when the X
// tools are missing; fails when they are there and the desktop does not start.
#define ZADADIZU_REQUIRE_X11_DESKTOP()                                                        \
    do {                                                                                      \
        if (!::testsupport::XServer::toolsInstalled()) {                                      \
            if (::testsupport::inCI()) FAIL() << "Xvfb, openbox or xdotool is missing in CI"; \
            GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";                      \
        }                                                                                     \
        ASSERT_TRUE(::x11test::application()) << ::x11test::failure();                        \
    } while (false)
