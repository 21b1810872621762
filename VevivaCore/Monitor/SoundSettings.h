#pragma once
// The alert sounds' settings: whether they play, in which theme, how loud, and for which
// events. The monitor composes them; each field is stored the moment it is assigned.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

namespace SoundSetting {
inline constexpr Setting<bool> enabled{"codexSoundEnabled", false};
inline constexpr Setting<AlertSound::Theme> theme{"alertSoundTheme", AlertSound::Theme::zezurizu};
// The volume slider chooses from 0.1 to 1.
inline constexpr Setting<double> volume{"alertSoundVolume", 0.7, Setting<double>::Range{0.1, 1.0}};
inline constexpr Setting<bool> interfaceSounds{"interfaceSounds", true};
// The enabled events' raw words; absent: AlertSound::defaultEnabled().
inline constexpr const char* eventsKey = "alertSoundEvents";
// Set once the three newer events were added to the stored ones.
inline constexpr const char* eventsMigratedKey = "alertSoundEventsV2";
}  // namespace SoundSetting

class SoundSettings {
public:
    explicit SoundSettings(WillChangeSignal& willChange);
    SoundSettings(const SoundSettings&) = delete;
    SoundSettings& operator=(const SoundSettings&) = delete;

    MonitorField<bool> enabled;
    MonitorField<AlertSound::Theme> theme;
    MonitorField<double> volume;
    MonitorField<bool> interfaceSounds;
    MonitorField<std::set<AlertSound::Event>> events;

    // The stored values, announcing nothing; notes the newer events' addition in the store.
    void load(UserDefaults& store);
    // Every assignment from now on is stored at once; `switchedOn` runs when the sounds turn on.
    void storeChanges(UserDefaults& store, std::function<void()> switchedOn);

    // The enabled events, adding the three newer events once per store (and noting it).
    static std::set<AlertSound::Event> loadEvents(UserDefaults& store);
    // The raw words, in ascending text order.
    static std::vector<std::string> eventWords(const std::set<AlertSound::Event>& events);
};

}  // namespace veviva
