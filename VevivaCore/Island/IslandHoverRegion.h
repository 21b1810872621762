#pragma once
// Whether the pointer counts as being on the island: inside the island's rectangle, or
// pushed against the top edge of the screen above it. Desktop coordinates, origin at the
// top left, y downwards.
#include "Platform/Geometry.h"

namespace veviva {

namespace IslandHoverRegion {

// `panel` is the island's current rectangle (compact or expanded), `screen` the frame of
// the screen it hangs from.
bool contains(Point point, const Rect& panel, const Rect& screen);

}  // namespace IslandHoverRegion

}  // namespace veviva
