/*
 * Runs one X connection on Qt's event loop. Socket activity, or a zero timer for events that xcb
 * queued during a wait for a reply, leads to dispatch(), which hands the event to the registered
 * handlers and frees it. The atom and property readers block until the server answers, which is
 * why atom(), cardinals() and bytes() schedule that timer when they have asked.
 */
#include "PlatformQt/X11/X11Connection.h"

#include "PlatformQt/X11/X11Atoms.h"

#include <QGuiApplication>

#include "Platform/Log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace veviva::x11 {

xcb_connection_t* qtConnection() {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

// Held by shared pointer so that a Subscription can outlive the Connection: its release then finds
// the weak pointer expired and does nothing. Ids start at 1 and are not reused.
struct Connection::Handlers {
    std::uint64_t nextID = 0;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<EventHandler>>> list;
};

std::shared_ptr<Connection> Connection::open(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    // xcb_connect returns an object even when it fails, and that object still has to be released
    // with xcb_disconnect.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    // No X connection of ours leaks into an agent or terminal the program starts.
    const int fd = xcb_get_file_descriptor(connection);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return std::shared_ptr<Connection>(new Connection(connection, screenNumber));
}

Connection::Connection(xcb_connection_t* connection, int screenNumber)
    : connection_(connection), screenNumber_(screenNumber), handlers_(std::make_shared<Handlers>()) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) dispatch(event);
        // A broken connection leaves its socket readable; without this the notifier would fire
        // over and over.
        if (xcb_connection_has_error(connection_)) notifier_->setEnabled(false);
    });
}

Connection::~Connection() {
    // The notifier goes first, because xcb_disconnect closes the descriptor it watches.
    delete notifier_;
    notifier_ = nullptr;
    xcb_disconnect(connection_);
}

// Takes ownership of the event. Handlers may add or remove handlers while they run: the loop walks
// a copy, whose shared pointers keep a running handler alive, and looks up each id in the real
// list, so one removed by an earlier handler is skipped. One added meanwhile first hears the next
// event.
void Connection::dispatch(xcb_generic_event_t* event) {
    // No exception leaves an event callback.
    const auto snapshot = handlers_->list;
    for (const auto& [id, handler] : snapshot) {
        bool live = false;
        for (const auto& entry : handlers_->list)
            if (entry.first == id) live = true;
        if (!live) continue;
        try {
            (*handler)(*event);
        } catch (const std::exception& e) {
            Log::error("desktop", std::string("X11 event handler failed: ") + e.what());
        }
    }
    std::free(event);
}

void Connection::dispatchQueued() {
    // Cleared before the loop, so a handler that waits for a reply can schedule another pass.
    dispatchScheduled_ = false;
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) dispatch(event);
}

void Connection::scheduleQueuedDispatch() {
    // Several replies read in one turn of the event loop share one timer, and the handlers run
    // after the caller has returned, not in the middle of it.
    if (dispatchScheduled_) return;
    dispatchScheduled_ = true;
    QTimer::singleShot(0, this, [this] { dispatchQueued(); });
}

Subscription Connection::addEventHandler(EventHandler handler) {
    const std::uint64_t id = ++handlers_->nextID;
    handlers_->list.push_back({id, std::make_shared<EventHandler>(std::move(handler))});
    std::weak_ptr<Handlers> weak = handlers_;
    return Subscription([weak, id] {
        if (auto handlers = weak.lock())
            std::erase_if(handlers->list, [id](const auto& entry) { return entry.first == id; });
    });
}

void Connection::selectEvents(xcb_window_t window, std::uint32_t mask) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    if (!attributes) return;
    // The server replaces this client's whole mask, so the old bits are merged in: 0x400000 held
    // and 0x20000 asked give 0x420000.
    const std::uint32_t value = attributes->your_event_mask | mask;
    if (value != attributes->your_event_mask) xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &value);
    xcb_flush(connection_);
    scheduleQueuedDispatch();
}

xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists) {
    if (!c) return XCB_ATOM_NONE;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_atom_t Connection::atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    const xcb_atom_t value = internAtom(connection_, name);
    // A failed lookup is not kept, so the next call asks again.
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    scheduleQueuedDispatch();
    return value;
}

std::string Connection::atomName(xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::optional<std::vector<std::uint32_t>> Connection::cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length limit counts 4-byte units: 1 << 20 of them is 4 MiB, and a longer value is cut
    // there.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1u << 20), nullptr));
    scheduleQueuedDispatch();
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 items.
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::uint32_t> Connection::cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto values = cardinals(window, property, type);
    // A property of another type than the one asked for comes back without data, so an empty list
    // is possible.
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<std::vector<std::uint8_t>> Connection::bytes(xcb_window_t window, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 1u << 20), nullptr));
    scheduleQueuedDispatch();
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint8_t>(data, data + xcb_get_property_value_length(reply.get()));
}

}  // namespace veviva::x11
