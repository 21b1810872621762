/*
 * Ties five observable sound settings to a preferences store. Each field starts at its default,
 * load replaces that with the stored value, and storeChanges installs a rule per field that writes
 * later assignments back. Events are stored as a list of words, so they have their own conversion
 * in each direction.
 */
#include "VevivaCore/Monitor/SoundSettings.h"

#include <algorithm>
#include <utility>

namespace veviva {

SoundSettings::SoundSettings(WillChangeSignal& willChange)
    : enabled(willChange, SoundSetting::enabled.defaultValue),
      theme(willChange, SoundSetting::theme.defaultValue),
      volume(willChange, SoundSetting::volume.defaultValue),
      interfaceSounds(willChange, SoundSetting::interfaceSounds.defaultValue),
      events(willChange) {}

void SoundSettings::load(UserDefaults& store) {
    using monitorsettings::read;
    enabled.initialize(read(store, SoundSetting::enabled));
    theme.initialize(monitorsettings::readChoice(store, SoundSetting::theme, AlertSoundThemes::fromRawValue));
    volume.initialize(read(store, SoundSetting::volume));
    interfaceSounds.initialize(read(store, SoundSetting::interfaceSounds));
    events.initialize(loadEvents(store));
}

void SoundSettings::storeChanges(UserDefaults& store, std::function<void()> switchedOn) {
    // The rules keep this pointer and `this`, so the store and the settings must both outlive
    // them.
    UserDefaults* defaults = &store;
    enabled.setChangeRule([this, defaults, switchedOn = std::move(switchedOn)](const bool& old) {
        monitorsettings::store(*defaults, SoundSetting::enabled, enabled());
        // Runs after the value is stored, and only on a change from off to on; assigning true
        // again does not call it.
        if (!old && enabled() && switchedOn) switchedOn();
    });
    theme.setChangeRule(
        [this, defaults](const AlertSound::Theme&) { monitorsettings::store(*defaults, SoundSetting::theme, theme()); });
    volume.setChangeRule(
        [this, defaults](const double&) { monitorsettings::store(*defaults, SoundSetting::volume, volume()); });
    interfaceSounds.setChangeRule([this, defaults](const bool&) {
        monitorsettings::store(*defaults, SoundSetting::interfaceSounds, interfaceSounds());
    });
    events.setChangeRule([this, defaults](const std::set<AlertSound::Event>&) {
        defaults->set(SoundSetting::eventsKey, eventWords(events()));
    });
}

std::set<AlertSound::Event> SoundSettings::loadEvents(UserDefaults& store) {
    std::set<AlertSound::Event> loaded;
    if (auto words = store.stringArrayValue(SoundSetting::eventsKey)) {
        // Unknown words are dropped. A stored but empty list does not bring back the defaults.
        for (const auto& word : *words)
            if (auto event = AlertSoundEvents::fromRawValue(word)) loaded.insert(*event);
    } else {
        loaded = AlertSound::defaultEnabled();
    }
    // Without this flag, one of the three events that had been switched off would return at every
    // load.
    if (!store.value(SoundSetting::eventsMigratedKey)) {
        loaded.insert({AlertSound::Event::contextLimit, AlertSound::Event::usageWarning, AlertSound::Event::usageReset});
        store.set(SoundSetting::eventsMigratedKey, true);
    }
    return loaded;
}

std::vector<std::string> SoundSettings::eventWords(const std::set<AlertSound::Event>& events) {
    std::vector<std::string> words;
    for (auto event : events) words.emplace_back(rawValue(event));
    // Makes the stored list independent of the order of the enum.
    std::sort(words.begin(), words.end());
    return words;
}

}  // namespace veviva
