#pragma once
// What the compact island's two boxes show, and how wide they are, in the detailed and
// the clean style, with and without a camera notch.
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <functional>
#include <optional>
#include <string>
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

// The focus box's title and detail in the room the strip leaves them. Without a notch they share
// one row: the strip's width less its padding, the left box, the least spacer, the icon and the
// gaps. There the title first gets up to `titleMinimum` (its short form), then the detail its
// whole width, then the title the rest; short of room, the detail gives up room down to
// `detailMinimum` (its "…"). With a notch each has the box's width less the icon.
struct FocusRoom {
    double title = 0;   // the most the title may take
    double shared = 0;  // what title and detail share (with a notch: each one's width)
    bool operator==(const FocusRoom&) const = default;
};
FocusRoom focusRoom(IslandCompactStyle style, double notchWidth, double stripWidth, double leftBoxWidth, double detailWidth,
                    double detailMinimum, double titleMinimum);
// The title shown in `room` (`width` measures a text): the AI short title when there is one and it
// fits, else the whole title, which is cut at its tail there. A title the glance cut itself (to
// its character limit) is never shown where more fits.
std::string focusTitle(const IslandGlance::Focus& focus, int titleLimit, double room,
                       const std::function<double(const std::string&)>& width);
Box leftBox(const IslandGlance& glance, IslandCompactStyle style);
Box rightBox(const IslandGlance& glance, IslandCompactStyle style);

}  // namespace veviva::CompactGlanceRules
