/*
 * Turns dropped text into a checked move request and a chosen spacing into a stored, applied one.
 * The work itself goes through the callbacks; what is kept here changes only once the checks have
 * passed.
 */
#include "VevivaCore/Pocket/PocketLayout.h"

#include <charconv>
#include <limits>

namespace veviva {

namespace pocketrules {

std::optional<std::uint32_t> windowNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // from_chars takes no plus sign, and no minus for an unsigned value, so one sign is removed by
    // hand. "+7" gives 7, "-0" gives 0, while "-7", "++7" and "7 " are refused.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        if (value != 0) return std::nullopt;
        return 0u;
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace pocketrules

void PocketLayout::setSpacing(std::optional<int> value) {
    if (value == spacing_.current()) return;
    if (spacingUnavailableText) return;
    // The write comes first: spacing_ changes only after it succeeds, and applySpacing then runs
    // with the new value already published.
    if (!writeSpacing(value)) {
        message.set(std::string(spacingFailedText));
        return;
    }
    spacing_.set(value);
    applySpacing();
}

bool PocketLayout::drop(const std::vector<std::string>& texts, bool toPocket, std::optional<std::uint32_t> before) {
    // Only the first text counts. True means that the move was requested, not that it has
    // happened.
    if (texts.empty()) return false;
    const auto number = pocketrules::windowNumber(texts.front());
    if (!number) return false;
    if (before && *before == *number) return false;
    if (moving.current()) return false;
    moveTile(*number, toPocket, before);
    return true;
}

}  // namespace veviva
