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

// `text` with `hooks = true` in its features table, edited where the parsed document puts
// that table and key (so a "[features]" line inside a multi-line string is left alone):
// the key's lines become "hooks = true", else the line goes right after the table's own
// header, else a new table is appended. Each candidate edit is kept only when it parses to
// exactly the original document plus that setting. Nothing when `text` is not valid TOML or
// no edit gives that; `text` itself when the setting is already true.
std::optional<std::string> settingHooksFeature(std::string_view text);

// Whether `edited` parses to what `original` parses to with features.hooks set to true
// (when `original` is not valid TOML: whether `edited` parses and has that setting).
bool addsOnlyHooksFeature(std::string_view original, std::string_view edited);

}  // namespace veviva::tomlcheck
