#pragma once
#include "Platform/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace veviva::iso8601 {

// "2026-12-13T07:40:56Z": UTC, whole seconds (a fraction is dropped, not rounded).
std::string format(Date date);

// Accepts "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+HH:MM" or "+HHMM" (either sign).
// A fraction of a second is refused, as the program's own files never carry one.
std::optional<Date> parse(std::string_view text);
// The same, also taking a fraction of a second ("…:56.7Z"), which is dropped.
std::optional<Date> parseDroppingFraction(std::string_view text);

}  // namespace veviva::iso8601
