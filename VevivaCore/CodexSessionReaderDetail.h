#pragma once
// Small helpers the Codex reader's source files share; not for other components.
#include "Platform/Date.h"

#include <optional>
#include <string>

namespace veviva::codexdetail {

// The whole text as a finite decimal floating-point number; nothing otherwise.
std::optional<double> number(const std::string& text);
// Seconds since 1970 as a Date, when a Date can hold them.
std::optional<Date> dateFromSeconds(double seconds);

}  // namespace veviva::codexdetail
