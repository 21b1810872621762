/*
 * Answers hit tests and computes bounds for regions made of rectangles and one polygon.
 */
#include "Platform/Desktop/Geometry.h"

#include <algorithm>
#include <limits>

namespace veviva::desktop {

bool polygonContains(const std::vector<Point>& polygon, Point p) {
    if (polygon.size() < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // Counts the edges crossed by a ray from p towards larger x. The uneven comparison counts
        // a vertex shared by two edges consistently and skips horizontal edges, so the division
        // below never has a zero divisor.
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
    // The limits start out inverted, so they are still inverted when nothing was taken, and the
    // result is a zero rectangle instead of infinities.
    if (minX > maxX) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace veviva::desktop
