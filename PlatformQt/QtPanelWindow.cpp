#include "PlatformQt/QtPanelWindow.h"

#include "PlatformQt/X11/MovingWindowPointer.h"
#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace veviva {

namespace {

std::set<std::uint32_t>& panelWindows() {
    static std::set<std::uint32_t> windows;
    return windows;
}

constexpr std::uint32_t allDesktops = 0xFFFFFFFFu;
constexpr std::uint32_t sourcePager = 2;

}  // namespace

class QtPanelWindow::Widget final : public QWidget {
public:
    explicit Widget(QtPanelWindow* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::Enter:
            // Whatever has the keyboard before a click here is where it goes back to.
            if (owner_) owner_->notePreviousActive();
            if (owner_) owner_->pointerInside_ = true;
            if (owner_ && owner_->crossing_) owner_->crossing_();
            break;
        case QEvent::Leave:
            if (owner_) owner_->pointerLeft();
            if (owner_ && owner_->crossing_) owner_->crossing_();
            break;
        case QEvent::Move:
            if (owner_) owner_->placementChanged();
            break;
        default: break;
        }
        return QWidget::event(e);
    }

    // The panel's native window: a left press on an unmanaged panel gives it the keyboard, as
    // the window manager does for a managed window (a right press opens a menu, which takes the
    // keyboard itself).
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
            owner_ && owner_->isUnmanaged() && !owner_->keyState_.current() &&
            owner_->pressTakesKeyboard(static_cast<QMouseEvent*>(e)->position().toPoint()))
            owner_->makeKey();
        return QWidget::eventFilter(watched, e);
    }

private:
    QtPanelWindow* owner_;
};

QtPanelWindow::QtPanelWindow(const QString& title) {
    panel_ = new Widget(this);
    widget_ = panel_;
    panel_->setWindowFlags(unmanagedWindowFlags());
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_X11DoNotAcceptFocus, false);
    panel_->setWindowTitle(title);
    shape_ = std::make_unique<X11WindowShape>(panel_);  // picks the surface before the native window exists
    panel_->winId();  // the native window exists from here on
    canvas_ = new QWidget(panel_);
    // Under Xwayland the compositor takes every click on the window's rectangle, whatever its
    // input shape: the window is cut down to the part that takes clicks instead.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    fitsInput_ = wayland && *wayland && x11();
    shape_->onNativeWindowMade = [this] { nativeWindowMade(); };
    registeredID_ = windowID();
    if (registeredID_) panelWindows().insert(registeredID_);
    followActivation();
    applyInputShape();
    if (x11()) watchActiveWindow();
    if (x11())
        movingPointer_ = std::make_unique<x11::MovingWindowPointer>(panel_, [this] { return windowPlace(); });
    if (x11())
        focusConnection_ = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, panel_,
                                            [this](QWindow* focus) { stackUnderOurDialog(focus); });
}

void QtPanelWindow::stackUnderOurDialog(QWindow* focus) {
    // Unmanaged, the panel is above every managed window, our own alerts included: while one of
    // our dialogs has the keyboard the panel goes just under it, and back on top afterwards.
    xcb_connection_t* c = x11();
    if (!c || !widget_ || !widget_->isVisible() || (focus && focus == widget_->windowHandle())) return;
    const bool dialog = focus && !(focus->flags() & Qt::X11BypassWindowManagerHint) &&
                        (focus->modality() != Qt::NonModal || focus->type() == Qt::Dialog);
    if (!dialog) {
        backOnTop();
        return;
    }
    // The dialog's frame: its ancestor among the root's children.
    xcb_window_t top = static_cast<xcb_window_t>(focus->winId());
    for (;;) {
        x11::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr)};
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
    dialogConnection_ = QObject::connect(focus, &QWindow::visibleChanged, panel_, [this](bool visible) {
        if (!visible) backOnTop();
    });
}

void QtPanelWindow::backOnTop() {
    QObject::disconnect(dialogConnection_);
    if (underDialog_ && widget_) widget_->raise();
    underDialog_ = false;
}

QtPanelWindow::~QtPanelWindow() { close(); }

