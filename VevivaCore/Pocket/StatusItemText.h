#pragma once
// The texts other programs give their status icons and menus, made safe to show: one line of
// plain text, markup tags and entities resolved, invisible characters shown as escapes, and
// a bounded length.
#include <cstddef>
#include <string>
#include <string_view>

namespace veviva::statusnotifier {

inline constexpr std::size_t labelLimit = 80;

// The first of three texts that is not blank (for an item: its title, else its id, else its
// bus name).
std::string label(std::string_view first, std::string_view second, std::string_view third);
std::string plainText(std::string_view markup);
// A menu entry's label with its "_" mnemonics written as Qt's "&" ("__" is one "_").
std::string menuLabel(std::string_view raw);

}  // namespace veviva::statusnotifier
