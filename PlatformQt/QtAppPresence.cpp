#include "PlatformQt/QtAppPresence.h"

#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veviva {

namespace {

constexpr std::uint32_t sourceApplication = 1;

}  // namespace

QtAppPresence::QtAppPresence() {
    if (qApp) qApp->installEventFilter(this);
}

QtAppPresence::~QtAppPresence() {
    if (qApp) qApp->removeEventFilter(this);
}

bool QtAppPresence::isAvailable() const { return x11::qtConnection() != nullptr; }

bool QtAppPresence::isGoverned(const QWidget* window) {
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    if (window->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    if (window->internalWinId() && QtPanelWindow::isPanelWindow(static_cast<std::uint32_t>(window->internalWinId())))
        return false;
    return true;
}

std::uint32_t QtAppPresence::atom(const char* name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    const std::uint32_t value = x11::internAtom(x11::qtConnection(), name);
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    return value;
}

void QtAppPresence::setPolicy(ActivationPolicy policy) {
    if (policy == policy_) return;
    policy_ = policy;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (isGoverned(window) && window->isVisible()) applyToShown(window);
}

void QtAppPresence::prepareBeforeShow(QWidget* window) {
    // The window manager reads the state when it takes the window on and drops it when the
    // window is withdrawn; Qt merges its own states into what is there.
    xcb_connection_t* c = x11::qtConnection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const std::uint32_t stateAtom = atom("_NET_WM_STATE"), skip = atom("_NET_WM_STATE_SKIP_TASKBAR");
    std::vector<std::uint32_t> states;
    x11::Reply<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, stateAtom, XCB_ATOM_ATOM, 0, 1024), nullptr)};
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        states.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
    }
    states.erase(std::remove(states.begin(), states.end(), skip), states.end());
    if (skips()) states.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, stateAtom, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_flush(c);
}

void QtAppPresence::applyToShown(QWidget* window) {
    xcb_connection_t* c = x11::qtConnection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    x11::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)};
    if (!tree) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom("_NET_WM_STATE");
    event.data.data32[0] = skips() ? x11::netWmStateAdd : x11::netWmStateRemove;
    event.data.data32[1] = atom("_NET_WM_STATE_SKIP_TASKBAR");
    event.data.data32[2] = 0;
    event.data.data32[3] = sourceApplication;
    xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool QtAppPresence::eventFilter(QObject* watched, QEvent* event) {
    // Sent before the window is mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        if (isGoverned(window)) prepareBeforeShow(window);
    }
    return false;
}

}  // namespace veviva
