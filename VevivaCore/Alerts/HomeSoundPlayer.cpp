/*
 * Passes the onboarding window's cues to the shared sound library, events as they come and
 * interface sounds after a lookup by name. Without a library both calls do nothing.
 */
#include "VevivaCore/Alerts/HomeSoundPlayer.h"

namespace veviva {

void HomeSoundPlayer::playEvent(AlertSound::Event event, AlertSound::Theme theme, double volume) {
    if (library_) library_->play(event, theme, volume);
}

void HomeSoundPlayer::playInterface(std::string_view name, double volume) {
    if (auto sound = interfaceSound(name); sound && library_) library_->play(*sound, volume);
}

// The match is exact and case-sensitive, so "Expand" finds no sound.
std::optional<AlertSound::Interface> HomeSoundPlayer::interfaceSound(std::string_view name) {
    using I = AlertSound::Interface;
    if (name == "expand") return I::expand;
    if (name == "collapse") return I::collapse;
    if (name == "card") return I::card;
    if (name == "approve") return I::approve;
    if (name == "deny") return I::deny;
    if (name == "drop") return I::drop;
    return std::nullopt;
}

}  // namespace veviva
