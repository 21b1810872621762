#pragma once
// The work map's zoom and pan, what the window counts of its showings, and the wheel rule.
// The views animate the changes with the springs of MapMotion; the values here are the
// targets. Main thread only.
#include "Platform/Geometry.h"
#include "Platform/Published.h"
#include "VevivaCore/Kit/Spring.h"

#include <set>
#include <string>

namespace veviva {

// The three springs every part of the work map moves with.
namespace MapMotion {
inline constexpr Spring settle{0.42, 0.86};  // reset, folding, the summary card, layout changes
inline constexpr Spring snappy{0.28, 0.9};   // zoom steps, presses
inline constexpr Spring hover{0.22, 0.78};   // hover feedback
}  // namespace MapMotion

// One wheel event as the window system gives it.
struct MapWheel {
    Point angleDelta;      // eighths of a degree; a notch of a wheel is 120
    Point pixelDelta;      // a touchpad's precise scrolling; (0, 0) from a notched wheel
    bool control = false;  // the zoom modifier (Ctrl on Linux)
};

class MapViewport {
public:
    static constexpr double minZoom = 0.3;
    static constexpr double maxZoom = 3.0;
    static constexpr double zoomOutFactor = 0.8;
    static constexpr double zoomInFactor = 1.25;

    Published<Size> pan;              // added to the map's position
    Published<double> zoom{1.0};      // always within minZoom … maxZoom
    Published<int> shown{0};          // how often the panel came on screen from hidden
    Published<bool> onScreen{false};  // at least partly visible
    // The groups folded, by key: kept here, not in the view, so a closed window that went
    // comes back with the same folds.
    std::set<std::string> folded;

    static double clampedZoom(double zoom);

    // zoom × factor, kept within the limits (0.8 out, 1.25 in).
    void step(double factor);
    // Pan (0, 0) and zoom 1.
    void reset();
    // Ends a drag (its translation joins the pan) or a pinch (its magnification joins the zoom).
    void endDrag(Size translation);
    void endPinch(double magnification);

    // With the zoom modifier the wheel zooms by (step × dy ÷ 300 + 1); without it, it pans by
    // step × delta. The step is 1 per pixel of precise scrolling, 12 per notch.
    void wheel(const MapWheel& event);
};

}  // namespace veviva
