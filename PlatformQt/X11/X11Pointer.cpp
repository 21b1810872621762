#include "PlatformQt/X11/X11Pointer.h"

#include "PlatformQt/X11/X11Screens.h"

namespace veviva::x11 {

desktop::PointerSample X11Pointer::sample() const {
    xcb_connection_t* c = connection_->raw();
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    connection_->scheduleQueuedDispatch();
    if (!reply) return {};
    desktop::PointerSample sample;
    sample.position = logicalPoint(reply->root_x, reply->root_y);
    sample.modifierFlags = modifierFlags(reply->mask, keyboard_->masks());
    if (reply->mask & XCB_BUTTON_MASK_1) sample.pressedButtons |= desktop::mousebuttons::left;
    if (reply->mask & XCB_BUTTON_MASK_3) sample.pressedButtons |= desktop::mousebuttons::right;
    if (reply->mask & XCB_BUTTON_MASK_2) sample.pressedButtons |= desktop::mousebuttons::middle;
    return sample;
}

}  // namespace veviva::x11
