/*
 * Computes the speaking card's place, motion and visibility, and drops mutes that have ended.
 */
#include "VevivaCore/Island/IslandVoiceRules.h"

#include <algorithm>

namespace veviva::IslandVoiceRules {

Rect speakingCardFrame(const Rect& compactFrame) {
    return {compactFrame.midX() - cardWidth / 2, compactFrame.maxY() + cardGap, cardWidth, cardHeight};
}

bool showsSpeakingCard(bool expanded, bool speaking) { return !expanded && speaking; }

Spring cardSpring() { return {0.35, 0.85}; }

double cardOffset(double progress, const Rect& card) { return -(1 - progress) * card.maxY(); }

double cardOpacity(double progress) { return std::clamp(progress, 0.0, 1.0); }

std::optional<Date> runningMute(std::optional<Date> until, Date now) {
    if (until && *until > now) return until;
    return std::nullopt;
}

}  // namespace veviva::IslandVoiceRules
