#pragma once
// The pocket's plain arithmetic: icon widths broken into the bar's rows, whether a status
// item counts as hidden, where a hidden icon fits into view, where a dragged icon lands.
// x grows to the right; no state, no system calls.
#include "Platform/Geometry.h"

#include <optional>
#include <vector>

namespace veviva::MenuBarLayout {

// Greedy rows in the given order; an item wider than `maxWidth` still gets a row of its
// own; an exact fit stays in the row. No widths give no rows.
std::vector<std::vector<int>> rows(const std::vector<double>& widths, double maxWidth);

// Left of the separator (1 point of tolerance), or starting where the top of the screen is
// covered (by a notch or the island).
bool inStrip(const Rect& frame, double separatorMinX, double coveredUpTo);

// The first shown icon in front of which a slot of `width` still begins inside the visible bar.
std::optional<int> showSlot(double width, const std::vector<Rect>& shown, double visibleLeft);

// Where to drop an icon so that it lands in front of `before`.
double dropX(const Rect& before, const Rect& moving);

}  // namespace veviva::MenuBarLayout
