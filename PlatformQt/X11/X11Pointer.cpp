/*
 * Reads the pointer's position, buttons and modifiers with one round trip to the X server, and
 * turns XInput raw events into motion callbacks. The first observer attaches an event handler and
 * selects raw events on the root window; dropping the last one undoes both. Events only count
 * presses and schedule a single notification on a zero timer, so handlers run outside event
 * dispatch and fetch details themselves through a sample. Handlers, press count and pending flag
 * sit in a shared Observers object that callbacks hold weakly.
 */
#include "PlatformQt/X11/X11Pointer.h"

#include "PlatformQt/X11/X11Screens.h"

#include <xcb/xinput.h>

#include <QTimer>

#include <algorithm>
#include <vector>

namespace veviva::x11 {

namespace {

// The request carries its mask words straight after the header, hence one struct holding both,
// with a mask length of one 32-bit word. With `on` false the word stays zero, which replaces the
// earlier selection and stops the events. The flush sends it now instead of with some later
// request.
void selectRawEvents(xcb_connection_t* c, xcb_window_t root, bool on) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    if (on)
        mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
    xcb_input_xi_select_events(c, root, 1, &mask.head);
    xcb_flush(c);
}

}  // namespace

struct X11Pointer::Observers {
    // Held by shared pointer because std::function has no equality: the pointer is the identity
    // used to find and erase a handler.
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    Subscription events;
    bool notifyScheduled = false;
    std::uint64_t presses = 0;

    // One call per turn of the event loop, however many events arrived in it.
    void notify() {
        notifyScheduled = false;
        // A handler may subscribe or cancel while it runs, which would invalidate iteration over
        // the live vector. The copy also keeps a handler alive while it cancels itself, and the
        // lookup skips one that an earlier handler cancelled in this round.
        const auto snapshot = handlers;
        for (const auto& handler : snapshot)
            if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) (*handler)();
    }
};

X11Pointer::X11Pointer(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)), observers_(std::make_shared<Observers>()) {
    xcb_connection_t* c = connection_->raw();
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present) return;
    // 2.2: raw events reach every client that asked for them, also during another's grab.
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    // Waiting for a reply can move events from the socket into xcb's own queue, where no new
    // socket activity would announce them.
    connection_->scheduleQueuedDispatch();
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) return;
    // Set only past the version check: 2.1 leaves it empty, 2.2 and 3.0 set it. While empty,
    // observeMotion() hands out an empty subscription.
    inputOpcode_ = extension->major_opcode;
}

X11Pointer::~X11Pointer() {
    if (!observers_->handlers.empty()) selectRawEvents(connection_->raw(), connection_->root(), false);
    observers_->events.reset();
}

Subscription X11Pointer::observeMotion(std::function<void()> handler) const {
    if (!inputOpcode_) return {};
    if (observers_->handlers.empty()) {
        std::weak_ptr<Observers> weak = observers_;
        QObject* context = connection_.get();
        observers_->events =
            connection_->addEventHandler([weak, context, opcode = *inputOpcode_](const xcb_generic_event_t& event) {
                // The top bit marks events sent by another client, so it is masked off before
                // comparing.
                if ((event.response_type & 0x7f) != XCB_GE_GENERIC) return;
                const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
                if (generic.extension != opcode) return;
                if (generic.event_type != XCB_INPUT_RAW_MOTION && generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS &&
                    generic.event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
                    return;
                auto observers = weak.lock();
                if (!observers) return;
                if (generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    const auto detail = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail;
                    if (detail >= 1 && detail <= 3) ++observers->presses;  // 4 and up are wheel turns
                }
                // Presses are counted before this check, so three clicks in one turn add three but
                // notify once.
                if (observers->notifyScheduled) return;
                observers->notifyScheduled = true;
                QTimer::singleShot(0, context, [weak] {
                    if (auto live = weak.lock()) live->notify();
                });
            });
        selectRawEvents(connection_->raw(), connection_->root(), true);
    }
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    observers_->handlers.push_back(shared);
    std::weak_ptr<Observers> weak = observers_;
    std::weak_ptr<Connection> connection = connection_;
    const xcb_window_t root = connection_->root();
    return Subscription([weak, shared, connection, root] {
        auto observers = weak.lock();
        // A subscription may outlive the pointer source; cancelling it then does nothing.
        if (!observers) return;
        std::erase(observers->handlers, shared);
        if (!observers->handlers.empty()) return;
        // Nobody listens: the server stops sending, so moves elsewhere never wake us.
        observers->events.reset();
        if (auto live = connection.lock()) selectRawEvents(live->raw(), root, false);
    });
}

std::uint64_t X11Pointer::buttonPresses() const { return observers_->presses; }

desktop::PointerSample X11Pointer::sample() const {
    xcb_connection_t* c = connection_->raw();
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    connection_->scheduleQueuedDispatch();
    if (!reply) return {};
    desktop::PointerSample sample;
    sample.position = logicalPoint(reply->root_x, reply->root_y);
    sample.modifierFlags = modifierFlags(reply->mask, keyboard_->masks());
    // X numbers the middle button 2 and the right button 3.
    if (reply->mask & XCB_BUTTON_MASK_1) sample.pressedButtons |= desktop::mousebuttons::left;
    if (reply->mask & XCB_BUTTON_MASK_3) sample.pressedButtons |= desktop::mousebuttons::right;
    if (reply->mask & XCB_BUTTON_MASK_2) sample.pressedButtons |= desktop::mousebuttons::middle;
    return sample;
}

}  // namespace veviva::x11
