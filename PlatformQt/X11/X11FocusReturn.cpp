/*
 * Moves the X input focus back to another program's window, over Qt's own connection. note()
 * records that window before one of ours takes the focus; handBack() runs from a caller or when Qt
 * reports that no window of ours has the focus, and checks the server's present state before it
 * acts. The remembered window and the count are shared by the whole process, without a lock.
 */
#include "PlatformQt/X11/X11FocusReturn.h"

#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"
#include "PlatformQt/X11/X11PanelWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <cstdlib>

namespace veviva::x11::focusreturn {

namespace {

// A window id, 0 until one is noted. It is not cleared after a hand-back; a later note()
// overwrites it.
std::uint32_t remembered = 0;
std::uint64_t taken = 0;

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

bool ours(std::uint32_t window) {
    if (X11PanelWindow::isPanelWindow(window)) return true;
    // handle() is tested first, because winId() would create a native window for a QWindow that
    // has none yet.
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && static_cast<std::uint32_t>(w->winId()) == window) return true;
    return false;
}

struct NetAtoms {
    xcb_atom_t supported = XCB_ATOM_NONE, active = XCB_ATOM_NONE;
};

// Asked once per application rather than twice a card: an atom lasts as long as the server.
const NetAtoms& netAtoms(xcb_connection_t* c) {
    static QPointer<QGuiApplication> askedFor;
    static NetAtoms atoms;
    // Comparing addresses alone would miss a new application at the old address; the QPointer is
    // null by then.
    if (!askedFor || askedFor.data() != qGuiApp) {
        atoms = {internAtom(c, "_NET_SUPPORTED"), internAtom(c, "_NET_ACTIVE_WINDOW")};
        askedFor = qGuiApp;
    }
    return atoms;
}

// A window manager that names the active window gives the keyboard back itself.
bool managed(xcb_connection_t* c) {
    const auto [supported, active] = netAtoms(c);
    Reply<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, rootOf(c), supported, XCB_ATOM_ATOM, 0, 4096), nullptr)};
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    for (int i = 0, n = xcb_get_property_value_length(reply.get()) / 4; i < n; ++i)
        if (atoms[i] == active) return true;
    return false;
}

std::uint32_t focusNow(xcb_connection_t* c) {
    Reply<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
    return focus ? focus->focus : XCB_WINDOW_NONE;
}

bool nowhere(xcb_connection_t* c, std::uint32_t focus) {
    return focus == XCB_WINDOW_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == rootOf(c);
}

bool mapped(xcb_connection_t* c, std::uint32_t window) {
    // Gone since is no error of ours: the answer comes here, not to Qt's event queue.
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error)};
    std::free(error);
    // The server refuses the focus to a window that is not viewable, one with an unmapped parent
    // included.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Once: when none of our windows has the keyboard any more, it goes back.
void followOurFocus() {
    static bool following = false;
    if (following || !qGuiApp) return;
    following = true;
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [](QWindow* focus) {
        if (!focus) handBack();
    });
}

}  // namespace

std::uint32_t otherProgramsFocus() {
    xcb_connection_t* c = qtConnection();
    if (!c) return 0;
    const std::uint32_t focus = focusNow(c);
    return nowhere(c, focus) || ours(focus) ? 0 : focus;
}

void note() {
    // Counted before the early return, so takings() moves under a window manager too.
    ++taken;
    xcb_connection_t* c = qtConnection();
    if (!c || managed(c)) return;
    followOurFocus();
    // When the focus is on one of ours or nowhere, the older note stays: a panel opened from
    // another panel still leads back to the window noted first.
    if (const std::uint32_t other = otherProgramsFocus()) remembered = other;
}

std::uint64_t takings() { return taken; }

void handBack(std::uint32_t lettingGo) {
    xcb_connection_t* c = qtConnection();
    if (!c || !remembered || managed(c)) return;
    const std::uint32_t focus = focusNow(c);
    // The focus is left alone when it has gone to some other window; with lettingGo 0 it has to be
    // nowhere.
    if (!nowhere(c, focus) && !(lettingGo && focus == lettingGo)) return;
    if (!mapped(c, remembered)) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, remembered, XCB_CURRENT_TIME);
    xcb_flush(c);
}

}  // namespace veviva::x11::focusreturn
