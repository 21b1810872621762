#pragma once
// The names of the alert sounds: the events that can play one and the themes they play
// in. The monitor stores the user's choice of both; the sounds themselves live elsewhere.
#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace veviva {

namespace AlertSound {
enum class Event {
    sessionStart,
    promptSubmitted,
    completed,
    failed,
    attention,
    spam,
    contextLimit,
    usageWarning,
    usageReset
};
enum class Theme { zezurizu, crystal, wood, droplet };
// The short sounds of the interface itself.
enum class Interface { expand, collapse, card, approve, deny, drop };

// The events that sound when the user never chose.
std::set<Event> defaultEnabled();
}  // namespace AlertSound

std::string_view rawValue(AlertSound::Event event);
std::string_view rawValue(AlertSound::Theme theme);

namespace AlertSoundEvents {
inline constexpr std::array<AlertSound::Event, 9> allCases{
    AlertSound::Event::sessionStart, AlertSound::Event::promptSubmitted, AlertSound::Event::completed,
    AlertSound::Event::failed,       AlertSound::Event::attention,       AlertSound::Event::spam,
    AlertSound::Event::contextLimit, AlertSound::Event::usageWarning,    AlertSound::Event::usageReset};
std::optional<AlertSound::Event> fromRawValue(std::string_view raw);
}  // namespace AlertSoundEvents

namespace AlertSoundThemes {
inline constexpr std::array<AlertSound::Theme, 4> allCases{AlertSound::Theme::zezurizu, AlertSound::Theme::crystal,
                                                           AlertSound::Theme::wood, AlertSound::Theme::droplet};
std::optional<AlertSound::Theme> fromRawValue(std::string_view raw);
}  // namespace AlertSoundThemes

}  // namespace veviva
