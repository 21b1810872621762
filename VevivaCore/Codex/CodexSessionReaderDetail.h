#pragma once
// Small helpers the Codex reader's source files share; not for other components.
#include "Platform/Date.h"
#include "VevivaCore/Support/Json.h"

#include <optional>
#include <string>

namespace veviva::codexdetail {

// The whole text as a finite decimal floating-point number; nothing otherwise.
std::optional<double> number(const std::string& text);
// Seconds since 1970 as a Date, when a Date can hold them.
std::optional<Date> dateFromSeconds(double seconds);
// The member `key` of an object; null when it is missing or `object` is no object.
const Json& valueOf(const Json& object, const char* key);
// The "text" values of a content array whose elements are all objects, joined with one
// blank; nothing for anything else.
std::optional<std::string> joinedTexts(const Json& content);

}  // namespace veviva::codexdetail
