/*
 * Answers hit tests and bounds for regions and flattens outlines into straight-edged polygons. A
 * region asks each rectangle, then each polygon through the even-odd test; an outline is walked
 * segment by segment, with the current point kept in locals, so no call leaves state behind for
 * the next. Rings of fewer than three points enclose nothing and are ignored or dropped
 * throughout.
 */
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
        // Only edges whose ends lie on different sides of p.y count. The strict comparison puts a
        // vertex exactly at p.y on one side for both its edges, and horizontal edges never reach
        // the division below.
        if ((a.y > p.y) != (b.y > p.y)) {
            // Where the edge meets the horizontal through p: from (0,0) to (4,4) with p = (1,2)
            // gives 2, and since 1 < 2 the edge lies to the right and flips the answer.
            const double crossX = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < crossX) inside = !inside;
        }
    }
    return inside;
}

bool Region::isEmpty() const {
    return rects.empty() && std::none_of(polygons.begin(), polygons.end(), [](const auto& p) { return p.size() >= 3; });
}

bool Region::contains(Point p) const {
    for (const Rect& r : rects)
        if (r.contains(p)) return true;
    for (const auto& polygon : polygons)
        if (polygonContains(polygon, p)) return true;
    return false;
}

Rect Region::bounds() const {
    // Starting inside out lets the first shape set all four limits; if they are still inside out
    // at the end, nothing had an area to take and the result is the zero Rect.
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
    for (const auto& polygon : polygons)
        if (polygon.size() >= 3)
            for (const Point& p : polygon) take(p.x, p.y, p.x, p.y);
    if (minX > maxX) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

namespace {

Point arcPoint(const ArcTo& arc, double degrees) {
    const double radians = degrees * std::numbers::pi / 180;
    // With y downwards, 90 degrees on a radius of 5 around (10,10) gives (10,15), below the
    // centre.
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
            // Closing returns to the last move: move (1,1), line (5,1), close ends at (1,1).
            current = subpathStart;
        }
    }
    return current;
}

std::vector<std::vector<Point>> OutlinePath::polygons(double tolerance) const {
    std::vector<std::vector<Point>> out;
    std::vector<Point> current;
    Point at, start;
    bool placed = false;  // a current point exists (after a move, a step, or a closed subpath)
    // Ends the current ring without repeating its first point, as polygonContains joins last to
    // first itself. The clear is needed even after the move, which leaves the vector's contents
    // unspecified.
    auto finish = [&] {
        if (current.size() >= 3) out.push_back(std::move(current));
        current.clear();
        at = start;
    };
    auto add = [&](Point p) {
        // A step after a closed subpath goes on from where that subpath began.
        if (current.empty() && placed && p != at) current.push_back(at);
        // Not reached with an empty ring when the line above has just put the old start back, so
        // `start` survives for the next close.
        if (current.empty()) start = p;
        // Drops a repeated point, such as an arc's start where the preceding line already ended.
        if (current.empty() || current.back() != p) current.push_back(p);
        at = p;
        placed = true;
    };
    // Keeps the divisions below away from zero when a caller passes a tolerance of zero or less.
    tolerance = std::max(tolerance, 0.01);
    for (const PathSegment& segment : segments) {
        if (auto* move = std::get_if<MoveTo>(&segment)) {
            finish();
            // Pushed directly, because add() would first insert the previous subpath's start into
            // this ring.
            current.push_back(move->to);
            at = start = move->to;
            placed = true;
        } else if (auto* line = std::get_if<LineTo>(&segment)) {
            add(line->to);
        } else if (auto* quad = std::get_if<QuadTo>(&segment)) {
            // A copy, since add() moves `at` with every step of the curve.
            const Point from = at;
            // A quadratic strays from its chord by half the distance from the chord's middle to
            // its control point; n steps divide that by n².
            const double deviation =
                std::hypot((from.x + quad->to.x) / 2 - quad->control.x, (from.y + quad->to.y) / 2 - quad->control.y) / 2;
            // From (0,0) over (10,20) to (20,0) the deviation is 10; at tolerance 0.25 the root of
            // 40 rounds up to 7 steps. A straight curve still gets one step, and the cap of 64
            // wins over the tolerance on huge ones.
            const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(deviation / tolerance))), 1, 64);
            for (int i = 1; i <= steps; ++i) {
                const double t = double(i) / steps, u = 1 - t;
                add({u * u * from.x + 2 * u * t * quad->control.x + t * t * quad->to.x,
                     u * u * from.y + 2 * u * t * quad->control.y + t * t * quad->to.y});
            }
        } else if (auto* arc = std::get_if<ArcTo>(&segment)) {
            // The chord of an angle a on a circle of radius r strays r(1 - cos(a/2)) from it.
            const double r = std::max(arc->radius, 0.0);
            // Radius 10 at tolerance 0.25 allows about 25.7 degrees a step, so a quarter circle
            // takes 4. Radii within the tolerance use 90, which also avoids dividing by zero.
            const double step = r > tolerance ? 2 * std::acos(1 - tolerance / r) * 180 / std::numbers::pi : 90.0;
            const int steps = std::clamp(static_cast<int>(std::ceil(std::abs(arc->sweepDegrees) / step)), 1, 256);
            // Counts from 0 so that the arc's own start is added, which makes the joining line.
            for (int i = 0; i <= steps; ++i) add(arcPoint(*arc, arc->startDegrees + arc->sweepDegrees * i / steps));
        } else {
            finish();
        }
    }
    // A last subpath left open is delivered too, as if closed.
    finish();
    return out;
}

}  // namespace veviva
