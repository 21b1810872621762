#include "Platform/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace veviva {

bool polygonContains(const std::vector<Point>& polygon, Point p) {
    if (polygon.size() < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y)) {
            const double crossX = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < crossX) inside = !inside;
        }
    }
    return inside;
}

bool Region::contains(Point p) const {
    for (const Rect& r : rects)
        if (r.contains(p)) return true;
    return polygonContains(polygon, p);
}

Rect Region::bounds() const {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    auto take = [&](double x0, double y0, double x1, double y1) {
        minX = std::min(minX, x0);
        minY = std::min(minY, y0);
        maxX = std::max(maxX, x1);
        maxY = std::max(maxY, y1);
    };
    for (const Rect& r : rects)
        if (!r.isEmpty()) take(r.x, r.y, r.maxX(), r.maxY());
    if (polygon.size() >= 3)
        for (const Point& p : polygon) take(p.x, p.y, p.x, p.y);
    if (minX > maxX) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}



namespace {

Point arcPoint(const ArcTo& arc, double degrees) {
    const double radians = degrees * std::numbers::pi / 180;
    return {arc.centre.x + arc.radius * std::cos(radians), arc.centre.y + arc.radius * std::sin(radians)};
}

}  // namespace

Point OutlinePath::firstPoint() const {
    for (const PathSegment& segment : segments) {
        if (auto* move = std::get_if<MoveTo>(&segment)) return move->to;
        if (auto* line = std::get_if<LineTo>(&segment)) return line->to;
        if (auto* arc = std::get_if<ArcTo>(&segment)) return arcPoint(*arc, arc->startDegrees);
    }
    return {};
}

Point OutlinePath::lastPoint() const {
    Point current;
    Point subpathStart;
    for (const PathSegment& segment : segments) {
        if (auto* move = std::get_if<MoveTo>(&segment)) {
            current = subpathStart = move->to;
        } else if (auto* line = std::get_if<LineTo>(&segment)) {
            current = line->to;
        } else if (auto* quad = std::get_if<QuadTo>(&segment)) {
            current = quad->to;
        } else if (auto* arc = std::get_if<ArcTo>(&segment)) {
            current = arcPoint(*arc, arc->startDegrees + arc->sweepDegrees);
        } else {
            current = subpathStart;
        }
    }
    return current;
}

}  // namespace veviva
