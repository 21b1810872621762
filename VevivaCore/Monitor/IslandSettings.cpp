/*
 * Gives the island's settings their defaults, replaces those with the stored values and writes
 * later changes back. The constructor, load() and storeChanges() each go through the same list of
 * fields, so a new setting needs a line in all three. After storeChanges() each field carries a
 * rule that saves it and then calls its follower, if it has one.
 */
#include "VevivaCore/Monitor/IslandSettings.h"

#include <utility>

namespace veviva {

// All fields share one signal. The default screen id is a string_view, so it is copied into a
// string the field owns.
IslandSettings::IslandSettings(WillChangeSignal& willChange)
    : enabled(willChange, IslandSetting::enabled.defaultValue),
      showPreviews(willChange, IslandSetting::showPreviews.defaultValue),
      screenID(willChange, std::string(IslandSetting::screenID.defaultValue)),
      compactStyle(willChange, IslandSetting::compactStyle.defaultValue),
      autoExpandOnAttention(willChange, IslandSetting::autoExpandOnAttention.defaultValue),
      smartSuppression(willChange, IslandSetting::smartSuppression.defaultValue),
      attentionShortcutsEnabled(willChange, IslandSetting::attentionShortcutsEnabled.defaultValue),
      attentionShortcutModifier(willChange, IslandSetting::attentionShortcutModifier.defaultValue),
      showUsage(willChange, IslandSetting::showUsage.defaultValue),
      fontDelta(willChange, IslandSetting::fontDelta.defaultValue),
      maxWidth(willChange, IslandSetting::maxWidth.defaultValue),
      maxHeight(willChange, IslandSetting::maxHeight.defaultValue),
      completionCardHeight(willChange, IslandSetting::completionCardHeight.defaultValue) {}

void IslandSettings::load(const UserDefaults& store) {
    using monitorsettings::read;
    using monitorsettings::readChoice;
    enabled.initialize(read(store, IslandSetting::enabled));
    showPreviews.initialize(read(store, IslandSetting::showPreviews));
    screenID.initialize(read(store, IslandSetting::screenID));
    // The enum settings go through readChoice with their fromRawValue, which maps the stored raw
    // value to a choice; plain values use read.
    compactStyle.initialize(readChoice(store, IslandSetting::compactStyle, IslandCompactStyles::fromRawValue));
    autoExpandOnAttention.initialize(read(store, IslandSetting::autoExpandOnAttention));
    smartSuppression.initialize(read(store, IslandSetting::smartSuppression));
    attentionShortcutsEnabled.initialize(read(store, IslandSetting::attentionShortcutsEnabled));
    attentionShortcutModifier.initialize(
        readChoice(store, IslandSetting::attentionShortcutModifier, AttentionShortcutModifiers::fromRawValue));
    showUsage.initialize(read(store, IslandSetting::showUsage));
    fontDelta.initialize(read(store, IslandSetting::fontDelta));
    maxWidth.initialize(read(store, IslandSetting::maxWidth));
    maxHeight.initialize(read(store, IslandSetting::maxHeight));
    completionCardHeight.initialize(read(store, IslandSetting::completionCardHeight));
}

// The store is kept by address and used at each later change, so it must outlive these settings.
// Calling this again sets the rules anew, with the followers given then.
void IslandSettings::storeChanges(UserDefaults& store, Followers followers) {
    UserDefaults* defaults = &store;
    auto keep = [defaults](auto& field, const auto& setting, std::function<void()> then = {}) {
        // The rule outlives this call, yet its references stay good: field is a member of this
        // object, which can't be copied, and setting is a constant at namespace scope.
        field.setChangeRule([defaults, &field, &setting, then = std::move(then)](const auto&) {
            // Saves what the field holds at that moment; the rule's own argument is unused. The
            // store comes first so that a follower reading the preferences finds the new value.
            monitorsettings::store(*defaults, setting, field());
            if (then) then();
        });
    };
    keep(enabled, IslandSetting::enabled, std::move(followers.enabledChanged));
    keep(showPreviews, IslandSetting::showPreviews);
    keep(screenID, IslandSetting::screenID, std::move(followers.screenChanged));
    // lookChanged is copied here, not moved as the other two followers are, because six fields
    // share it; a move would leave the later ones without a dependable callback.
    keep(compactStyle, IslandSetting::compactStyle, followers.lookChanged);
    keep(autoExpandOnAttention, IslandSetting::autoExpandOnAttention);
    keep(smartSuppression, IslandSetting::smartSuppression);
    keep(attentionShortcutsEnabled, IslandSetting::attentionShortcutsEnabled, followers.lookChanged);
    keep(attentionShortcutModifier, IslandSetting::attentionShortcutModifier, followers.lookChanged);
    keep(showUsage, IslandSetting::showUsage);
    keep(fontDelta, IslandSetting::fontDelta, followers.lookChanged);
    keep(maxWidth, IslandSetting::maxWidth, followers.lookChanged);
    keep(maxHeight, IslandSetting::maxHeight, followers.lookChanged);
    keep(completionCardHeight, IslandSetting::completionCardHeight);
}

}  // namespace veviva
