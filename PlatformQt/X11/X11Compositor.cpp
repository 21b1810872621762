/*
 * Turns ownership of one X selection into a published flag. Callers share one watch while it
 * lives; start() subscribes to owner changes through XFixes, then asks for the present owner, and
 * both answers land in running_. Without a usable XFixes the first answer stays as it was given.
 */
#include "PlatformQt/X11/X11Compositor.h"

#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xfixes.h>

#include <string>

namespace veviva::x11 {

std::shared_ptr<Compositor> Compositor::shared() {
    // Held weakly, so the watch ends with the last caller that keeps it; a later call makes a new
    // one.
    static std::weak_ptr<Compositor> instance;
    if (auto live = instance.lock()) return live;
    // Qt's display, on a connection of our own: Qt reads its events undisturbed.
    if (!qtConnection()) return nullptr;
    auto connection = Connection::open();
    if (!connection) return nullptr;
    std::shared_ptr<Compositor> made(new Compositor(std::move(connection)));
    made->start();
    instance = made;
    return made;
}

Compositor::Compositor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Compositor::~Compositor() = default;

void Compositor::start() {
    xcb_connection_t* c = connection_->raw();
    const xcb_atom_t selection = connection_->atom("_NET_WM_CM_S" + std::to_string(connection_->screenNumber()));
    if (selection == XCB_ATOM_NONE) return;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && fixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        if (version) {
            // The server assigns extension event numbers at run time, so the code is a base plus
            // an offset: a base of 87 and an offset of 0 give 87.
            const std::uint8_t notify = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            events_ = connection_->addEventHandler([this, notify, selection](const xcb_generic_event_t& event) {
                if ((event.response_type & 0x7f) != notify) return;
                const auto& change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
                // A compositor that quits or loses its window is reported with owner none, which
                // sets the flag to false.
                if (change.selection == selection) running_.set(change.owner != XCB_NONE);
            });
            xcb_xfixes_select_selection_input(c, connection_->root(), selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // Asked once after the events are selected, so no change falls between the two.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    // No reply counts as no compositor. Waiting for this reply also sent the event selection
    // above, which has no flush of its own.
    running_.set(owner && owner->owner != XCB_NONE);
    connection_->scheduleQueuedDispatch();
}

}  // namespace veviva::x11