void QtPanelWindow::watchActiveWindow() {
    watcher_ = x11::Connection::open();
    if (!watcher_) return;
    const xcb_atom_t active = watcher_->atom("_NET_ACTIVE_WINDOW");
    watcher_->selectEvents(watcher_->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    auto note = [this, active] {
        const auto value = watcher_->cardinal(watcher_->root(), active, XCB_ATOM_WINDOW);
        if (value && *value && !isPanelWindow(*value)) lastOtherActive_ = *value;
        watcher_->scheduleQueuedDispatch();
    };
    activeWatch_ = watcher_->addEventHandler([note, active](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return;
        if (reinterpret_cast<const xcb_property_notify_event_t&>(event).atom == active) note();
    });
    note();
}

xcb_connection_t* QtPanelWindow::x11() const { return x11::qtConnection(); }

void QtPanelWindow::followActivation() {
    QObject::disconnect(activeConnection_);
    if (QWindow* window = panel_->windowHandle()) {
        window->installEventFilter(panel_);
        activeConnection_ = QObject::connect(window, &QWindow::activeChanged, panel_, [this] {
            if (widget_ && widget_->windowHandle()) keyState_.set(widget_->windowHandle()->isActive());
        });
    }
}

void QtPanelWindow::nativeWindowMade() {
    // A compositor came or went: the same panel under a new window id and QWindow, whose
    // states the window manager reads when it maps.
    panelWindows().erase(registeredID_);
    registeredID_ = windowID();
    if (registeredID_) panelWindows().insert(registeredID_);
    followActivation();
    prepareBeforeMap();
}

std::uint32_t QtPanelWindow::windowID() const {
    if (!widget_ || !x11()) return 0;
    return static_cast<std::uint32_t>(widget_->winId());
}

bool QtPanelWindow::isPanelWindow(std::uint32_t window) { return panelWindows().count(window) > 0; }

std::uint32_t QtPanelWindow::atom(const char* name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    xcb_connection_t* c = x11();
    if (!c) return XCB_ATOM_NONE;
    const std::uint32_t value = x11::internAtom(c, name);
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    return value;
}

std::uint32_t QtPanelWindow::root() {
    if (root_) return root_;
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return 0;
    x11::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)};
    if (tree) root_ = tree->root;
    return root_;
}

void QtPanelWindow::sendToRoot(std::uint32_t messageType, std::uint32_t window, const std::uint32_t (&data)[5]) {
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

bool QtPanelWindow::windowManagerSupports(const char* atomName) {
    xcb_connection_t* c = x11();
    if (!c || !root()) return false;
    const std::uint32_t wanted = atom(atomName);
    x11::Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(), atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr)};
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == wanted) return true;
    return false;
}

void QtPanelWindow::prepareBeforeMap() {
    // Read by the window manager when it takes the window on (and dropped when the window
    // is withdrawn, so written before every show). Qt keeps states it does not manage.
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    const std::uint32_t states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_STICKY"),
                                    atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_flush(c);
}

Qt::WindowFlags QtPanelWindow::unmanagedWindowFlags() {
    // Unmanaged (override-redirect): no window manager or Wayland compositor moves it, frames it
    // or tiles it; it stays exactly where it asks, above the managed windows.
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
           Qt::X11BypassWindowManagerHint;
}

