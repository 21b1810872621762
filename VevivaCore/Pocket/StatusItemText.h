#pragma once
// The texts other programs give their status icons and menus, made safe to show: one line of
// plain text, markup tags and entities resolved, invisible characters shown as escapes, and
// a bounded length.
#include <cstddef>
#include <string>
#include <string_view>

namespace veviva::statusnotifier {

inline constexpr std::size_t labelLimit = 80;

// The title, else the tooltip's title, else the id.
std::string label(std::string_view title, std::string_view tooltipTitle, std::string_view id);
std::string plainText(std::string_view markup);
// A menu entry's label with its "_" mnemonics written as Qt's "&" ("__" is one "_").
std::string menuLabel(std::string_view raw);

}  // namespace veviva::statusnotifier
