#pragma once
// What the compact island's two boxes show, and how wide they are, in the detailed and
// the clean style, with and without a camera notch.
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <optional>
#include <vector>

namespace veviva::CompactGlanceRules {

struct Frame {
    std::optional<double> boxWidth;  // nothing: each box takes its natural width
    double minimumSpacer = 0;
    double sidePadding = 24;
    bool operator==(const Frame&) const = default;
};
Frame frame(IslandCompactStyle style, double notchWidth);
int titleLimit(double notchWidth);
double iconSize(double notchWidth);  // provider icon and idle meters

// One counter: a status symbol (or the green checkmark for unread) and a count.
struct Counter {
    CodingSessionStatus status;  // waiting, running or completed (unread)
    int count = 0;
    bool pulsing = false;
    double opacity = 1;
    bool operator==(const Counter&) const = default;
};
std::vector<Counter> counters(const IslandGlance& glance);

struct Box {
    enum class Kind { empty, readError, errorSymbol, idleUsage, counters, countersWithRings, focus, ring };
    Kind kind = Kind::empty;
    std::vector<Counter> counters;
    int usageIndex = -1;  // idleUsage, ring
    // countersWithRings: how many rings, most first; the view shows the first option that fits.
    std::vector<int> ringOptions;
    bool operator==(const Box&) const = default;
};
bool isIdle(const IslandGlance& glance);
Box leftBox(const IslandGlance& glance, IslandCompactStyle style);
Box rightBox(const IslandGlance& glance, IslandCompactStyle style);

}  // namespace veviva::CompactGlanceRules
