#include "VevivaCore/Island/IslandHoverRegion.h"

#include <algorithm>

namespace veviva {

namespace {

bool intersects(const Rect& a, const Rect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() && b.minX() < a.maxX() &&
           a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

namespace IslandHoverRegion {

bool contains(Point point, const Rect& panel, const Rect& screen) {
    if (panel.contains(point)) return true;
    if (!intersects(screen, panel)) return false;
    // An island that does not hang from the top edge has no band above it.
    if (panel.minY() > screen.minY() + 32) return false;
    // The band runs from the island's top (at least 14 points into the screen) up to 2
    // points beyond the screen's edge; the edge beyond is open, the lower one closed, as
    // the mirror image of the half-open rectangle.
    const double lower = std::max(screen.minY() + 14, panel.minY());
    const double upper = screen.minY() - 2;
    return point.x >= panel.minX() && point.x < panel.maxX() && point.y > upper && point.y <= lower;
}

}  // namespace IslandHoverRegion

}  // namespace veviva
