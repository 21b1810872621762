#include "PlatformQt/X11/XwaylandPointerSync.h"

#include "PlatformQt/X11/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace veviva::x11 {

void XwaylandPointerSync::install() {
    static bool installed = false;
    xcb_connection_t* c = qtConnection();
    if (installed || !c || !QCoreApplication::instance()) return;
    installed = true;
    static XwaylandPointerSync filter;
    if (const auto* input = xcb_get_extension_data(c, &xcb_input_id); input && input->present)
        filter.inputOpcode_ = input->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

bool XwaylandPointerSync::comesFromOutside(int mode, int detail) {
    // A grab's crossings and a move between a window of ours and its child are not a pointer
    // coming in.
    return mode == XCB_NOTIFY_MODE_NORMAL && detail != XCB_NOTIFY_DETAIL_INFERIOR;
}

bool XwaylandPointerSync::entersFromOutside(const void* message) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int type = event->response_type & 0x7f;
    if (type == XCB_ENTER_NOTIFY) {
        const auto* enter = static_cast<const xcb_enter_notify_event_t*>(message);
        return comesFromOutside(enter->mode, enter->detail);
    }
    if (type != XCB_GE_GENERIC || !inputOpcode_) return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    if (generic->extension != inputOpcode_ || generic->event_type != XCB_INPUT_ENTER) return false;
    const auto* enter = static_cast<const xcb_input_enter_event_t*>(message);
    return comesFromOutside(enter->mode, enter->detail);
}

bool XwaylandPointerSync::isMotion(const void* message) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int type = event->response_type & 0x7f;
    if (type == XCB_MOTION_NOTIFY) return true;
    if (type != XCB_GE_GENERIC || !inputOpcode_) return false;
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
    return generic->extension == inputOpcode_ && generic->event_type == XCB_INPUT_MOTION;
}

bool XwaylandPointerSync::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    if (entersFromOutside(message)) {
        // The record goes wrong at the frame after the crossing: the warp waits for the motion
        // that follows.
        cameIn_ = true;
        return false;
    }
    if (!cameIn_ || !isMotion(message)) return false;
    cameIn_ = false;
    // By nothing: from wherever the pointer is once the X server reads it, so a warp that comes
    // late never takes the pointer back.
    if (xcb_connection_t* c = qtConnection()) {
        xcb_warp_pointer(c, XCB_NONE, XCB_NONE, 0, 0, 0, 0, 0, 0);
        xcb_flush(c);
    }
    return false;
}

}  // namespace veviva::x11
