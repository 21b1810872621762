#include "PlatformQt/X11/X11ModifierKeys.h"

// xcb's XKB header names a member "explicit": it is included between the define and the
// undef, in this order, which the formatter must not sort.
// clang-format off
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
// clang-format on

namespace veviva::x11 {

std::shared_ptr<X11ModifierKeys> X11ModifierKeys::open(std::shared_ptr<Connection> connection,
                                                       std::shared_ptr<Keyboard> keyboard) {
    if (!connection || !keyboard || !keyboard->xkbEventBase()) return nullptr;
    return std::shared_ptr<X11ModifierKeys>(new X11ModifierKeys(std::move(connection), std::move(keyboard)));
}

X11ModifierKeys::X11ModifierKeys(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {
    xcb_connection_t* c = connection_->raw();
    const std::uint8_t base = keyboard_->xkbEventBase();
    events_ = connection_->addEventHandler([this, base](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != base) return;
        const auto& notice = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
        if (notice.xkbType != XCB_XKB_STATE_NOTIFY) return;
        held_.set(modifierFlags(notice.mods, keyboard_->masks()));
    });
    // Only the effective modifiers: a click or a layout switch sends nothing.
    xcb_xkb_select_events_details_t details{};
    details.affectState = XCB_XKB_STATE_PART_MODIFIER_STATE;
    details.stateDetails = XCB_XKB_STATE_PART_MODIFIER_STATE;
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, 0, &details);
    Reply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    connection_->scheduleQueuedDispatch();
    if (state) held_.set(modifierFlags(state->mods, keyboard_->masks()));
}

Subscription X11ModifierKeys::changes(std::function<void(std::uint32_t)> handler) const {
    return held_.changes([handler = std::move(handler)](const std::uint32_t& flags) { handler(flags); });
}

}  // namespace veviva::x11
