#pragma once
// The settings window's vocabulary: each pane's title, subtitle and symbol, and what the
// sidebar draws above its entry (a group label or a divider).
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <string>
#include <string_view>

namespace veviva {

namespace MainPanes {

std::string_view title(MainPane pane);
std::string_view subtitle(MainPane pane);
std::string_view symbol(MainPane pane);

// Above a sidebar entry: nothing, a group's label, or a divider.
struct GroupMark {
    enum class Kind { none, label, divider };
    Kind kind = Kind::none;
    std::string_view label;
    bool operator==(const GroupMark&) const = default;
};
GroupMark groupMark(MainPane pane);

// What a screen reader says of a sidebar entry: its title, and that it needs the user.
std::string accessibleName(MainPane pane, bool attention);

}  // namespace MainPanes

}  // namespace veviva
