#include "PlatformQt/X11/X11PanelWindow.h"

#include "Platform/Log.h"
#include "PlatformQt/X11/MovingWindowPointer.h"
#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"
#include "PlatformQt/X11/X11FocusReturn.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

namespace veviva::x11 {

namespace {

std::set<std::uint32_t>& panelWindows() {
    static std::set<std::uint32_t> windows;
    return windows;
}

constexpr std::uint32_t allDesktops = 0xFFFFFFFFu;
constexpr std::uint32_t sourcePager = 2;

}  // namespace

X11PanelWindow::X11PanelWindow(QWidget* window, const Published<bool>& keyState, std::function<QPoint()> place)
    : window_(window), keyState_(keyState) {
    registeredID_ = windowID();
    if (registeredID_) panelWindows().insert(registeredID_);
    if (!x11()) return;
    watchActiveWindow();
    watchOurWindows();
    watchPanelWindow();
    movingPointer_ = std::make_unique<MovingWindowPointer>(window, std::move(place));
    focusConnection_ = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, window,
                                        [this](QWindow* focus) { stackUnderOurDialog(focus); });
}

X11PanelWindow::~X11PanelWindow() { close(); }

void X11PanelWindow::close() {
    panelWindows().erase(std::exchange(registeredID_, 0));
    QObject::disconnect(focusConnection_);
    QObject::disconnect(dialogConnection_);
    window_ = nullptr;
}

void X11PanelWindow::stackUnderOurDialog(QWindow* focus) {
    // Unmanaged, the panel is above every managed window, our own alerts included: while one of
    // our dialogs has the keyboard the panel goes just under it, and back on top afterwards.
    xcb_connection_t* c = x11();
    if (!c || !window_ || !window_->isVisible() || (focus && focus == window_->windowHandle())) return;
    const bool dialog = focus && !(focus->flags() & Qt::X11BypassWindowManagerHint) &&
                        (focus->modality() != Qt::NonModal || focus->type() == Qt::Dialog);
    if (!dialog) {
        backOnTop();
        return;
    }
    // The dialog's frame: its ancestor among the root's children.
    xcb_window_t top = static_cast<xcb_window_t>(focus->winId());
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr)};
        if (!tree) return;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
        top = tree->parent;
    }
    const std::uint32_t values[] = {top, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, windowID(), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
    underDialog_ = true;
    // A dialog that closes may hand the keyboard to another program without our focus changing
    // first; the window manager raises that one, and the panel must not stay under it.
    QObject::disconnect(dialogConnection_);
    dialogConnection_ = QObject::connect(focus, &QWindow::visibleChanged, window_.data(), [this](bool visible) {
        if (!visible) backOnTop();
    });
}

void X11PanelWindow::backOnTop() {
    QObject::disconnect(dialogConnection_);
    if (underDialog_ && window_) window_->raise();
    underDialog_ = false;
}

void X11PanelWindow::watchOurWindows() {
    if (!watcher_) return;
    watcher_->selectEvents(watcher_->root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    stackWatch_ = watcher_->addEventHandler([this](const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        const xcb_window_t root = watcher_->root();
        if (type == XCB_MAP_NOTIFY) {
            const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            if (map.event == root && !map.override_redirect) aboveOurWindow(map.window);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (configure.event == root && !configure.override_redirect) aboveOurWindow(configure.window);
        }
    });
}

void X11PanelWindow::aboveOurWindow(std::uint32_t window) {
    // Only our own plain windows: other programs' stay as they are, and our dialogs have the
    // panel under them while they have the keyboard. With a window manager the root's children
    // are its frames, never our windows, and nothing happens here.
    if (!window_ || !window_->isVisible() || underDialog_ || isPanelWindow(window)) return;
    const auto windows = QGuiApplication::topLevelWindows();
    const auto ours = std::find_if(windows.begin(), windows.end(), [window](QWindow* w) {
        return w->handle() && static_cast<std::uint32_t>(w->winId()) == window;
    });
    if (ours == windows.end() || (*ours)->type() == Qt::Dialog || (*ours)->modality() != Qt::NonModal) return;
    xcb_connection_t* c = watcher_->raw();
    const std::uint32_t panel = windowID();
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, watcher_->root()), nullptr)};
    watcher_->scheduleQueuedDispatch();
    if (!tree || !panel) return;
    // The root's children from the bottom up.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const auto end = children + xcb_query_tree_children_length(tree.get());
    const auto panelAt = std::find(children, end, panel), windowAt = std::find(children, end, window);
    if (panelAt == end || windowAt == end || panelAt > windowAt) return;
    const std::uint32_t values[] = {window, XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, panel, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
}

