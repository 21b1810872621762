#include "PlatformQt/X11/X11WindowShape.h"

#include "PlatformQt/X11/X11Compositor.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QPolygon>
#include <QRegion>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veviva {

namespace {

// QWidget::destroy() is for a widget's own class; the shape acts for its window.
struct NativeWindow : QWidget {
    static void remove(QWidget* window) { (window->*&NativeWindow::destroy)(true, true); }
};

// Qt gives its windows a colormap of its own, even on the screen's default visual. Screenshot
// tools that meet several colormaps (xwd, import) read the screen window by window, and read
// every window of that colormap through the lowest of them: a shaped window comes out as its
// whole rectangle, a menu beside that window as black. On the default colormap they are read
// from the screen as it shows. Every window of ours on the default visual takes it once made.
void takeDefaultColormap(xcb_connection_t* c, xcb_window_t id) {
    x11::Reply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr)};
    x11::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr)};
    if (!attributes || !tree) return;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens)) {
        const xcb_screen_t* screen = screens.data;
        if (screen->root != tree->root || attributes->visual != screen->root_visual ||
            attributes->colormap == screen->default_colormap)
            continue;
        const std::uint32_t colormap = screen->default_colormap;
        xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &colormap);
        xcb_flush(c);
    }
}

class ScreenColormaps final : public QObject {
public:
    static void follow() {
        static ScreenColormaps* installed = nullptr;
        if (installed || !qApp || !x11::qtConnection()) return;
        installed = new ScreenColormaps(qApp);
        qApp->installEventFilter(installed);
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->handle()) takeDefaultColormap(x11::qtConnection(), static_cast<xcb_window_t>(window->winId()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->handle())
                if (xcb_connection_t* c = x11::qtConnection())
                    takeDefaultColormap(c, static_cast<xcb_window_t>(window->winId()));
        return false;
    }

private:
    using QObject::QObject;
};

}  // namespace

// Shapes the native window as soon as it exists, before anything maps it. Without alpha the
// window's own pixels start black under what its views paint: the edges they smooth blend
// with black, never with what the backing store held before.
class X11WindowShape::Watcher final : public QObject {
public:
    Watcher(X11WindowShape& shape, QWidget* window) : QObject(window), shape_(shape) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WinIdChange) shape_.apply();
        if (event->type() == QEvent::Paint && !shape_.translucent()) {
            const QRect area = static_cast<QPaintEvent*>(event)->rect();
            if (shape_.filled(area)) return false;
            QPainter painter(static_cast<QWidget*>(watched));
            painter.fillRect(area, Qt::black);
        }
        return false;
    }

private:
    X11WindowShape& shape_;
};

X11WindowShape::X11WindowShape(QWidget* window) : window_(window), compositor_(x11::Compositor::shared()) {
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setAttribute(Qt::WA_TranslucentBackground, translucent());
    ScreenColormaps::follow();
    watcher_ = new Watcher(*this, window);
    if (compositor_) compositorChanges_ = compositor_->running().changes([this](bool) { followCompositor(); });
}

X11WindowShape::~X11WindowShape() { delete watcher_.data(); }

std::vector<X11WindowShape::Rectangle> X11WindowShape::deviceRects(const Region& region, double ratio) {
    QRegion united;
    for (const Rect& r : region.rects) {
        if (r.isEmpty()) continue;
        const int x0 = static_cast<int>(std::floor(r.x * ratio)), y0 = static_cast<int>(std::floor(r.y * ratio));
        const int x1 = static_cast<int>(std::ceil(r.maxX() * ratio)), y1 = static_cast<int>(std::ceil(r.maxY() * ratio));
        united += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    for (const auto& points : region.polygons) {
        if (points.size() < 3) continue;
        QPolygon polygon;
        polygon.reserve(static_cast<int>(points.size()));
        for (const Point& p : points)
            polygon << QPoint(static_cast<int>(std::lround(p.x * ratio)), static_cast<int>(std::lround(p.y * ratio)));
        united += QRegion(polygon, Qt::OddEvenFill);
    }
    std::vector<Rectangle> out;
    out.reserve(static_cast<std::size_t>(united.rectCount()));
    for (const QRect& r : united)
        out.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                       static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
    return out;
}

bool X11WindowShape::compositorRunning() const { return compositor_ && compositor_->running().current(); }

bool X11WindowShape::translucent() const { return !compositor_ || compositor_->running().current(); }

void X11WindowShape::followCompositor() {
    QWidget* window = window_;
    if (!window) return;
    const bool alpha = translucent();
    if (window->testAttribute(Qt::WA_TranslucentBackground) != alpha) {
        // Qt picks the visual when it makes the native window: a made one is made again.
        if (window->testAttribute(Qt::WA_WState_Created)) remake(alpha);
        else window->setAttribute(Qt::WA_TranslucentBackground, alpha);
    }
    apply();
}

void X11WindowShape::remake(bool alpha) {
    QWidget* window = window_;
    switching_ = true;
    const bool shown = window->isVisible();
    const bool active = shown && window->isActiveWindow();
    if (shown) window->hide();
    window->setAttribute(Qt::WA_TranslucentBackground, alpha);
    // Its QWindow and backing store go too: a backing store keeps painting for the visual of
    // the window it was made for, and nothing of it would show in the new one.
    NativeWindow::remove(window);
    window->winId();
    apply();
    if (onNativeWindowMade) onNativeWindowMade();
    if (shown && window_) {
        window->show();
        if (active) window->activateWindow();
    }
    switching_ = false;
}

void X11WindowShape::setVisibleRegion(std::optional<Region> region) {
    if (region == visible_) return;
    visible_ = std::move(region);
    applyBounding();
}

void X11WindowShape::setInputRegion(std::optional<Region> region) {
    if (region == input_) return;
    input_ = std::move(region);
    applyInput();
}

void X11WindowShape::apply() {
    applyBounding();
    applyInput();
}

namespace {

void setShape(xcb_connection_t* c, xcb_window_t window, xcb_shape_kind_t kind, const std::optional<Region>& region,
              double ratio) {
    if (!region) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rects;
        for (const auto& r : X11WindowShape::deviceRects(*region, ratio)) rects.push_back({r.x, r.y, r.width, r.height});
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             static_cast<std::uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(c);
}

}  // namespace

void X11WindowShape::applyBounding() {
    xcb_connection_t* c = x11::qtConnection();
    if (!c || !window_ || !window_->internalWinId()) return;
    const auto id = static_cast<xcb_window_t>(window_->internalWinId());
    // With alpha the window keeps its rectangle: alpha shows what lies around.
    setShape(c, id, XCB_SHAPE_SK_BOUNDING, translucent() ? std::nullopt : visible_, window_->devicePixelRatioF());
}

void X11WindowShape::applyInput() {
    xcb_connection_t* c = x11::qtConnection();
    if (!c || !window_ || !window_->internalWinId()) return;
    setShape(c, static_cast<xcb_window_t>(window_->internalWinId()), XCB_SHAPE_SK_INPUT, input_,
             window_->devicePixelRatioF());
}

}  // namespace veviva
