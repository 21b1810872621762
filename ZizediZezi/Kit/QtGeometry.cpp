/*
 * Converts outline paths and colours into Qt's types, and Qt paths back into polygon regions.
 * Outlines are replayed segment by segment; on the way back Qt flattens the curves, giving either
 * one polygon per subpath or a single joined one.
 */
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QPolygonF>
#include <variant>

namespace veviva::kit {

QColor toQColor(const Rgb& colour) { return QColor::fromRgbF(colour.red, colour.green, colour.blue, colour.alpha); }

QPainterPath toQPainterPath(const OutlinePath& outline) {
    QPainterPath path;
    for (const PathSegment& segment : outline.segments) {
        std::visit(
            [&](const auto& step) {
                using T = std::decay_t<decltype(step)>;
                // The branches cover the segment kinds in turn; the last one takes the remaining
                // kind as a close.
                if constexpr (std::is_same_v<T, MoveTo>) {
                    path.moveTo(toQt(step.to));
                } else if constexpr (std::is_same_v<T, LineTo>) {
                    path.lineTo(toQt(step.to));
                } else if constexpr (std::is_same_v<T, QuadTo>) {
                    path.quadTo(toQt(step.control), toQt(step.to));
                } else if constexpr (std::is_same_v<T, ArcTo>) {
                    // Qt wants the full circle's bounding box: centre (10, 10) and radius 5 give a
                    // 10 by 10 box at (5, 5).
                    const QRectF box(step.centre.x - step.radius, step.centre.y - step.radius, 2 * step.radius,
                                     2 * step.radius);
                    // Qt counts angles counter-clockwise on screen; ours grow clockwise.
                    path.arcTo(box, -step.startDegrees, -step.sweepDegrees);
                } else {
                    path.closeSubpath();
                }
            },
            segment);
    }
    return path;
}

std::vector<std::vector<Point>> polygons(const QPainterPath& path) {
    std::vector<std::vector<Point>> out;
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        // Fewer than three points enclose no area.
        if (polygon.size() < 3) continue;
        auto& points = out.emplace_back();
        points.reserve(static_cast<std::size_t>(polygon.size()));
        for (const QPointF& p : polygon) points.push_back({p.x(), p.y()});
    }
    return out;
}

Region evenOddRegion(const QPainterPath& path) {
    Region region;
    // Qt joins the subpaths into one polygon with connecting lines run out and back. Under the
    // even-odd rule these cancel out, and an inner contour stays a hole.
    const QPolygonF polygon = path.toFillPolygon();
    if (polygon.size() < 3) return region;
    auto& points = region.polygons.emplace_back();
    for (const QPointF& p : polygon) points.push_back({p.x(), p.y()});
    return region;
}

Region roundedRegion(const QRectF& rect, double radius) {
    QPainterPath path;
    // A null rectangle adds nothing, so the region comes out empty.
    path.addRoundedRect(rect, radius, radius);
    return Region{.polygons = polygons(path)};
}

}  // namespace veviva::kit
