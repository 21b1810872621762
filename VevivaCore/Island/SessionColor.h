#pragma once
// A session's stable colour: the palette slot its identity got from the persisted colour
// rotation, so one session has one colour in every view and across restarts.
#include "VevivaCore/Kit/Rgb.h"
#include "VevivaCore/Sessions/ColorRotation.h"

#include <array>
#include <string>

namespace veviva {

namespace SessionColor {

inline constexpr std::array<Rgb, 12> palette{{
    {0.45, 0.72, 1.0, 1},
    {0.4, 0.88, 0.72, 1},
    {1.0, 0.78, 0.4, 1},
    {0.72, 0.58, 1.0, 1},
    {1.0, 0.55, 0.72, 1},
    {0.38, 0.86, 0.92, 1},
    {1.0, 0.58, 0.45, 1},
    {0.7, 0.9, 0.4, 1},
    {0.55, 0.6, 1.0, 1},
    {0.95, 0.88, 0.45, 1},
    {0.92, 0.52, 0.95, 1},
    {0.86, 0.73, 0.56, 1},
}};
static_assert(palette.size() == SessionColorSlots::paletteSize);

// The colour of a session identity (`CodingSession.id`); a new identity takes the next
// slot in turn and is stored at once.
Rgb of(SessionColorSlots& slots, const std::string& id);

}  // namespace SessionColor

}  // namespace veviva
