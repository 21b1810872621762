#pragma once
// The island's outline: a body with rounded bottom corners whose top corners flare out
// into small concave ears that meet the screen's top edge. One outline serves the
// surface, its clip and input mask, the flash ring and the attention glow.
#include "Platform/Geometry.h"

namespace veviva {

namespace UnevenIslandShape {

inline constexpr double earWidth = 16;   // the body stands this far inside each side
inline constexpr double earHeight = 15;  // the ears take the top this many points
inline constexpr double topInset = 2.5;  // the top edge ends this far inside each side
inline constexpr double maxBottomRadius = 18;

// height − 15, at most 18; 0 when the height is 15 or less.
double bottomRadius(double height);

// Closed and with the top edge when `top`; otherwise open, from the right ear's top point
// round to the left ear's top point, so a stroke draws no line along the top.
OutlinePath path(const Rect& rect, bool top);

}  // namespace UnevenIslandShape

// The surface: the closed outline of `size`, centred horizontally at the top of `rect`.
namespace IslandSurface {
Rect rect(const Rect& in, Size size);
OutlinePath path(const Rect& in, Size size);
}  // namespace IslandSurface

// The soft shadow under the surface: black at 0.45 while visible, moved 3 points down;
// it fades in over 0.2 s with an ease-out and vanishes at once.
namespace SettledShadowStyle {
inline constexpr double opacity = 0.45;
inline constexpr double offsetY = 3;
inline constexpr double fadeInSeconds = 0.2;
inline double opacityFor(bool visible) { return visible ? opacity : 0; }
}  // namespace SettledShadowStyle

}  // namespace veviva
