#pragma once
// The keyboard for an unmanaged window under a compositor that gives it to one only as it maps
// (sway): while a Wayland window has the keyboard, an X window that sets the X focus itself has
// it put back, and the compositor sends keys to Xwayland only while one of its surfaces has its
// keyboard. A window of ours of one transparent pixel maps, which the compositor hands the
// keyboard to, and the panel grabs the X keyboard, so the keys Xwayland then gets reach it. The
// pixel unmaps when the panel lets go, and the compositor is asked to give the keyboard back to
// the window that had it (CompositorKeyboard). On Qt's own connection (the keys go to Qt's window).
#include <QPoint>

#include <cstdint>

struct xcb_connection_t;

namespace veviva::x11 {

class XwaylandKeyboardGrab {
public:
    XwaylandKeyboardGrab() = default;
    ~XwaylandKeyboardGrab();
    XwaylandKeyboardGrab(const XwaylandKeyboardGrab&) = delete;
    XwaylandKeyboardGrab& operator=(const XwaylandKeyboardGrab&) = delete;

    // Grabs the X keyboard for `window` and maps the pixel at `at` on the screen; false (nothing
    // left behind) where the X server refused the grab.
    bool take(std::uint32_t window, QPoint at);
    // Lets the keyboard go; nothing when it is not held.
    void release();
    bool held() const { return pixel_ != 0; }

private:
    // The one-pixel window, transparent where the server has a 32-bit visual.
    std::uint32_t makePixel(xcb_connection_t* c, QPoint at);

    std::uint32_t pixel_ = 0;
    std::uint32_t colormap_ = 0;
};

}  // namespace veviva::x11
