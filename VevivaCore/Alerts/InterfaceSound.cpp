/*
 * Checks the stored settings and the mute flag before handing a sound to the player callback.
 */
#include "VevivaCore/Alerts/InterfaceSound.h"

namespace veviva {

InterfaceSound::InterfaceSound(std::shared_ptr<UserDefaults> defaults, Player player)
    : defaults_(std::move(defaults)), player_(std::move(player)) {}

bool InterfaceSound::enabled() const {
    auto value = [&](const char* key) -> std::optional<bool> {
        auto stored = defaults_->value(key);
        if (stored && stored->is_boolean()) return stored->get<bool>();
        return std::nullopt;
    };
    // An unset or non-boolean value counts as absent: the main switch is then off, the interface
    // switch on.
    return value(soundEnabledKey) == true && value(interfaceSoundsKey) != false;
}

void InterfaceSound::play(AlertSound::Interface sound) const {
    if (!enabled() || muted_ || !player_) return;
    player_(sound, defaults_->doubleValue(volumeKey).value_or(defaultVolume));
}

}  // namespace veviva