void X11PanelWindow::watchActiveWindow() {
    watcher_ = Connection::open();
    if (!watcher_) return;
    const xcb_atom_t active = watcher_->atom("_NET_ACTIVE_WINDOW");
    watcher_->selectEvents(watcher_->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    auto note = [this, active] {
        const auto value = watcher_->cardinal(watcher_->root(), active, XCB_ATOM_WINDOW);
        currentActive_ = value.value_or(0);
        if (value && *value && !isPanelWindow(*value)) lastOtherActive_ = *value;
        watcher_->scheduleQueuedDispatch();
    };
    activeWatch_ = watcher_->addEventHandler([note, active](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        if (reinterpret_cast<const xcb_property_notify_event_t&>(event).atom == active) note();
    });
    note();
}

xcb_connection_t* X11PanelWindow::x11() const { return qtConnection(); }

bool X11PanelWindow::onX11() const { return x11() != nullptr; }

void X11PanelWindow::nativeWindowMade() {
    // A compositor came or went: the same panel under a new window id, whose states the
    // window manager reads when it maps.
    panelWindows().erase(registeredID_);
    registeredID_ = windowID();
    if (registeredID_) panelWindows().insert(registeredID_);
    withdrawing_ = false;
    managedForKeyboard_ = false;
    watchPanelWindow();
    prepareBeforeMap();
}

std::uint32_t X11PanelWindow::windowID() const {
    if (!window_ || !x11()) return 0;
    return static_cast<std::uint32_t>(window_->winId());
}

bool X11PanelWindow::isPanelWindow(std::uint32_t window) { return panelWindows().count(window) > 0; }

std::uint32_t X11PanelWindow::atom(const char* name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    xcb_connection_t* c = x11();
    if (!c) return XCB_ATOM_NONE;
    const std::uint32_t value = internAtom(c, name);
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    return value;
}

std::uint32_t X11PanelWindow::root() {
    if (root_) return root_;
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return 0;
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)};
    if (tree) root_ = tree->root;
    return root_;
}

void X11PanelWindow::sendToRoot(std::uint32_t messageType, std::uint32_t window, const std::uint32_t (&data)[5]) {
    xcb_connection_t* c = x11();
    if (!c || !root()) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = messageType;
    for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
    xcb_send_event(c, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool X11PanelWindow::windowManagerSupports(const char* atomName) {
    xcb_connection_t* c = x11();
    if (!c || !root()) return false;
    const std::uint32_t wanted = atom(atomName);
    Reply<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, root(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr)};
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == wanted) return true;
    return false;
}

void X11PanelWindow::prepareBeforeMap() {
    // Read by the window manager when it takes the window on (and dropped when the window
    // is withdrawn, so written before every show). Qt keeps states it does not manage.
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    remaps_ = 0;
    const std::uint32_t states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"),
                                    atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
}

Qt::WindowFlags X11PanelWindow::unmanagedWindowFlags() {
    // Unmanaged (override-redirect): no window manager or Wayland compositor moves it, frames it
    // or tiles it; it stays exactly where it asks, above the managed windows.
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
           Qt::X11BypassWindowManagerHint;
}

