#pragma once
// A TOML parser's view of a text, for checking what we write into other programs' TOML files.
#include <optional>
#include <string>
#include <string_view>

namespace veviva::tomlcheck {

// Nothing when `text` is valid TOML; otherwise the parser's description of the first error.
std::optional<std::string> parseError(std::string_view text);

// The boolean at a dotted path ("features.hooks"); nothing when the text does not parse,
// the key is missing or holds another type.
std::optional<bool> boolean(std::string_view text, std::string_view dottedPath);

}  // namespace veviva::tomlcheck
