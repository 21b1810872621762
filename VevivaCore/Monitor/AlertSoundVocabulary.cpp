/*
 * Ties the sound events and themes to fixed text names in both directions and gives the events
 * that are on by default. The switches spell the names out, and the lookups back from text search
 * the allCases arrays of the header.
 */
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"

#include "VevivaCore/Support/RawValues.h"

namespace veviva {

std::set<AlertSound::Event> AlertSound::defaultEnabled() {
    return {Event::completed, Event::attention, Event::failed, Event::contextLimit, Event::usageWarning, Event::usageReset};
}

std::string_view rawValue(AlertSound::Event event) {
    switch (event) {
    case AlertSound::Event::sessionStart: return "sessionStart";
    case AlertSound::Event::promptSubmitted: return "promptSubmitted";
    case AlertSound::Event::completed: return "completed";
    case AlertSound::Event::failed: return "failed";
    case AlertSound::Event::attention: return "attention";
    case AlertSound::Event::spam: return "spam";
    case AlertSound::Event::contextLimit: return "contextLimit";
    case AlertSound::Event::usageWarning: return "usageWarning";
    case AlertSound::Event::usageReset: return "usageReset";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new event has no name.
    return "";
}

std::string_view rawValue(AlertSound::Theme theme) {
    switch (theme) {
    case AlertSound::Theme::zezurizu: return "zezurizu";
    case AlertSound::Theme::crystal: return "crystal";
    case AlertSound::Theme::wood: return "wood";
    case AlertSound::Theme::droplet: return "droplet";
    }
    return "";
}

// A new event has to join allCases as well as the switch, or its name cannot be found here.
std::optional<AlertSound::Event> AlertSoundEvents::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::optional<AlertSound::Theme> AlertSoundThemes::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

}  // namespace veviva
