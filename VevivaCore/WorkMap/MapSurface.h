#pragma once
// The zoomable surface under the work map: the scale that fits the map into the window, the
// scale and offset it is drawn at, the dot grid behind it and the zoom control's percentage.
// Recomputed for every drawing; nothing is kept.
#include "Platform/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace veviva::MapSurface {

// The height kept free above the map for the header and the summary card.
inline constexpr double topInsetOpen = 150;
inline constexpr double topInsetClosed = 110;
inline double topInset(bool summaryOpen) { return summaryOpen ? topInsetOpen : topInsetClosed; }

// Never enlarges, never shrinks below 0.3; from the full layout, so folding never refits.
double fitScale(Size area, double topInset, Size fullLayout);
// fit × zoom × the running pinch.
inline double scale(double fit, double zoom, double pinch = 1) { return fit * zoom * pinch; }
// Where the map's centre lies from the area's centre: the pan, the running drag, and
// (T − 20) ÷ 2 down so the map clears the chrome.
Point offset(Size pan, Size drag, double topInset);

struct DotGrid {
    static constexpr double baseSpacing = 24;
    static constexpr double dotDiameter = 1.5;
    static constexpr double opacity = 0.05;  // white
    double spacing = 0;
    std::vector<double> columns;  // x of each column of dots, from one spacing before the area
    std::vector<double> rows;
    bool operator==(const DotGrid&) const = default;
};
// Lines through the map's centre, `24 × scale` apart; nothing when that is 7 points or less.
std::optional<DotGrid> dotGrid(Size area, Point offset, double scale);

// The effective scale in percent, cut (not rounded): "99%".
std::string percent(double scale);

}  // namespace veviva::MapSurface
