/*
 * Turns regions in the window's own coordinates into device-pixel rectangles and sets them as the
 * X bounding and input shapes. Each setter stores its region and, only if it changed, sends the
 * matching shape; apply() sends both again from what is stored. The bounding shape also depends on
 * whether a compositor runs, which is asked at each send, so one that starts or stops later has no
 * effect until the next send. Without a connection, a widget or a native window, the region is
 * still stored but nothing is sent.
 */
#include "PlatformQt/X11WindowShape.h"

#include "PlatformQt/X11/X11Connection.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPolygon>
#include <QRegion>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veviva {

namespace {

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    x11::Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    return tree ? tree->root : XCB_NONE;
}

// The compositing manager of a root's screen owns _NET_WM_CM_S<screen>.
xcb_atom_t compositorSelection(xcb_connection_t* c, xcb_window_t root) {
    int screen = 0;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Finds the screen's index by its root window; if none matches, it stays 0.
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (it.data->root == root) screen = i;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    x11::Reply<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr)};
    return atom ? atom->atom : XCB_ATOM_NONE;
}

}  // namespace

X11WindowShape::X11WindowShape(QWidget* window) : window_(window) {}

std::vector<X11WindowShape::Rectangle> X11WindowShape::deviceRects(const Region& region, double ratio) {
    QRegion united;
    for (const Rect& r : region.rects) {
        if (r.isEmpty()) continue;
        // Near edges round down and far edges round up, so a partly covered pixel is included:
        // from 1 to 4 at ratio 1.5 is 1.5 to 6, which gives x 1 and width 5.
        const int x0 = static_cast<int>(std::floor(r.x * ratio)), y0 = static_cast<int>(std::floor(r.y * ratio));
        const int x1 = static_cast<int>(std::ceil(r.maxX() * ratio)), y1 = static_cast<int>(std::ceil(r.maxY() * ratio));
        united += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    for (const auto& points : region.polygons) {
        // Fewer than three points enclose no area.
        if (points.size() < 3) continue;
        QPolygon polygon;
        polygon.reserve(static_cast<int>(points.size()));
        for (const Point& p : points)
            polygon << QPoint(static_cast<int>(std::lround(p.x * ratio)), static_cast<int>(std::lround(p.y * ratio)));
        united += QRegion(polygon, Qt::OddEvenFill);
    }
    std::vector<Rectangle> out;
    out.reserve(static_cast<std::size_t>(united.rectCount()));
    // The union has already merged overlaps, so these rectangles do not cover one another.
    for (const QRect& r : united)
        out.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                       static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
    return out;
}

bool X11WindowShape::compositorRunning() const {
    xcb_connection_t* c = x11::qtConnection();
    // internalWinId() is 0 until the native window exists; winId() would create it as a side
    // effect.
    if (!c || !window_ || !window_->internalWinId()) return false;
    // Asked every time (a compositor may start or stop at any moment): one round trip.
    if (selection_ == 0) {
        // A selection_ of 0 means not known yet, so a failed lookup is tried again on the next
        // call.
        const xcb_window_t root = rootOf(c, static_cast<xcb_window_t>(window_->internalWinId()));
        if (root == XCB_NONE) return false;
        selection_ = compositorSelection(c, root);
    }
    x11::Reply<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr)};
    return owner && owner->owner != XCB_NONE;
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
    // No region and an empty region are opposites here: a mask of none removes the shape and
    // restores the full rectangle, while an empty region sends zero rectangles and leaves the
    // window nothing.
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
    // With a compositor the window keeps its rectangle: alpha shows what lies around.
    setShape(c, id, XCB_SHAPE_SK_BOUNDING, compositorRunning() ? std::nullopt : visible_,
             window_->devicePixelRatioF());
}

void X11WindowShape::applyInput() {
    xcb_connection_t* c = x11::qtConnection();
    if (!c || !window_ || !window_->internalWinId()) return;
    setShape(c, static_cast<xcb_window_t>(window_->internalWinId()), XCB_SHAPE_SK_INPUT, input_,
             window_->devicePixelRatioF());
}

}  // namespace veviva