bool QtPanelWindow::isUnmanaged() const {
    return widget_ && widget_->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

void QtPanelWindow::announceAfterMap() {
    // The same states asked of the window manager for the mapped window (an unmanaged one has
    // no window manager to ask).
    const std::uint32_t id = windowID();
    if (!id || isUnmanaged()) return;
    const std::uint32_t state = atom("_NET_WM_STATE");
    sendToRoot(state, id, {x11::netWmStateAdd, atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE"), 1, 0});
    sendToRoot(state, id, {x11::netWmStateAdd, atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"), 1, 0});
    sendToRoot(atom("_NET_WM_DESKTOP"), id, {allDesktops, 1, 0, 0, 0});
}

void QtPanelWindow::setFrame(const desktop::Rect& frame) {
    if (!widget_) return;
    frame_ = frame;
    placementRetries_ = 0;
    placeWindow();
    // The shapes are in the window's own coordinates: a new size keeps them, a compositor
    // that came or went since is taken into account.
    if (shape_) shape_->apply();
}

void QtPanelWindow::setFitsWindowToInput(bool fits) {
    fitsInput_ = fits;
    placeWindow();
    applyInputShape();
    applyBoundingShape();
}

QRect QtPanelWindow::windowPart() const {
    const QRect whole(0, 0, static_cast<int>(std::lround(frame_.width)), static_cast<int>(std::lround(frame_.height)));
    if (!fitsInput_ || input_.mode == desktop::PanelInput::Mode::whole) return whole;
    const auto bounding = [&](const desktop::Region& region) {
        const desktop::Rect b = region.bounds();
        return QRect(QPoint(static_cast<int>(std::floor(b.x)), static_cast<int>(std::floor(b.y))),
                     QPoint(static_cast<int>(std::ceil(b.x + b.width)) - 1, static_cast<int>(std::ceil(b.y + b.height)) - 1));
    };
    QRect part;
    if (input_.mode == desktop::PanelInput::Mode::region && !input_.region.isEmpty())
        part = bounding(input_.region) & whole;
    else if (input_.mode == desktop::PanelInput::Mode::none && visibleRegion_ && !visibleRegion_->isEmpty())
        part = bounding(*visibleRegion_) & whole;  // drawn but taking no click: shown all the same
    // A window needs a pixel: the top left corner, where the island meets the screen's edge.
    if (part.isEmpty()) part = QRect(0, 0, 1, 1);
    // Under the pointer the window only grows: a window that moves between a press and its
    // release (the hover changes what the island draws) would send them to the wrong place.
    if (pointerInside_ && !placedPart_.isEmpty()) part |= placedPart_ & whole;
    return part;
}

void QtPanelWindow::pointerLeft() {
    pointerInside_ = false;
    refitWindow();
}

void QtPanelWindow::placeWindow() {
    if (!widget_ || !canvas_) return;
    const QRect part = windowPart();
    // Known before the window moves: the move's own event asks where the window belongs.
    windowOffset_ = part.topLeft();
    placedPart_ = part;
    const QRect rect(windowPlace(), part.size());
    const QRect canvas(-part.topLeft(), QSize(static_cast<int>(std::lround(frame_.width)),
                                             static_cast<int>(std::lround(frame_.height))));
    if (canvas_->geometry() != canvas) canvas_->setGeometry(canvas);
    if (widget_->geometry() != rect) widget_->setGeometry(rect);
}

QPoint QtPanelWindow::windowPlace() const {
    return QPoint(static_cast<int>(std::lround(frame_.x)), static_cast<int>(std::lround(frame_.y))) + windowOffset_;
}

std::optional<desktop::Region> QtPanelWindow::inWindow(std::optional<desktop::Region> region) const {
    if (!region || windowOffset_.isNull()) return region;
    const double dx = windowOffset_.x(), dy = windowOffset_.y();
    for (auto& r : region->rects) r = {r.x - dx, r.y - dy, r.width, r.height};
    for (auto& polygon : region->polygons)
        for (auto& point : polygon) point = {point.x - dx, point.y - dy};
    return region;
}

void QtPanelWindow::placementChanged() {
    // A window manager may push a window that touches the top edge below a desktop bar;
    // the panel goes back to its place (a few times at most, never a tug of war).
    if (!widget_ || !widget_->isVisible()) return;
    const QPoint wanted = windowPlace();
    if (widget_->pos() == wanted || placementRetries_ >= 3) return;
    ++placementRetries_;
    widget_->move(wanted);
}

void QtPanelWindow::show() {
    if (!widget_) return;
    if (!widget_->isVisible()) {
        prepareBeforeMap();
        placementRetries_ = 0;
        widget_->show();
        announceAfterMap();
        if (shape_) shape_->apply();
    }
    widget_->raise();
}

void QtPanelWindow::hide() {
    if (!widget_) return;
    if (keyState_.current()) resignKey();
    widget_->hide();
}

bool QtPanelWindow::isVisible() const { return widget_ && widget_->isVisible(); }

void QtPanelWindow::setInput(const desktop::PanelInput& input) {
    if (input == input_) return;
    input_ = input;
    refitWindow();
    applyInputShape();
}

void QtPanelWindow::setVisibleRegion(std::optional<desktop::Region> region) {
    if (region == visibleRegion_) return;
    visibleRegion_ = std::move(region);
    if (fitsInput_ && input_.mode == desktop::PanelInput::Mode::none) refitWindow();
    applyBoundingShape();
}

void QtPanelWindow::refitWindow() {
    if (!fitsInput_) return;
    const QPoint before = windowOffset_;
    placeWindow();
    // Moved within the panel: the drawn shape is in the window's coordinates.
    if (windowOffset_ != before) applyBoundingShape();
}

void QtPanelWindow::applyInputShape() {
    if (!shape_) return;
    switch (input_.mode) {
    case desktop::PanelInput::Mode::whole: shape_->setInputRegion(std::nullopt); break;
    case desktop::PanelInput::Mode::none: shape_->setInputRegion(desktop::Region{}); break;
    case desktop::PanelInput::Mode::region: shape_->setInputRegion(inWindow(input_.region)); break;
    }
}

bool QtPanelWindow::compositorRunning() { return shape_ && shape_->compositorRunning(); }

void QtPanelWindow::setFilledArea(std::function<bool(const QRect&)> filled) {
    if (!shape_) return;
    if (!filled) {
        shape_->setFilledArea(nullptr);
        return;
    }
    shape_->setFilledArea([this, filled = std::move(filled)](const QRect& area) {
        return canvas_ && filled(QRect(canvas_->mapFrom(panel_, area.topLeft()), area.size()));
    });
}

void QtPanelWindow::applyBoundingShape() {
    if (shape_) shape_->setVisibleRegion(inWindow(visibleRegion_));
}

std::uint32_t QtPanelWindow::activeWindow() {
    xcb_connection_t* c = x11();
    if (!c || !root()) return 0;
    x11::Reply<xcb_get_property_reply_t> active{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr)};
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(active.get()));
    return 0;
}

void QtPanelWindow::notePreviousActive() {
    if (keyState_.current()) return;
    const std::uint32_t current = activeWindow();
    if (current && !isPanelWindow(current))
        previousActive_ = current;
    else if (lastOtherActive_)
        previousActive_ = lastOtherActive_;
}

void QtPanelWindow::makeKey() {
    if (!widget_ || !widget_->isVisible()) return;
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) {
        widget_->activateWindow();
        return;
    }
    const std::uint32_t current = activeWindow();
    if (current && !isPanelWindow(current))
        previousActive_ = current;
    else if (!previousActive_)
        previousActive_ = lastOtherActive_;  // the window manager gave the panel the click's focus already
    if (!isUnmanaged() && windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // As a pager: window managers honour these without focus-stealing checks.
        sendToRoot(atom("_NET_ACTIVE_WINDOW"), id, {sourcePager, XCB_CURRENT_TIME, current, 0, 0});
    } else {
        takeFocusDirectly();
    }
}

bool QtPanelWindow::pressTakesKeyboard(QPoint at) {
    const std::uint32_t current = activeWindow();
    if ((current && !isPanelWindow(current)) || previousActive_ || lastOtherActive_) return true;
    // No X window has the keyboard (under Wayland the user's terminal may, and X cannot name it
    // to hand it back): a press takes it only where the panel types, so a click on a button
    // leaves the keyboard where it was.
    for (QWidget* pressed = widget_ ? widget_->childAt(at) : nullptr; pressed && pressed != widget_;
         pressed = pressed->parentWidget())
        if (pressed->testAttribute(Qt::WA_InputMethodEnabled)) return true;
    return false;
}

void QtPanelWindow::takeFocusDirectly() {
    // No window manager hands the keyboard to an unmanaged window: it takes it itself.
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

void QtPanelWindow::resignKey() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    const std::uint32_t previous = std::exchange(previousActive_, 0);
    if (!c || !id || !previous) return;
    // Only to a window the window manager still lists.
    x11::Reply<xcb_get_property_reply_t> clients{xcb_get_property_reply(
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

void QtPanelWindow::setCursorShape(desktop::CursorShape shape) {
    cursor_ = shape;
    if (!widget_) return;
    switch (shape) {
    case desktop::CursorShape::arrow: widget_->unsetCursor(); break;
    case desktop::CursorShape::pointingHand: widget_->setCursor(Qt::PointingHandCursor); break;
    case desktop::CursorShape::iBeam: widget_->setCursor(Qt::IBeamCursor); break;
    }
}

void QtPanelWindow::close() {
    if (!widget_) return;
    panelWindows().erase(registeredID_);
    if (shape_) shape_->onNativeWindowMade = nullptr;
    QObject::disconnect(activeConnection_);
    QObject::disconnect(focusConnection_);
    QObject::disconnect(dialogConnection_);
    panel_->detach();
    crossing_ = nullptr;
    widget_->hide();
    widget_->deleteLater();
    widget_ = nullptr;
    panel_ = nullptr;
    keyState_.set(false);
}

}  // namespace veviva
