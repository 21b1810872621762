/*
 * Sets or clears the skip-taskbar state of a window by two routes that share one cached pair of
 * atoms. The first rewrites the window's state property directly and keeps the other states found
 * there. The second leaves the property alone and sends a message to the root window, for the
 * window manager to act on. Each sends its request only after the replies it depends on, then
 * flushes.
 */
#include "PlatformQt/X11/X11TaskbarState.h"

#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

namespace veviva::x11 {

namespace {

constexpr std::uint32_t sourceApplication = 1;

struct TaskbarAtoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
    bool complete() const { return state != XCB_ATOM_NONE && skipTaskbar != XCB_ATOM_NONE; }
};

// Asked once per connection; asked again while the server has not answered.
TaskbarAtoms taskbarAtoms(xcb_connection_t* c) {
    static xcb_connection_t* askedOn = nullptr;
    static TaskbarAtoms atoms;
    // An atom that came back as none leaves the pair incomplete, so the next call asks again. A
    // different connection also asks again, since atoms belong to one server.
    if (askedOn != c || !atoms.complete()) {
        atoms = {internAtom(c, "_NET_WM_STATE"), internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR")};
        askedOn = c;
    }
    return atoms;
}

}  // namespace

void writeSkipTaskbar(std::uint32_t window, bool skip) {
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    const TaskbarAtoms atoms = taskbarAtoms(c);
    std::vector<std::uint32_t> states;
    Reply<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atoms.state, XCB_ATOM_ATOM, 0, 1024), nullptr)};
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        states.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    // Erasing first serves both cases: clearing ends here, and setting then appends one entry, so
    // repeated calls never pile up duplicates.
    states.erase(std::remove(states.begin(), states.end(), atoms.skipTaskbar), states.end());
    if (skip) states.push_back(atoms.skipTaskbar);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(c);
}

void requestSkipTaskbar(std::uint32_t window, bool skip) {
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    // The message goes to the root of the window's own screen, which this reply names; if the
    // window is gone there is no reply and nothing is sent.
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    if (!tree) return;
    const TaskbarAtoms atoms = taskbarAtoms(c);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms.state;
    event.data.data32[0] = skip ? netWmStateAdd : netWmStateRemove;
    event.data.data32[1] = atoms.skipTaskbar;
    event.data.data32[2] = 0;
    event.data.data32[3] = sourceApplication;
    xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace veviva::x11
