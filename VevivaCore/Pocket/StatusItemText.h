#pragma once
// The texts other programs give their status icons and menus, made safe to show: one line of
// plain text, markup tags and entities resolved, invisible characters shown as escapes, and
// a bounded length.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace veviva::statusnotifier {

inline constexpr std::size_t labelLimit = 80;

// The first of the texts that is not blank (for an item, as a panel names it: its title, else
// its tooltip's title, else its id, else its program's name).
std::string label(std::initializer_list<std::string_view> texts);
std::string plainText(std::string_view markup);
// A menu entry's label as Qt's menus take it: its first single "_" marks the key (as "&"), any
// other is not shown, "__" is one "_", and a "&" of the label shows as itself.
std::string menuLabel(std::string_view raw);

}  // namespace veviva::statusnotifier