bool X11PanelWindow::isUnmanaged() const {
    return window_ && window_->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

void X11PanelWindow::announceAfterMap() {
    // The same states asked of the window manager for the mapped window (an unmanaged one has
    // no window manager to ask).
    const std::uint32_t id = windowID();
    if (!id || isUnmanaged()) return;
    const std::uint32_t state = atom("_NET_WM_STATE");
    sendToRoot(state, id, {netWmStateAdd, atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE"), 1, 0});
    sendToRoot(state, id, {netWmStateAdd, atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"), 1, 0});
    sendToRoot(atom("_NET_WM_DESKTOP"), id, {allDesktops, 1, 0, 0, 0});
}

std::uint32_t X11PanelWindow::activeWindow() {
    // Watched: known without asking, so a press on the panel waits for no reply.
    if (watcher_) return currentActive_;
    xcb_connection_t* c = x11();
    if (!c || !root()) return 0;
    Reply<xcb_get_property_reply_t> active{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr)};
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(active.get()));
    return 0;
}

bool X11PanelWindow::underWayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

void X11PanelWindow::notePreviousActive() {
    if (keyState_.current()) return;
    focusreturn::note();
    takingsAtNote_ = focusreturn::takings();
    const std::uint32_t current = activeWindow();
    if (current && !isPanelWindow(current)) previousActive_ = current;
    else if (underWayland()) previousActive_ = 0;  // a Wayland window, or none: X names none of them
    else if (lastOtherActive_) previousActive_ = lastOtherActive_;
}

bool X11PanelWindow::makeKey() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return false;
    focusreturn::note();
    takingsAtNote_ = focusreturn::takings();
    const std::uint32_t current = activeWindow();
    if (current && !isPanelWindow(current)) previousActive_ = current;
    else if (!previousActive_ && !underWayland())
        previousActive_ = lastOtherActive_;  // the window manager gave the panel the click's focus already
    if (!isUnmanaged() && windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // As a pager: window managers honour these without focus-stealing checks.
        sendToRoot(atom("_NET_ACTIVE_WINDOW"), id, {sourcePager, XCB_CURRENT_TIME, current, 0, 0});
    } else {
        takeFocusDirectly();
    }
    return true;
}

bool X11PanelWindow::knowsKeyboardOwner() {
    if (underWayland()) return false;
    const std::uint32_t current = activeWindow();
    return (current && !isPanelWindow(current)) || previousActive_ || lastOtherActive_;
}

void X11PanelWindow::takeFocusDirectly() {
    // No window manager hands the keyboard to an unmanaged window: it takes it itself.
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

void X11PanelWindow::resignKey() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    const std::uint32_t previous = std::exchange(previousActive_, 0);
    if (!c || !id) return;
    // A panel of ours opened from the island took the keyboard since (its request may still be on
    // its way to the window manager): it keeps it, and gives it back itself when it closes.
    if (previous && focusreturn::takings() != takingsAtNote_) return;
    if (!previous) {
        handBackToCompositor();
        focusreturn::handBack(id);
        return;
    }
    // Only to a window the window manager still lists.
    Reply<xcb_get_property_reply_t> clients{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1u << 16), nullptr)};
    bool listed = false;
    if (clients && clients->format == 32) {
        const auto* list = static_cast<const std::uint32_t*>(xcb_get_property_value(clients.get()));
        for (int i = 0, n = xcb_get_property_value_length(clients.get()) / 4; i < n; ++i)
            if (list[i] == previous) listed = true;
    }
    if (listed && windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // The window manager may still count that window as active while the unmanaged panel
        // held the keyboard: the focus goes back directly as well.
        if (isUnmanaged()) xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, previous, XCB_CURRENT_TIME);
        sendToRoot(atom("_NET_ACTIVE_WINDOW"), previous, {sourcePager, XCB_CURRENT_TIME, id, 0, 0});
    } else if (!windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, previous, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
}

void X11PanelWindow::setManagedForKeyboard(bool managed) {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id || managed == managedForKeyboard_) return;
    managedForKeyboard_ = managed;
    remaps_ = 0;
    if (!managed) {
        withdraw();
        return;
    }
    // The override-redirect flag counts when the window maps: unmapped, changed, mapped again.
    // A withdrawal still waiting is overtaken: the window manager takes the window on anew.
    withdrawing_ = false;
    xcb_unmap_window(c, id);
    const std::uint32_t overrideRedirect = 0;
    xcb_change_window_attributes(c, id, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    const std::uint32_t states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"),
                                    atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    // Qt makes a tool window transient for the program's group; KWin minimises such a window with
    // the group's main window (the welcome window minimised) and hides it while another program
    // is active. Its own main window, the panel stays shown.
    xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_map_window(c, id);
    xcb_flush(c);
}

