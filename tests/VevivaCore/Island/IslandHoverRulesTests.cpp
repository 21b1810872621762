/*
 * Checks the pointer rules of the island: which points count as being on it, and when hovering
 * expands or collapses it. The region test is pure geometry over a point, a panel and a screen.
 * The state tests drive one small state machine with made-up times instead of a real clock, so a
 * delay passes only when a later time is handed to update. Each update compares the pointer with
 * where it was before: entering sets an expansion deadline, leaving sets a collapse deadline, and
 * a later update acts on it.
 */
#include "VevivaCore/Island/IslandHoverRegion.h"
#include "VevivaCore/Island/IslandHoverState.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

// Seconds on the hover clock.
Date t(double seconds) {
    return Date{} + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// Rects are x, y, width, height with y growing downwards, so the island below covers x from 555 up
// to but not including 885 (555 + 330).
const Rect screen{0, 0, 1440, 900};
// A compact island hanging from the top edge.
const Rect island{555, 0, 330, 30};

}  // namespace

TEST(IslandHoverRegion, PointsOnTheIslandAndInTheBandAboveIt) {
    struct Case {
        const char* name;
        Point point;
        Rect panel;
        bool inside;
    };
    const Case cases[] = {
        {"inside the island", {600, 10}, island, true},
        {"right edge is outside", {885, 10}, island, false},
        {"1 point above the screen's top edge", {600, -1}, island, true},
        {"2 points above is outside", {600, -2}, island, false},
        {"above, beside the island's width", {554, -1}, island, false},
        {"below the island", {600, 31}, island, false},
        // An island whose top is 20 points down: the band reaches from its top to the edge.
        {"gap above a lowered island", {600, 10}, {555, 20, 330, 30}, true},
        {"lowered 32 points still has a band", {600, 5}, {555, 32, 330, 30}, true},
        {"lowered 33 points has none", {600, 5}, {555, 33, 330, 30}, false},
        {"lowered 33 points, the island itself", {600, 40}, {555, 33, 330, 30}, true},
        // A point in the island counts even when the island lies off the screen.
        {"island off the screen", {2000, 10}, {1990, 0, 100, 30}, true},
        {"off the screen, above it", {2000, -1}, {1990, 0, 100, 30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IslandHoverRegion::contains(c.point, c.panel, screen), c.inside);
    }
}

TEST(IslandHoverState, EnteringArmsAndExpandsAtTheDeadlineInclusive) {
    IslandHoverState state;
    state.update(true, t(10));
    EXPECT_TRUE(state.isArmed());
    EXPECT_EQ(state.expansionDeadline, t(10) + 150ms);
    // Staying inside must not restart the delay: were the deadline moved to 250 ms here, the
    // update at 150 ms would not expand.
    state.update(true, t(10) + 100ms);
    EXPECT_FALSE(state.isExpanded);
    state.update(true, t(10) + 150ms);
    EXPECT_TRUE(state.isExpanded);
    EXPECT_FALSE(state.isArmed());
    EXPECT_FALSE(state.expansionDeadline);
}

TEST(IslandHoverState, LeavingCollapsesAfterTheDelayUnlessThePointerComesBack) {
    IslandHoverState state;
    state.open(t(0));
    // Set by hand so that the next update counts as leaving. An opened island whose pointer was
    // never inside gets no collapse deadline.
    state.isPointerInside = true;
    state.update(false, t(20));
    EXPECT_TRUE(state.isExpanded);
    EXPECT_EQ(state.collapseDeadline, t(20) + 650ms);
    state.update(false, t(20) + 600ms);
    EXPECT_TRUE(state.isExpanded);
    state.update(false, t(20) + 650ms);
    EXPECT_FALSE(state.isExpanded);
    EXPECT_FALSE(state.collapseDeadline);

    IslandHoverState back;
    back.open(t(0));
    back.isPointerInside = true;
    back.update(false, t(20));
    back.update(true, t(20) + 300ms);
    EXPECT_TRUE(back.isExpanded);
    EXPECT_FALSE(back.collapseDeadline);
    // Well past the old deadline of 20.65 s, which shows that coming back cancelled it rather than
    // postponed it.
    back.update(true, t(25));
    EXPECT_TRUE(back.isExpanded);
}

TEST(IslandHoverState, DismissSuppressesUntilThePointerHasLeftOnce) {
    IslandHoverState state;
    state.update(true, t(0));
    // The first update only arms; this one, past the 150 ms deadline, expands.
    state.update(true, t(1));
    ASSERT_TRUE(state.isExpanded);
    state.dismiss();
    EXPECT_FALSE(state.isExpanded);
    EXPECT_TRUE(state.suppressUntilExit);
    state.update(true, t(2));
    state.update(true, t(5));
    EXPECT_FALSE(state.isExpanded);
    EXPECT_FALSE(state.isArmed());
    state.update(false, t(6));
    EXPECT_FALSE(state.suppressUntilExit);
    state.update(true, t(7));
    EXPECT_TRUE(state.isArmed());
    state.update(true, t(7) + 150ms);
    EXPECT_TRUE(state.isExpanded);
}

TEST(IslandHoverState, OpenWithThePointerElsewhereStaysUntilEnteredAndLeft) {
    IslandHoverState state;
    state.open(t(0));
    // Thirty-nine seconds outside, far beyond 650 ms, yet without a step from inside to outside no
    // collapse starts.
    for (int i = 1; i < 40; ++i) state.update(false, t(i));
    EXPECT_TRUE(state.isExpanded);
    state.update(true, t(50));
    state.update(false, t(51));
    state.update(false, t(51) + 649ms);
    EXPECT_TRUE(state.isExpanded);
    state.update(false, t(51) + 650ms);
    EXPECT_FALSE(state.isExpanded);
}

TEST(IslandHoverState, LeavingWhileArmedDropsThePendingExpansion) {
    IslandHoverState state;
    state.update(true, t(0));
    state.update(false, t(0) + 100ms);
    EXPECT_FALSE(state.expansionDeadline);
    EXPECT_FALSE(state.isPointerInside);
    // Past the dropped deadline of 0.15 s, so an expansion left pending would show here.
    state.update(false, t(1));
    EXPECT_FALSE(state.isExpanded);
    state.reset();
    EXPECT_EQ(state, IslandHoverState{});
}
