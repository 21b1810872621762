#pragma once
// The island's settings: how and where it shows, as the user chose in its settings pane. The
// monitor composes them; each field is stored the moment it is assigned.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veviva {

namespace IslandSetting {
inline constexpr Setting<bool> enabled{"codexIslandEnabled", true};
inline constexpr Setting<bool> showPreviews{"codexShowPreviews", true};
// Empty: the primary screen.
inline constexpr Setting<std::string_view> screenID{"codexIslandScreenID", ""};
inline constexpr Setting<IslandCompactStyle> compactStyle{"islandCompactStyle", IslandCompactStyle::detailed};
inline constexpr Setting<bool> autoExpandOnAttention{"islandAutoExpandOnAttention", true};
inline constexpr Setting<bool> smartSuppression{"islandSmartSuppression", true};
inline constexpr Setting<bool> attentionShortcutsEnabled{"attentionShortcutsEnabled", true};
inline constexpr Setting<AttentionShortcutModifier> attentionShortcutModifier{"attentionShortcutModifier",
                                                                              AttentionShortcutModifier::control};
inline constexpr Setting<bool> showUsage{"islandShowUsage", true};
inline constexpr Setting<std::int64_t> fontDelta{"islandFontDelta", 0};
inline constexpr Setting<std::int64_t> maxWidth{"islandMaxWidth", 680};
// Below 1: as many rows as fit, up to six.
inline constexpr Setting<std::int64_t> maxHeight{"islandMaxHeight", 0};
// The tallest the result bubble's body gets.
inline constexpr Setting<std::int64_t> completionCardHeight{"completionCardHeight", 240};
}  // namespace IslandSetting

class IslandSettings {
public:
    explicit IslandSettings(WillChangeSignal& willChange);
    IslandSettings(const IslandSettings&) = delete;
    IslandSettings& operator=(const IslandSettings&) = delete;

    MonitorField<bool> enabled;
    MonitorField<bool> showPreviews;
    MonitorField<std::string> screenID;
    MonitorField<IslandCompactStyle> compactStyle;
    MonitorField<bool> autoExpandOnAttention;
    MonitorField<bool> smartSuppression;
    MonitorField<bool> attentionShortcutsEnabled;
    MonitorField<AttentionShortcutModifier> attentionShortcutModifier;
    MonitorField<bool> showUsage;
    MonitorField<std::int64_t> fontDelta;
    MonitorField<std::int64_t> maxWidth;
    MonitorField<std::int64_t> maxHeight;
    MonitorField<std::int64_t> completionCardHeight;

    // The stored values, announcing nothing.
    void load(const UserDefaults& store);

    // What runs after a change is stored, besides the store itself.
    struct Followers {
        std::function<void()> enabledChanged;
        std::function<void()> screenChanged;
        // The island's look or its window's placement changed (style, shortcuts, sizes).
        std::function<void()> lookChanged;
    };
    // Every assignment from now on is stored at once, then told to its follower.
    void storeChanges(UserDefaults& store, Followers followers);
};

}  // namespace veviva