void X11PanelWindow::withdraw() {
    // Mapped again at once, the window would still sit in the window manager's frame: KWin lets
    // go of it afterwards, unmapping it as it does (the island gone while the program shows it).
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    withdrawing_ = true;
    xcb_unmap_window(c, id);
    xcb_unmap_notify_event_t event{};
    event.response_type = XCB_UNMAP_NOTIFY;
    event.event = root();
    event.window = id;
    event.from_configure = 0;
    xcb_send_event(c, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    if (windowManagerLetGo()) {
        finishWithdrawing();
        return;
    }
    // A window manager that never answers: the panel does not wait for it forever.
    const int withdrawal = ++withdrawals_;
    QTimer::singleShot(withdrawLimitMs, &context_, [this, withdrawal] {
        if (!withdrawing_ || withdrawal != withdrawals_) return;
        Log::notice("island", "the window manager did not let go of the island's window in time");
        finishWithdrawing();
    });
}

bool X11PanelWindow::windowManagerLetGo() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return true;
    const auto treeCookie = xcb_query_tree(c, id);
    const auto stateCookie = xcb_get_property(c, 0, id, atom("WM_STATE"), XCB_ATOM_ANY, 0, 1);
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, treeCookie, nullptr)};
    Reply<xcb_get_property_reply_t> state{xcb_get_property_reply(c, stateCookie, nullptr)};
    return tree && tree->parent == tree->root && (!state || state->type == XCB_ATOM_NONE);
}

void X11PanelWindow::finishWithdrawing() {
    withdrawing_ = false;
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    const std::uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(c, id, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    if (window_ && window_->isVisible()) xcb_map_window(c, id);
    xcb_flush(c);
}

void X11PanelWindow::watchPanelWindow() {
    const std::uint32_t id = windowID();
    if (!watcher_ || !id || id == watchedPanel_) return;
    if (!watchedPanel_)
        panelWatch_ = watcher_->addEventHandler(
            [this](const xcb_generic_event_t& event) { panelWindowEvent(event.response_type & 0x7f, &event); });
    watchedPanel_ = id;
    watcher_->selectEvents(id, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
}

void X11PanelWindow::panelWindowEvent(std::uint8_t type, const void* event) {
    const std::uint32_t id = windowID();
    if (!id) return;
    switch (type) {
    case XCB_PROPERTY_NOTIFY: {
        const auto& property = *static_cast<const xcb_property_notify_event_t*>(event);
        if (withdrawing_ && property.window == id && property.atom == watcher_->atom("WM_STATE") &&
            property.state == XCB_PROPERTY_DELETE && windowManagerLetGo())
            finishWithdrawing();
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto& reparent = *static_cast<const xcb_reparent_notify_event_t*>(event);
        if (withdrawing_ && reparent.window == id && reparent.parent == watcher_->root() && windowManagerLetGo())
            finishWithdrawing();
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& unmap = *static_cast<const xcb_unmap_notify_event_t*>(event);
        if (unmap.window != id || unmap.event != id) break;
        // Looked at once the events queued with it are handled (an unmap and map in one go).
        QTimer::singleShot(0, &context_, [this] { checkStillMapped(); });
        break;
    }
    default: break;
    }
}

void X11PanelWindow::checkStillMapped() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id || !window_ || !window_->isVisible() || withdrawing_ || managedForKeyboard_) return;
    Reply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)};
    if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_UNMAPPED) return;
    if (remaps_ >= maxRemaps) {
        if (remaps_++ == maxRemaps) Log::notice("island", "the island's window keeps being unmapped: left as it is");
        return;
    }
    ++remaps_;
    Log::notice("island", "the island's window was unmapped while shown: mapped again");
    xcb_map_window(c, id);
    xcb_flush(c);
}

void X11PanelWindow::handBackToCompositor() {
    // Under Xwayland the window the keyboard goes back to may be a Wayland one, which X cannot
    // name, and the compositor (mutter) moves the keyboard off an X window only when that
    // window unmaps: the panel unmaps and maps again in one go.
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!c || !id || !wayland || !*wayland || !isUnmanaged()) return;
    Reply<xcb_get_input_focus_reply_t> focus{xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
    if (!focus || focus->focus != id) return;
    xcb_unmap_window(c, id);
    xcb_map_window(c, id);
    xcb_flush(c);
}

}  // namespace veviva::x11
