/*
 * Rewrites the window-relative coordinates of pointer events for one unmanaged window before Qt
 * handles them, so that they fit the place the owner's callback reports at that moment. Positions
 * are worked out afresh from the event's root coordinates, for core and XInput events alike. The
 * object filters the application's native events while it lives; it changes events in place and
 * swallows none.
 */
#include "PlatformQt/X11/MovingWindowPointer.h"

#include "PlatformQt/X11/X11Connection.h"

#include <QCoreApplication>
#include <QWidget>

#include <cmath>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace veviva::x11 {

MovingWindowPointer::MovingWindowPointer(QWidget* window, std::function<QPoint()> place)
    : window_(window), place_(std::move(place)) {
    xcb_connection_t* c = qtConnection();
    // Without an X connection or a window no filter is installed, and the object does nothing.
    if (!c || !window) return;
    // The server assigns the extension's opcode at run time; it is what tells XInput's generic
    // events from those of other extensions.
    if (const auto* extension = xcb_get_extension_data(c, &xcb_input_id); extension && extension->present)
        inputOpcode_ = extension->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

MovingWindowPointer::~MovingWindowPointer() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool MovingWindowPointer::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // A managed window's place is its frame's business: only an unmanaged one is corrected.
    if (!window_ || eventType != "xcb_generic_event_t" || !window_->internalWinId() ||
        !window_->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
        return false;
    const auto id = static_cast<xcb_window_t>(window_->internalWinId());
    // Where the window is now, as its widgets are laid out, in the server's pixels.
    const double ratio = window_->devicePixelRatioF();
    const QPoint place = place_();
    // At ratio 1.5 a place of x = 101 is 151.5, rounded to 152; a pointer at root x 200 is then at
    // 48 in the window.
    const double x0 = std::round(place.x() * ratio), y0 = std::round(place.y() * ratio);
    // Window coordinates again from root coordinates, for an event of this window.
    const auto core = [&](auto* e) {
        if (e->event != id) return;
        e->event_x = static_cast<std::int16_t>(e->root_x - x0);
        e->event_y = static_cast<std::int16_t>(e->root_y - y0);
    };
    const auto input = [&](auto* e) {
        if (e->event != id) return;
        // XInput coordinates are 16.16 fixed point, 65536 to the pixel, so fractions survive: 48.5
        // becomes 3178496.
        const auto fixed = [](double value) { return static_cast<xcb_input_fp1616_t>(std::lround(value * 65536.0)); };
        e->event_x = fixed(e->root_x / 65536.0 - x0);
        e->event_y = fixed(e->root_y / 65536.0 - y0);
    };
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:  // the three share one layout
        if (reinterpret_cast<xcb_button_press_event_t*>(event)->same_screen)
            core(reinterpret_cast<xcb_button_press_event_t*>(event));
        break;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: core(reinterpret_cast<xcb_enter_notify_event_t*>(event)); break;
    case XCB_GE_GENERIC: {
        auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (!inputOpcode_ || generic->extension != *inputOpcode_) break;
        switch (generic->event_type) {
        // Press, release and motion share one struct layout, as enter and leave do below, so one
        // cast serves each group.
        case XCB_INPUT_BUTTON_PRESS:
        case XCB_INPUT_BUTTON_RELEASE:
        case XCB_INPUT_MOTION: input(reinterpret_cast<xcb_input_button_press_event_t*>(event)); break;
        case XCB_INPUT_ENTER:
        case XCB_INPUT_LEAVE: input(reinterpret_cast<xcb_input_enter_event_t*>(event)); break;
        default: break;
        }
        break;
    }
    default: break;
    }
    // False lets Qt go on with the event, now holding the new coordinates.
    return false;
}

}  // namespace veviva::x11
