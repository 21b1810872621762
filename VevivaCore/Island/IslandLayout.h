#pragma once
// The island's sizes and frames on one screen: the compact strip, the expanded island
// and the panel that holds both. Desktop coordinates in points, origin at the top left
// of the desktop, y growing downwards; the island hangs from the screen's top edge.
#include "Platform/Geometry.h"
#include "VevivaCore/Monitor/IslandSettings.h"

#include <optional>

namespace veviva {

struct IslandScreenMetrics {
    Rect frame;              // the whole screen
    Rect visibleFrame;       // without the desktop's top bar and docks (the work area)
    double safeAreaTop = 0;  // height of the notch band (the top safe area); 0 without a notch
    double notchWidth = 0;   // width of the notch gap; 0 without a notch
    bool operator==(const IslandScreenMetrics&) const = default;
};

// The island settings the layout reads.
struct IslandLayoutSettings {
    bool cleanCompactStyle = false;  // the compact style is clean
    long long maxWidth = IslandSetting::maxWidth.defaultValue;
    long long maxHeight = IslandSetting::maxHeight.defaultValue;  // below 1: not set
    bool operator==(const IslandLayoutSettings&) const = default;
};

struct IslandLayout {
    double notchHeight = 0;
    double notchWidth = 0;
    Size compactSize;
    Size expandedSize;
    Rect compactFrame;
    Rect expandedFrame;
    double maxHeight = 0;  // the tallest the expanded island may grow on this screen
    Rect panelFrame;
    double panelHeight = 0;
    bool operator==(const IslandLayout&) const = default;
};

namespace IslandGeometry {

inline constexpr double initialContentHeight = 258;
inline constexpr double sideMargin = 16;    // panel beyond the widest island, each side
inline constexpr double bottomMargin = 12;  // panel below the tallest island
inline constexpr double defaultMaxHeight = 600;

// The gap between the two screen areas beside the camera housing; 0 without both.
double notchWidth(const std::optional<Rect>& leftArea, const std::optional<Rect>& rightArea);

}  // namespace IslandGeometry

// The layout pass. Every size is at least 0, also on screens smaller than the margins.
IslandLayout islandLayout(const IslandScreenMetrics& screen, const IslandLayoutSettings& settings, double contentHeight);

}  // namespace veviva
