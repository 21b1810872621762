/*
 * Turns pointer samples into expansion and collapse. Entering or leaving sets a deadline, and
 * later samples with the same pointer state carry it out once its time has come, so samples must
 * keep arriving while one is pending.
 */
#include "VevivaCore/Island/IslandHoverState.h"

namespace veviva {

void IslandHoverState::update(bool pointerInside, Date now) {
    if (pointerInside == isPointerInside) {
        // Entering at 0 ms sets the deadline to 150: a sample at 100 changes nothing, one at 160
        // expands.
        if (pointerInside && !isExpanded) expansionCheck(now);
        if (!pointerInside && isExpanded) collapseCheck(now);
        return;
    }
    if (pointerInside) {
        isPointerInside = true;
        // Coming back before the deadline cancels the pending collapse.
        collapseDeadline.reset();
        if (isExpanded) {
            expansionDeadline.reset();
            return;
        }
        if (suppressUntilExit) expansionDeadline.reset();
        else expansionDeadline = now + expansionDelay;
        expansionCheck(now);
        return;
    }
    isPointerInside = false;
    suppressUntilExit = false;
    expansionDeadline.reset();
    if (isExpanded) {
        collapseDeadline = now + collapseDelay;
        collapseCheck(now);
    } else {
        collapseDeadline.reset();
    }
}

void IslandHoverState::expansionCheck(Date now) {
    if (suppressUntilExit || !expansionDeadline || *expansionDeadline > now) return;
    isExpanded = true;
    expansionDeadline.reset();
}

void IslandHoverState::collapseCheck(Date now) {
    if (!collapseDeadline || *collapseDeadline > now) return;
    isExpanded = false;
    collapseDeadline.reset();
}

void IslandHoverState::open(Date) {
    isExpanded = true;
    expansionDeadline.reset();
    // With no collapse deadline, an island opened while the pointer is outside stays open until
    // the pointer enters and leaves.
    collapseDeadline.reset();
    suppressUntilExit = false;
}

void IslandHoverState::dismiss() {
    isExpanded = false;
    suppressUntilExit = isPointerInside;
    expansionDeadline.reset();
    collapseDeadline.reset();
}

}  // namespace veviva
