/*
 * Watches Qt's raw xcb events and answers a pointer entry from outside with a warp of zero
 * distance. install() registers one filter object, and comesFromOutside() decides which entries
 * count. No event is consumed, so Qt handles them as usual.
 */
#include "PlatformQt/X11/XwaylandPointerSync.h"

#include "PlatformQt/X11/X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace veviva::x11 {

void XwaylandPointerSync::install() {
    static bool installed = false;
    if (installed || !qtConnection() || !QCoreApplication::instance()) return;
    installed = true;
    static XwaylandPointerSync filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

bool XwaylandPointerSync::comesFromOutside(int mode, int detail) {
    // A grab's crossings and a move between a window of ours and its child are not a pointer
    // coming in.
    return mode == XCB_NOTIFY_MODE_NORMAL && detail != XCB_NOTIFY_DETAIL_INFERIOR;
}

bool XwaylandPointerSync::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off.
    if ((event->response_type & 0x7f) != XCB_ENTER_NOTIFY) return false;
    const auto* enter = static_cast<const xcb_enter_notify_event_t*>(message);
    if (!comesFromOutside(enter->mode, enter->detail)) return false;
    if (xcb_connection_t* c = qtConnection()) {
        // Without a destination window the offsets are relative, so zeros keep the pointer in
        // place.
        xcb_warp_pointer(c, XCB_NONE, XCB_NONE, 0, 0, 0, 0, 0, 0);
        xcb_flush(c);
    }
    return false;
}

}  // namespace veviva::x11
