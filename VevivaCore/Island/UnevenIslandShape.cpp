/*
 * Draws the island's outline from fixed ear sizes and a bottom radius that depends on the height;
 * the surface is the closed form, centred in its rectangle.
 */
#include "VevivaCore/Island/UnevenIslandShape.h"

#include <algorithm>

namespace veviva {

namespace UnevenIslandShape {

double bottomRadius(double height) {
    const double r = height - earHeight;
    // Negated so that a NaN height gives 0 too. A height of 25 gives 10, one of 40 the cap of 18.
    if (!(r >= 0)) return 0;
    return std::min(r, maxBottomRadius);
}

OutlinePath path(const Rect& rect, bool top) {
    const double x0 = rect.minX(), x1 = rect.maxX(), y0 = rect.minY(), y1 = rect.maxY();
    const double r = bottomRadius(rect.height);
    OutlinePath out;
    if (top) {
        out.moveTo({x0 + topInset, y0}).lineTo({x1 - topInset, y0});
    } else {
        // Starts where the top edge would have ended, so both forms share the curves below.
        out.moveTo({x1 - topInset, y0});
    }
    out.quadTo({x1 - earWidth, y0}, {x1 - earWidth, y0 + earHeight})
        .lineTo({x1 - earWidth, y1 - r})
        .quadTo({x1 - earWidth, y1}, {x1 - earWidth - r, y1})
        .lineTo({x0 + earWidth + r, y1})
        .quadTo({x0 + earWidth, y1}, {x0 + earWidth, y1 - r})
        .lineTo({x0 + earWidth, y0 + earHeight})
        .quadTo({x0 + earWidth, y0}, {x0 + topInset, y0});
    if (top) out.close();
    return out;
}

}  // namespace UnevenIslandShape

namespace IslandSurface {

Rect rect(const Rect& in, Size size) { return {in.midX() - size.width / 2, in.minY(), size.width, size.height}; }

OutlinePath path(const Rect& in, Size size) { return UnevenIslandShape::path(rect(in, size), true); }

}  // namespace IslandSurface

}  // namespace veviva
