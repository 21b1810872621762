/*
 * Works out the island's sizes and rectangles for one screen in a single pass, keeping no state
 * between calls. Lengths that could go below zero pass through a clamp before they reach a frame.
 * The compact strip, the expanded island and the panel share the screen's vertical centre line and
 * top edge. The panel is sized from the greatest allowed height, not from the content, so a change
 * in content height alters the expanded size and frame while the panel stays put.
 */
#include "VevivaCore/Island/IslandLayout.h"

#include <algorithm>
#include <cmath>

namespace veviva {

namespace {

// Negative and undefined lengths count as 0: a tiny screen or a negative setting must not
// give the window system a negative size.
double nonNegative(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

}  // namespace

namespace IslandGeometry {

double notchWidth(const std::optional<Rect>& leftArea, const std::optional<Rect>& rightArea) {
    if (!leftArea || !rightArea) return 0;
    return nonNegative(rightArea->minX() - leftArea->maxX());
}

}  // namespace IslandGeometry

IslandLayout islandLayout(const IslandScreenMetrics& screen, const IslandLayoutSettings& settings, double contentHeight) {
    using namespace IslandGeometry;
    IslandLayout out;
    const Rect& frame = screen.frame;
    out.notchHeight = nonNegative(screen.safeAreaTop);
    out.notchWidth = nonNegative(screen.notchWidth);

    const bool clean = settings.cleanCompactStyle;
    // With a 200 point notch the strip asks for 324 points in the clean style and 450 otherwise;
    // without a notch the fixed widths apply.
    const double baseWidth = out.notchWidth > 0 ? out.notchWidth + (clean ? 124 : 250) : (clean ? 128 : 330);
    const double compactWidth = nonNegative(std::min(baseWidth, frame.width - 2 * sideMargin));

    const double menuBarHeight = screen.visibleFrame.minY() - frame.minY();
    // The 30 point floor keeps the strip visible where neither a top bar nor a notch takes up
    // space.
    const double stripHeight = std::max({menuBarHeight, out.notchHeight, 30.0});

    const double expandedWidth = nonNegative(std::min(frame.width - 2 * sideMargin, static_cast<double>(settings.maxWidth)));
    const double wantedMax = settings.maxHeight >= 1 ? static_cast<double>(settings.maxHeight) : defaultMaxHeight;
    // The work area limits the wish: 500 points high with the default 600 gives 476.
    out.maxHeight = nonNegative(std::min(wantedMax, screen.visibleFrame.height - 24));
    const double expandedHeight = nonNegative(std::min(out.maxHeight, contentHeight));

    out.compactSize = {compactWidth, stripHeight};
    out.expandedSize = {expandedWidth, expandedHeight};
    out.compactFrame = {frame.midX() - compactWidth / 2, frame.minY(), compactWidth, stripHeight};
    out.expandedFrame = {frame.midX() - expandedWidth / 2, frame.minY(), expandedWidth, expandedHeight};

    // Adds back the margins taken off above, so the panel still fits: a 1000 point screen gives at
    // most 968 + 32.
    const double panelWidth = expandedWidth + 2 * sideMargin;
    out.panelHeight = out.maxHeight + bottomMargin;
    out.panelFrame = {frame.midX() - panelWidth / 2, frame.minY(), panelWidth, out.panelHeight};
    return out;
}

}  // namespace veviva
