#pragma once
// The one gate through which the views play their interface sounds: it reads the user's
// sound settings at every call and can be muted while a command from the phone runs.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Alerts/AlertSound.h"
#include "VevivaCore/Monitor/SoundSettings.h"

#include <functional>
#include <memory>

namespace veviva {

class InterfaceSound {
public:
    using Player = std::function<void(AlertSound::Interface, double volume)>;

    InterfaceSound(std::shared_ptr<UserDefaults> defaults, Player player);

    // "codexSoundEnabled" is true and "interfaceSounds" is not false.
    bool enabled() const;
    // Plays the sound when enabled and not muted, at the alert volume (its default when unset).
    void play(AlertSound::Interface sound) const;

    bool muted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }

    static constexpr const char* soundEnabledKey = SoundSetting::enabled.key;
    static constexpr const char* interfaceSoundsKey = SoundSetting::interfaceSounds.key;
    static constexpr const char* volumeKey = SoundSetting::volume.key;
    static constexpr double defaultVolume = SoundSetting::volume.defaultValue;

private:
    std::shared_ptr<UserDefaults> defaults_;
    Player player_;
    bool muted_ = false;
};

}  // namespace veviva
