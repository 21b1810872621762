#pragma once
// When hovering expands the island and when leaving collapses it: a pure state fed one
// pointer sample at a time with a monotonic time. A deadline never fires on its own; it is
// only compared with the time of the next sample.
#include "Platform/Date.h"

#include <chrono>
#include <optional>

namespace veviva {

struct IslandHoverState {
    static constexpr std::chrono::milliseconds expansionDelay{150};
    static constexpr std::chrono::milliseconds collapseDelay{650};

    bool isExpanded = false;
    bool isPointerInside = false;
    std::optional<Date> expansionDeadline;
    std::optional<Date> collapseDeadline;
    bool suppressUntilExit = false;

    bool operator==(const IslandHoverState&) const = default;

    // The pointer is inside and an expansion is pending.
    bool isArmed() const { return isPointerInside && !isExpanded && expansionDeadline.has_value(); }

    void update(bool pointerInside, Date now);
    // Expanded at once, not by hovering; the pointer flag stays as it is.
    void open(Date now);
    // Collapsed at once; no hover expansion until the pointer has left when it is inside now.
    void dismiss();
    void reset() { *this = IslandHoverState{}; }

private:
    void expansionCheck(Date now);
    void collapseCheck(Date now);
};

}  // namespace veviva
