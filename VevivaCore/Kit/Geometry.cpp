/*
 * Finds where an outline starts and ends by walking its steps, working out arc ends by
 * trigonometry.
 */
#include "VevivaCore/Kit/Geometry.h"

#include <cmath>
#include <numbers>

namespace veviva {

namespace {

// Adding the sine to y makes angles grow clockwise on screen: around centre (0, 0) with radius 10,
// 90 degrees gives (0, 10), below the centre, up to rounding.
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
            // Both change together because a later Close returns to the start of the current
            // subpath, not of the whole outline.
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
