#include "PlatformQt/X11/XwaylandKeyboardGrab.h"

#include "Platform/Log.h"
#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xcb.h>

#include <string>
#include <utility>

namespace veviva::x11 {

namespace {

// A visual of depth 32 (with alpha) on `screen`, or 0.
xcb_visualid_t alphaVisual(xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
    }
    return 0;
}

}  // namespace

XwaylandKeyboardGrab::~XwaylandKeyboardGrab() { release(); }

std::uint32_t XwaylandKeyboardGrab::makePixel(xcb_connection_t* c, QPoint at) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return 0;
    const xcb_window_t pixel = xcb_generate_id(c);
    const xcb_visualid_t visual = alphaVisual(screen);
    if (visual) {
        colormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen->root, visual);
        // Transparent: nothing of it shows.
        const std::uint32_t values[] = {0, 0, 1, colormap_};
        xcb_create_window(c, 32, pixel, screen->root, static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
    } else {
        const std::uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, pixel, screen->root, static_cast<int16_t>(at.x()),
                          static_cast<int16_t>(at.y()), 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    }
    // A plain window's type: the compositor gives the keyboard to none of the popup kinds
    // (menus, tooltips, notifications, utilities, splashes) as they map.
    const xcb_atom_t normal = internAtom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, pixel, internAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &normal);
    return pixel;
}

bool XwaylandKeyboardGrab::take(std::uint32_t window, QPoint at) {
    xcb_connection_t* c = qtConnection();
    if (!c || !window) return false;
    release();
    // Every key Xwayland gets goes to the panel, whatever the X focus (which the compositor keeps
    // on none while a Wayland window is focused).
    Reply<xcb_grab_keyboard_reply_t> grab{xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr)};
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
        Log::notice("island", "the X keyboard could not be grabbed (" + std::to_string(grab ? grab->status : -1) + ")");
        return false;
    }
    pixel_ = makePixel(c, at);
    if (!pixel_) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    xcb_map_window(c, pixel_);
    xcb_flush(c);
    Log::info("island", "the keyboard taken through a grab of Xwayland's");
    return true;
}

void XwaylandKeyboardGrab::release() {
    if (!pixel_) return;
    xcb_connection_t* c = qtConnection();
    const std::uint32_t pixel = std::exchange(pixel_, 0);
    const std::uint32_t colormap = std::exchange(colormap_, 0);
    if (!c) return;
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_destroy_window(c, pixel);
    if (colormap) xcb_free_colormap(c, colormap);
    // A round trip: the server let the keyboard go before we go on, so the next key the user
    // types goes to the window they chose, not to us through a grab not yet undone.
    Reply<xcb_get_input_focus_reply_t> done{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
}

}  // namespace veviva::x11
