#pragma once
// The voice assistant on the island: where the speaking card hangs under the compact strip,
// when it shows and how it comes and goes, and which mute the header's chip shows.
#include "Platform/Date.h"
#include "Platform/Geometry.h"
#include "VevivaCore/Kit/Spring.h"

#include <optional>

namespace veviva::IslandVoiceRules {

inline constexpr double cardWidth = 440;
inline constexpr double cardHeight = 64;
inline constexpr double cardGap = 8;  // between the strip's bottom and the card

// Centred on the compact strip, 8 below its bottom (origin top left, y down).
Rect speakingCardFrame(const Rect& compactFrame);
// Only under the compact island, and only while a line is spoken.
bool showsSpeakingCard(bool expanded, bool speaking);
// Every coming and going of the card follows this spring.
Spring cardSpring();
// At `progress` 0 the card lies wholly above the top edge (behind the strip), at 1 in its
// place; it moves straight down in between. Its opacity is the progress, clamped to 0...1.
double cardOffset(double progress, const Rect& card);
double cardOpacity(double progress);

// The mute the header's chip shows: its end, while that lies after `now`.
std::optional<Date> runningMute(std::optional<Date> until, Date now);

}  // namespace veviva::IslandVoiceRules
