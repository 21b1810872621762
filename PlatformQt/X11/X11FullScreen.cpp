/*
 * Works out which screens show a full-screen window and publishes the result in spaces_. The
 * constructor, X events and screen changes lead to refresh(), which reads the stacking list from
 * scratch, so the result is not patched from single events. Changes come through
 * scheduleRefresh(), which joins a burst into one pass. watched_ holds the listed windows whose
 * events matter.
 */
#include "PlatformQt/X11/X11FullScreen.h"

#include <QTimer>

#include <algorithm>

namespace veviva::x11 {

X11FullScreen::X11FullScreen(std::shared_ptr<Connection> connection, std::shared_ptr<X11Screens> screens,
                             std::function<bool(std::uint32_t)> ignore)
    : connection_(std::move(connection)), screens_(std::move(screens)), ignore_(std::move(ignore)) {
    connection_->selectEvents(connection_->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    const xcb_atom_t watchedRoot[] = {connection_->atom("_NET_ACTIVE_WINDOW"),
                                      connection_->atom("_NET_CLIENT_LIST_STACKING"),
                                      connection_->atom("_NET_CURRENT_DESKTOP")};
    const xcb_atom_t state = connection_->atom("_NET_WM_STATE");
    const xcb_atom_t desktopAtom = connection_->atom("_NET_WM_DESKTOP");
    events_ = connection_->addEventHandler([this, watchedRoot, state, desktopAtom](const xcb_generic_event_t& event) {
        // The top bit marks events sent by another client; with it masked off, configure events
        // sent by a window manager count as well.
        const std::uint8_t type = event.response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (p.window == connection_->root()) {
                if (std::find(std::begin(watchedRoot), std::end(watchedRoot), p.atom) != std::end(watchedRoot))
                    scheduleRefresh();
            } else if (watched_.count(p.window) && (p.atom == state || p.atom == desktopAtom)) {
                scheduleRefresh();
            }
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (watched_.count(c.window)) scheduleRefresh();
        } else if (type == XCB_DESTROY_NOTIFY) {
            // The id is dropped because the server may give it to a new window, which then has to
            // be selected afresh. The manager's change to the stacking list brings the refresh.
            watched_.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
        }
    });
    screenChanges_ = screens_->screens().changes([this](const auto&) { scheduleRefresh(); });
    // Runs at once, so spaces_ has been worked out when the constructor returns.
    refresh();
}

bool X11FullScreen::isAvailable() const {
    auto supported = connection_->cardinals(connection_->root(), connection_->atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (!supported) return false;
    // Both are needed: the state to recognise a full-screen window, the stacking order to know
    // which window is on top.
    const xcb_atom_t wanted[] = {connection_->atom("_NET_WM_STATE_FULLSCREEN"),
                                 connection_->atom("_NET_CLIENT_LIST_STACKING")};
    for (xcb_atom_t a : wanted)
        if (std::find(supported->begin(), supported->end(), a) == supported->end()) return false;
    return true;
}

void X11FullScreen::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    // context_ is the timer's receiver: once it is destroyed, the call does not run.
    QTimer::singleShot(0, &context_, [this] {
        // Cleared first, so a change noticed during refresh() can schedule another pass.
        refreshScheduled_ = false;
        refresh();
    });
}

void X11FullScreen::refresh() {
    xcb_connection_t* c = connection_->raw();
    const xcb_window_t root = connection_->root();
    const auto& screens = screens_->nativeScreens();
    std::vector<std::string> ids;
    for (const auto& s : screens) ids.push_back(s.id);

    // A missing list is taken as empty, and then no screen counts as full-screen.
    const auto stacking = connection_->cardinals(root, connection_->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW)
                              .value_or(std::vector<std::uint32_t>{});
    const auto current = connection_->cardinal(root, connection_->atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const xcb_atom_t stateAtom = connection_->atom("_NET_WM_STATE");
    const xcb_atom_t desktopAtom = connection_->atom("_NET_WM_DESKTOP");
    const xcb_atom_t typeAtom = connection_->atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t fullScreen = connection_->atom("_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t hidden = connection_->atom("_NET_WM_STATE_HIDDEN");
    const xcb_atom_t dock = connection_->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktopType = connection_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");

    // Watch every listed window for state changes and moves.
    for (std::uint32_t w : stacking)
        if (!watched_.count(w)) {
            // Events are selected before the states are read below, so a change made after the
            // reading is heard and brings a new pass.
            watched_.insert(w);
            connection_->selectEvents(w, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        }
    std::erase_if(watched_,
                  [&](std::uint32_t w) { return std::find(stacking.begin(), stacking.end(), w) == stacking.end(); });

    // Ask for everything at once, then read the answers.
    struct Pending {
        std::uint32_t window;
        xcb_get_property_cookie_t state, desktop, type;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Pending> pending;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const std::uint32_t w = *it;
        if (ignore_ && ignore_(w)) continue;
        // Five requests a window go out without waiting. For 20 windows that is 100 requests but
        // close to one round trip of waiting, against 100 if each were answered before the next.
        pending.push_back({w, xcb_get_property(c, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 64),
                           xcb_get_property(c, 0, w, desktopAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 16),
                           xcb_translate_coordinates(c, w, root, 0, 0), xcb_get_geometry(c, w)});
    }
    // Serves for the desktop number too, as both are 32-bit items. A window gone meanwhile gives
    // an empty list.
    auto atoms = [&](xcb_get_property_cookie_t cookie) {
        std::vector<xcb_atom_t> out;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
        if (r && r->format == 32) {
            const auto* d = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
            out.assign(d, d + xcb_get_property_value_length(r.get()) / 4);
        }
        return out;
    };
    std::vector<std::string> fullIDs;
    std::vector<bool> decided(screens.size(), false);
    for (const Pending& p : pending) {  // topmost first
        // All five answers are collected before any window is skipped, so none stays behind in
        // xcb.
        const auto states = atoms(p.state);
        const auto desktops = atoms(p.desktop);
        const auto types = atoms(p.type);
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
        const auto has = [](const std::vector<xcb_atom_t>& list, xcb_atom_t a) {
            return std::find(list.begin(), list.end(), a) != list.end();
        };
        if (!origin || !geometry) continue;
        if (has(states, hidden) || has(types, dock) || has(types, desktopType)) continue;
        // 0xFFFFFFFF means on all desktops. A window without a desktop number passes, and so does
        // every window when the manager names no current desktop.
        if (current && !desktops.empty() && desktops.front() != *current && desktops.front() != 0xFFFFFFFFu) continue;
        // The centre decides the screen: a 1920 by 1080 window at (1920, 0) has it at (2880, 540),
        // on the right one of two such screens side by side.
        const double cx = origin->dst_x + geometry->width / 2.0;
        const double cy = origin->dst_y + geometry->height / 2.0;
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (decided[i] || !screens[i].nativeFrame.contains({cx, cy})) continue;
            // Settled by the topmost window whether it is full-screen or not: a normal window
            // above a full-screen one, with its centre on the same screen, keeps that screen out
            // of fullIDs.
            decided[i] = true;
            if (has(states, fullScreen)) fullIDs.push_back(screens[i].id);
        }
    }
    connection_->scheduleQueuedDispatch();
    spaces_.set(desktop::displaySpaces(ids, fullIDs));
}

}  // namespace veviva::x11
