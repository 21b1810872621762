#pragma once
// The expanded header's row beside the camera notch: the lead item and as many usage
// meters as fit stand left of the notch, the other meters and the actions right of it;
// when the row does not fit beside the notch it moves below the strip. A pure value: it
// reads its four lengths and the sizes its items report, and keeps nothing between calls.
#include "Platform/Geometry.h"

#include <functional>
#include <optional>
#include <vector>

namespace veviva {

// One item of the row, measured on request. The first item is the lead, the last the
// actions, every item between them one meter in display order.
struct HeaderItem {
    // The item's size for a proposed width (nothing: no width proposed); the height is
    // never proposed. A meter's compact size is its size for a width of 0.
    std::function<Size(std::optional<double> width)> sizeThatFits;
};

struct NotchHeaderLayout {
    double notchWidth = 0;   // 0 or less: no notch
    double stripHeight = 0;  // the strip beside the notch, from the top of the bounds
    double clearance = 14;   // kept free on each side of the notch
    double spacing = 12;     // between neighbouring items

    struct Plan {
        bool inStrip = false;
        int leftMeters = 0;  // meters, from the first, on the left side
        Size lead;
        std::vector<Size> meters;
        Size actions;
        bool operator==(const Plan&) const = default;
    };

    Plan arrange(const std::vector<HeaderItem>& items, double width) const;

    // The row's size for a proposed width (600 when none is proposed).
    Size sizeThatFits(const std::vector<HeaderItem>& items, std::optional<double> width) const;

    // Each item's frame in `bounds`; nothing for an item that is not placed. Fewer than
    // two items: none is placed.
    std::vector<std::optional<Rect>> place(const std::vector<HeaderItem>& items, const Rect& bounds) const;

    static constexpr double unproposedWidth = 600;
};

}  // namespace veviva
