/*
 * Gives the words of the two island setting enumerations and finds the case for a word. Both
 * directions must agree: a new case needs its word in the switch and its place in the header's
 * `allCases`, the list that fromRawValue searches.
 */
#include "VevivaCore/Monitor/MonitorTypes.h"

#include "VevivaCore/Support/RawValues.h"

namespace veviva {

std::string_view rawValue(AttentionShortcutModifier value) {
    switch (value) {
    case AttentionShortcutModifier::control: return "control";
    case AttentionShortcutModifier::option: return "option";
    case AttentionShortcutModifier::command: return "command";
    }
    return "";
}

std::optional<AttentionShortcutModifier> AttentionShortcutModifiers::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::string_view rawValue(IslandCompactStyle value) {
    switch (value) {
    case IslandCompactStyle::detailed: return "detailed";
    case IslandCompactStyle::clean: return "clean";
    }
    return "";
}

std::optional<IslandCompactStyle> IslandCompactStyles::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

}  // namespace veviva
