#pragma once
// How the island shows a session status: its symbol, colour and word, and when the status
// symbol pulses or bounces.
#include "VevivaCore/Kit/Rgb.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string_view>

namespace veviva {

namespace IslandColors {
inline constexpr Rgb blue{0.33, 0.68, 1.0, 1};
inline constexpr Rgb amber{1.0, 0.68, 0.28, 1};
inline constexpr Rgb green{0.34, 0.86, 0.64, 1};
}  // namespace IslandColors

struct IslandStatusStyle {
    std::string_view symbol;
    std::optional<Rgb> colour;  // nothing: the secondary foreground colour
    std::string_view word;
    bool operator==(const IslandStatusStyle&) const = default;

    static IslandStatusStyle of(CodingSessionStatus status);
};

// The status symbol's effects. A bounce plays whenever its trigger value changes.
struct StatusSymbolEffects {
    bool pulse = false;                 // repeating while true
    long long bounceTrigger = 0;        // one bounce per change
    long long tripleBounceTrigger = 0;  // three bounces per change
    bool operator==(const StatusSymbolEffects&) const = default;

    static StatusSymbolEffects of(CodingSessionStatus status, bool pulsing, bool canAnimate, bool reduceMotion,
                                  long long nudge, long long alarm);
};

}  // namespace veviva
