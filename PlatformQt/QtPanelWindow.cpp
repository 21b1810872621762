#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPolygon>
#include <QRegion>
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
        case QEvent::Leave:
            if (owner_ && owner_->crossing_) owner_->crossing_();
            break;
        case QEvent::Move:
            if (owner_) owner_->placementChanged();
            break;
        default: break;
        }
        return QWidget::event(e);
    }

private:
    QtPanelWindow* owner_;
};

QtPanelWindow::QtPanelWindow(const QString& title) {
    panel_ = new Widget(this);
    widget_ = panel_;
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_NoSystemBackground);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_X11DoNotAcceptFocus, false);
    panel_->setWindowTitle(title);
    panel_->winId();  // the native window exists from here on
    if (const std::uint32_t id = windowID()) panelWindows().insert(id);
    if (QWindow* window = panel_->windowHandle())
        activeConnection_ = QObject::connect(window, &QWindow::activeChanged, panel_, [this] {
            if (widget_ && widget_->windowHandle()) keyState_.set(widget_->windowHandle()->isActive());
        });
    applyInputShape();
}

QtPanelWindow::~QtPanelWindow() { close(); }

xcb_connection_t* QtPanelWindow::x11() const {
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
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
    x11::Reply<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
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

void QtPanelWindow::announceAfterMap() {
    // The same states asked of the window manager for the mapped window.
    const std::uint32_t id = windowID();
    if (!id) return;
    const std::uint32_t state = atom("_NET_WM_STATE");
    sendToRoot(state, id, {x11::netWmStateAdd, atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE"), 1, 0});
    sendToRoot(state, id, {x11::netWmStateAdd, atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"), 1, 0});
    sendToRoot(atom("_NET_WM_DESKTOP"), id, {allDesktops, 1, 0, 0, 0});
}

void QtPanelWindow::setFrame(const desktop::Rect& frame) {
    if (!widget_) return;
    frame_ = frame;
    placementRetries_ = 0;
    const QRect rect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                     static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    if (widget_->geometry() != rect) widget_->setGeometry(rect);
    applyInputShape();
    applyBoundingShape();
}

void QtPanelWindow::placementChanged() {
    // A window manager may push a window that touches the top edge below a desktop bar;
    // the panel goes back to its place (a few times at most, never a tug of war).
    if (!widget_ || !widget_->isVisible()) return;
    const QPoint wanted(static_cast<int>(std::lround(frame_.x)), static_cast<int>(std::lround(frame_.y)));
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
        applyInputShape();
        applyBoundingShape();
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
    applyInputShape();
}

void QtPanelWindow::setVisibleRegion(std::optional<desktop::Region> region) {
    if (region == visibleRegion_) return;
    visibleRegion_ = std::move(region);
    applyBoundingShape();
}

namespace {

std::vector<xcb_rectangle_t> nativeRects(const desktop::Region& region, double ratio) {
    QRegion united;
    for (const desktop::Rect& r : region.rects)
        united += QRect(static_cast<int>(std::floor(r.x * ratio)), static_cast<int>(std::floor(r.y * ratio)),
                        static_cast<int>(std::ceil(r.maxX() * ratio) - std::floor(r.x * ratio)),
                        static_cast<int>(std::ceil(r.maxY() * ratio) - std::floor(r.y * ratio)));
    if (region.polygon.size() >= 3) {
        QPolygon polygon;
        for (const desktop::Point& p : region.polygon)
            polygon << QPoint(static_cast<int>(std::lround(p.x * ratio)), static_cast<int>(std::lround(p.y * ratio)));
        united += QRegion(polygon, Qt::OddEvenFill);
    }
    std::vector<xcb_rectangle_t> out;
    for (const QRect& r : united)
        out.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                       static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
    return out;
}

}  // namespace

void QtPanelWindow::applyInputShape() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    const double ratio = widget_->devicePixelRatioF();
    switch (input_.mode) {
    case desktop::PanelInput::Mode::whole:
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0, XCB_NONE);
        break;
    case desktop::PanelInput::Mode::none:
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 0, nullptr);
        break;
    case desktop::PanelInput::Mode::region: {
        const auto rects = nativeRects(input_.region, ratio);
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             static_cast<std::uint32_t>(rects.size()), rects.data());
        break;
    }
    }
    xcb_flush(c);
}

bool QtPanelWindow::compositorRunning() {
    xcb_connection_t* c = x11();
    if (!c || !root()) return false;
    int screen = 0;
    // The compositing manager owns _NET_WM_CM_S<screen>; the panel lives on the root's screen.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (it.data->root == root()) screen = i;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    x11::Reply<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(name.c_str())), nullptr)};
    return owner && owner->owner != XCB_NONE;
}

void QtPanelWindow::applyBoundingShape() {
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) return;
    if (!visibleRegion_ || compositorRunning()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    } else {
        const auto rects = nativeRects(*visibleRegion_, widget_->devicePixelRatioF());
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             static_cast<std::uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(c);
}

void QtPanelWindow::makeKey() {
    if (!widget_ || !widget_->isVisible()) return;
    xcb_connection_t* c = x11();
    const std::uint32_t id = windowID();
    if (!c || !id) {
        widget_->activateWindow();
        return;
    }
    x11::Reply<xcb_get_property_reply_t> active{xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr)};
    std::uint32_t current = 0;
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
        current = *static_cast<const std::uint32_t*>(xcb_get_property_value(active.get()));
    if (current && current != id) previousActive_ = current;
    if (windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // As a pager: window managers honour these without focus-stealing checks.
        sendToRoot(atom("_NET_ACTIVE_WINDOW"), id, {sourcePager, XCB_CURRENT_TIME, current, 0, 0});
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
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
    if (const std::uint32_t id = windowID()) panelWindows().erase(id);
    QObject::disconnect(activeConnection_);
    panel_->detach();
    crossing_ = nullptr;
    widget_->hide();
    widget_->deleteLater();
    widget_ = nullptr;
    panel_ = nullptr;
    keyState_.set(false);
}

}  // namespace veviva
