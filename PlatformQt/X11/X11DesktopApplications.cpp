/*
 * Answers questions about other programs' windows by reading window manager properties over a
 * private connection. The queries take mutex_ and wait for their replies; cardinals() takes no
 * lock and relies on its caller for it. The mutex is not recursive, so activate() and
 * windowFrame() call windowsOf() while they do not hold it. The desktop can change between these
 * steps: a window id may be gone by the time it is used, which shows as a missing reply.
 */
#include "PlatformQt/X11/X11DesktopApplications.h"

#include "PlatformQt/X11/X11Atoms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veviva::x11 {

namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

xcb_atom_t intern(xcb_connection_t* c, const char* name) { return x11::internAtom(c, name); }

}  // namespace

std::shared_ptr<X11DesktopApplications> X11DesktopApplications::open(std::shared_ptr<DesktopApplications> entries,
                                                                     const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    // No screen has that index, so there is no root window to work with and the connection is
    // given up.
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    // From here the object owns the connection and closes it in its destructor.
    return std::shared_ptr<X11DesktopApplications>(new X11DesktopApplications(c, it.data->root, std::move(entries)));
}

X11DesktopApplications::X11DesktopApplications(xcb_connection_t* connection, xcb_window_t root,
                                               std::shared_ptr<DesktopApplications> entries)
    : connection_(connection), root_(root), entries_(std::move(entries)) {
    // Looked up once, since atoms last as long as the server. One that failed stays none, and
    // cardinals() then answers nothing for it.
    activeWindow_ = intern(connection_, "_NET_ACTIVE_WINDOW");
    clientList_ = intern(connection_, "_NET_CLIENT_LIST");
    clientListStacking_ = intern(connection_, "_NET_CLIENT_LIST_STACKING");
    wmPID_ = intern(connection_, "_NET_WM_PID");
    supported_ = intern(connection_, "_NET_SUPPORTED");
    supportingCheck_ = intern(connection_, "_NET_SUPPORTING_WM_CHECK");
}

X11DesktopApplications::~X11DesktopApplications() { xcb_disconnect(connection_); }

std::optional<std::vector<std::uint32_t>> X11DesktopApplications::cardinals(xcb_window_t window, xcb_atom_t property) const {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // Reads at most 4096 items of 32 bits, 16 KiB.
    auto cookie = xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 4096);
    Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

std::vector<xcb_window_t> X11DesktopApplications::windowsOf(int pid) const {
    std::lock_guard lock(mutex_);
    auto windows = cardinals(root_, clientListStacking_);
    // The fallback list is in the order windows were first mapped, so the reversed walk below puts
    // the newest first.
    if (!windows) windows = cardinals(root_, clientList_);
    std::vector<xcb_window_t> found;
    if (!windows || pid <= 0) return found;
    // The stacking list runs from bottom to top. For [A, B, C] where A and C belong to pid, the
    // result is [C, A]. Each window costs a round trip, and one without _NET_WM_PID is left out.
    for (auto it = windows->rbegin(); it != windows->rend(); ++it) {
        auto owner = cardinals(*it, wmPID_);
        if (owner && !owner->empty() && static_cast<int>((*owner)[0]) == pid) found.push_back(*it);
    }
    return found;
}

bool X11DesktopApplications::activate(int pid) {
    auto windows = windowsOf(pid);
    if (windows.empty()) return false;
    std::lock_guard lock(mutex_);
    if (activeWindow_ == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windows.front();
    event.type = activeWindow_;
    event.data.data32[0] = 2;  // the request comes from a pager: the window manager honours it
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_NONE;
    // Sent to the root with the substructure masks because the window manager listens there; the
    // target window is named inside the event.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // True says that the request went out, not that the window came forward.
    return xcb_flush(connection_) > 0;
}

bool X11DesktopApplications::canActivate() const {
    std::lock_guard lock(mutex_);
    if (activeWindow_ == XCB_ATOM_NONE) return false;
    // The check window names itself while its window manager lives; a stale one left on the
    // root by a manager that ended does not.
    auto check = cardinals(root_, supportingCheck_);
    if (!check || check->empty() || (*check)[0] == XCB_NONE) return false;
    auto self = cardinals((*check)[0], supportingCheck_);
    if (!self || self->empty() || (*self)[0] != (*check)[0]) return false;
    // A live manager may still not handle activation, so its list of supported atoms has to name
    // it.
    auto supported = cardinals(root_, supported_);
    return supported && std::find(supported->begin(), supported->end(), activeWindow_) != supported->end();
}

std::optional<int> X11DesktopApplications::frontmostPID() const {
    std::lock_guard lock(mutex_);
    auto active = cardinals(root_, activeWindow_);
    if (!active || active->empty() || (*active)[0] == XCB_NONE) return std::nullopt;
    auto owner = cardinals((*active)[0], wmPID_);
    if (!owner || owner->empty() || (*owner)[0] == 0) return std::nullopt;
    return static_cast<int>((*owner)[0]);
}

std::optional<ScreenRect> X11DesktopApplications::windowFrame(int pid) const {
    if (pid <= 0) return std::nullopt;
    std::optional<xcb_window_t> window;
    {
        // A scope of its own, so the lock is released before windowsOf() takes it.
        std::lock_guard lock(mutex_);
        auto active = cardinals(root_, activeWindow_);
        if (active && !active->empty() && (*active)[0] != XCB_NONE) {
            auto owner = cardinals((*active)[0], wmPID_);
            if (owner && !owner->empty() && static_cast<int>((*owner)[0]) == pid) window = (*active)[0];
        }
    }
    if (!window) {
        auto windows = windowsOf(pid);
        if (windows.empty()) return std::nullopt;
        window = windows.front();
    }
    std::lock_guard lock(mutex_);
    // Only the size is used from the geometry: its position is relative to the parent, often the
    // manager's frame. The place comes from translating the window's (0, 0) to the root. A frame
    // at (100, 50) with a 5 pixel border and a 30 pixel title gives (105, 80).
    Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, *window), nullptr));
    if (!geometry) return std::nullopt;
    Owned<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, *window, root_, 0, 0), nullptr));
    if (!place) return std::nullopt;
    return ScreenRect{.x = static_cast<double>(place->dst_x),
                      .y = static_cast<double>(place->dst_y),
                      .width = static_cast<double>(geometry->width),
                      .height = static_cast<double>(geometry->height)};
}

}  // namespace veviva::x11
