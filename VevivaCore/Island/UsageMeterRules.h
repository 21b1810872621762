#pragma once
// The rules of the usage ring and meter: how full and in which colour a rate-limit window
// is drawn, which window the figure names, and the tooltip that spells out every window.
#include "Platform/Geometry.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Kit/Rgb.h"

#include <optional>
#include <string>

namespace veviva {

namespace UsageMeterRules {

inline constexpr Rgb red{1.0, 0.27, 0.23, 1};  // the island's (dark) system red
inline constexpr Rgb amber{1.0, 0.68, 0.28, 1};
inline constexpr Rgb green{0.34, 0.86, 0.64, 1};

// Red from 80 %, amber from 50 %, green below.
Rgb colour(double usedPercent);
// p / 100, at least 0.02 so an empty window still shows a sliver, at most 1.
double fraction(double usedPercent);
// The percentage rounded to the nearest whole number, then "%".
std::string percentText(double usedPercent);

enum class Figure { labelled, percent, none };

// The window the meter's figure names.
struct ShownWindow {
    std::optional<UsageWindow> window;
    bool showingShort = false;
    bool bothWindows = false;  // a tap switches between them only then
    bool operator==(const ShownWindow&) const = default;
};
ShownWindow shown(const AgentUsage& usage, Date now, bool showsShort);

// The four layers of the ring, back to front, for a ring `size` points wide.
struct RingLayers {
    double lineWidth = 0;
    double gap = 0;
    double trackOpacity = 0;  // white
    struct Part {
        double fraction = 0;
        Rgb colour;
        double opacity = 1;
        bool operator==(const Part&) const = default;
    };
    std::optional<Part> longArc;  // from twelve o'clock, clockwise
    double discOpacity = 0;       // white
    std::optional<Part> shortPie;
    bool operator==(const RingLayers&) const = default;
};
// `showsShort`: which window the owner's figure names; nothing when it shows no figure.
RingLayers ring(const AgentUsage& usage, double size, std::optional<bool> showsShort, Date now);

// The short window's pie in `rect`: from the centre, an arc from twelve o'clock clockwise
// over `fraction` of the circle, closed.
OutlinePath slice(const Rect& rect, double fraction);
// The long window's arc on the circle of `rect`, from twelve o'clock clockwise.
OutlinePath longArc(const Rect& rect, double fraction);

// The tooltip and accessibility text of a usage.
std::string tooltip(const AgentUsage& usage, Date now);
// The help text: the tooltip, with the switch hint when a tap switches the window.
std::string help(const AgentUsage& usage, Date now, bool interactive);

// The user-defaults key of the per-agent choice to name the short window.
std::string showsShortKey(CodingProvider provider);

}  // namespace UsageMeterRules

}  // namespace veviva
