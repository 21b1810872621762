#pragma once
// Reading agents' JSON leniently: nothing here throws. A value that does not parse
// counts as absent, a key whose value has the wrong type counts as absent.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

using Json = nlohmann::json;

namespace json {

// Parses text; gives nothing for invalid JSON (invalid UTF-8 and NUL bytes included) and for
// documents nested deeper than jsontext::maximumNesting.
std::optional<Json> parse(std::string_view text);
// Parses text and keeps it only when it is an object.
std::optional<Json> parseObject(std::string_view text);

// Compact text, as the agents expect replies. Invalid UTF-8 becomes U+FFFD instead of throwing.
std::string compact(const Json& value);
// Pretty text with sorted keys and unescaped slashes, two-space indent, no final line feed.
std::string pretty(const Json& value);
// Appends `pretty(value)` to `out`, stopping once `out` is longer than `limit` bytes, so a
// deep or long document costs no more than the limit (pretty text grows with the square of
// the nesting). True when the whole text was written.
bool prettyWithin(const Json& value, std::size_t limit, std::string& out);

// Typed look-ups on an object. A non-object, a missing key or a wrong type: nothing.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> string(const Json& object, std::string_view key);
std::optional<bool> boolean(const Json& object, std::string_view key);
// Integral numbers that fit 64 bits (a float with no fraction counts; strings do not).
std::optional<long long> integer(const Json& object, std::string_view key);
std::optional<double> number(const Json& object, std::string_view key);
const Json* object(const Json& object, std::string_view key);
const Json* array(const Json& object, std::string_view key);

// An array whose elements are all objects (an empty array too).
bool isArrayOfObjects(const Json& value);

// The value itself, typed.
std::optional<std::string> asString(const Json& value);
std::optional<long long> asInteger(const Json& value);

}  // namespace json
}  // namespace veviva
