/*
 * Pins the geometry of the reply bubble and the rules that fill the compact strip. The bubble
 * tests change one input struct step by step, so each placement builds on the values set before
 * it, and the tail offset that place() returns is then limited by tailCentre(). The strip tests go
 * from box widths, through the room a title and a status share, to what the left and right boxes
 * show for a glance.
 */
#include "VevivaCore/Island/CompactGlanceRules.h"
#include "VevivaCore/Island/ResultBubbleLayout.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace C = CompactGlanceRules;

TEST(ResultBubbleLayout, WidthHeightAndPlacement) {
    ResultBubbleLayout::Inputs in;
    in.container = {680, 500};
    in.panelHeight = 612;
    in.maxBodyHeight = 240;
    in.anchor = {100, 60, 300, 18};
    in.idealWidth = 40;
    in.bodyHeight = 40;
    auto l = ResultBubbleLayout::place(in);
    // The ideal width of 40 is raised to the minimum of 200.
    EXPECT_EQ(l.frame.width, 200) << "a short reply";
    EXPECT_EQ(l.frame.height, 30 + 40 + 12 + 7);
    EXPECT_TRUE(l.tailOnTop);
    // Below the anchor with a gap of 3: 60 + 18 + 3 = 81. The bubble is centred on the anchor's
    // middle, 250, so x is 250 − 100 = 150, and tailX is that middle measured from the bubble's
    // left edge.
    EXPECT_EQ(l.frame.y, 81);
    EXPECT_EQ(l.frame.x, 150);
    EXPECT_EQ(l.tailX, 100);
    EXPECT_FALSE(l.scrolls);

    in.idealWidth = 900;
    in.bodyHeight = 900;
    l = ResultBubbleLayout::place(in);
    // Both sizes hit their caps, 460 wide and 240 for the body. The reply's 900 is taller than the
    // body shown, hence the scrolling.
    EXPECT_EQ(l.frame.width, 460);
    EXPECT_EQ(l.frame.height, 30 + 240 + 12 + 7);
    EXPECT_TRUE(l.scrolls);
    in.container.width = 300;
    EXPECT_EQ(ResultBubbleLayout::place(in).frame.width, 260) << "container − 40 wins";
    in.container.width = 30;
    EXPECT_EQ(ResultBubbleLayout::place(in).frame.width, 0) << "never negative on a tiny container";

    // Near the bottom: above the anchor, tail at the bottom.
    in.container = {680, 500};
    // The inputs of 900 still apply, so the bubble is 289 high. Below the anchor it would run from
    // 521 to 810, past the panel's 612, so it flips and starts at 500 − 3 − 289 = 208.
    in.anchor = {100, 500, 300, 18};
    l = ResultBubbleLayout::place(in);
    EXPECT_FALSE(l.tailOnTop);
    EXPECT_EQ(l.frame.y, 500 - 3 - l.frame.height);
    // A short panel: the top stops at 4.
    in.panelHeight = 200;
    // It fits neither way: below it would end at 121 + 289 = 410 in a panel of 200, above it would
    // start at −192. The upper side is kept and its top is held at 4.
    in.anchor = {100, 100, 300, 18};
    l = ResultBubbleLayout::place(in);
    EXPECT_FALSE(l.tailOnTop);
    EXPECT_EQ(l.frame.y, 4);

    // Far left and far right: 20 from the edge, the tail still on the anchor.
    in.panelHeight = 612;
    in.idealWidth = 40;
    in.bodyHeight = 40;
    // Centred on 5 the bubble would start at −95, so it is pushed to 20 and the raw offset becomes
    // 5 − 20 = −15. tailCentre() brings that back to 20, keeping the tail off the corner. On the
    // right, 675 − 460 = 215 becomes 200 − 20 = 180.
    in.anchor = {0, 60, 10, 18};
    l = ResultBubbleLayout::place(in);
    EXPECT_EQ(l.frame.x, 20);
    EXPECT_EQ(l.tailX, -15);
    EXPECT_EQ(ResultBubbleLayout::tailCentre(l.frame.width, l.tailX), 20);
    in.anchor = {670, 60, 10, 18};
    l = ResultBubbleLayout::place(in);
    EXPECT_EQ(l.frame.maxX(), 660);
    EXPECT_EQ(ResultBubbleLayout::tailCentre(l.frame.width, l.tailX), 180);

    in.withFiles = true;
    l = ResultBubbleLayout::place(in);
    EXPECT_EQ(l.headerHeight, 10);
    EXPECT_EQ(l.contentInset, 6);
    // With files the header shrinks from 30 to 10 and the content inset is 6, yet the 12 below
    // still counts in full, giving 69.
    EXPECT_EQ(l.frame.height, 10 + 40 + 12 + 7);
}

TEST(ResultBubbleLayout, ShapeJoinsTailAndBody) {
    auto top = ResultBubbleLayout::shape({200, 100}, 60, true);
    EXPECT_EQ(top.body, (Rect{0, 7, 200, 93}));
    EXPECT_EQ(top.apex, (Point{60, 0}));
    // The tail is 14 wide at its base and reaches half a point into the body, which starts at 7,
    // so no seam shows between them. At the bottom the same overlap gives 93 − 0.5 = 92.5.
    EXPECT_EQ(top.base1, (Point{53, 7.5}));
    EXPECT_EQ(top.base2, (Point{67, 7.5}));
    auto bottom = ResultBubbleLayout::shape({200, 100}, 500, false);
    EXPECT_EQ(bottom.body, (Rect{0, 0, 200, 93}));
    // The requested 500 lies outside a width of 200, so the tail is held at 180, the same limit as
    // in tailCentre().
    EXPECT_EQ(bottom.apex, (Point{180, 100}));
    EXPECT_EQ(bottom.base1.y, 92.5);
}

TEST(CompactGlanceRules, Frames) {
    using St = IslandCompactStyle;
    // The first value is the width of one side box, counted twice in the sum below; the second is
    // the middle, 185 plus 16 here and plus 8 in the clean style.
    EXPECT_EQ(C::frame(St::detailed, 185), (C::Frame{93, 201}));
    EXPECT_EQ(2 * 93 + 201 + 48, 185 + 250) << "the detailed strip is exactly filled";
    EXPECT_EQ(C::frame(St::clean, 185), (C::Frame{32, 193}));
    EXPECT_EQ(185 + 124 - (2 * 32 + 193 + 48), 4) << "four points of slack in the clean strip";
    // Without a notch the side boxes have no set width, and the middle is a plain gap.
    EXPECT_EQ(C::frame(St::detailed, 0), (C::Frame{std::nullopt, 14}));
    EXPECT_EQ(C::frame(St::clean, 0), (C::Frame{std::nullopt, 10}));
    EXPECT_EQ(C::titleLimit(185), 7);
    EXPECT_EQ(C::titleLimit(0), 9);
    EXPECT_EQ(C::iconSize(185), 15);
    EXPECT_EQ(C::iconSize(0), 13);
}

// Without a notch the title's short form comes first, then the whole status beside it, then
// the rest of the title; short of room the status gives up room down to its "…".
TEST(CompactGlanceRules, TheStatusStaysWholeBeforeALongTitleGrows) {
    using Room = CompactGlanceRules::FocusRoom;
    const double shared = CompactGlanceRules::focusRoom(IslandCompactStyle::detailed, 0, 330, 80, 0, 0, 0).shared;
    // The first case needs shared − 50 to exceed its minimum of 60. In a narrower room the short
    // form would decide there and the cases would no longer test different rules.
    ASSERT_GT(shared, 150);
    struct Case {
        const char* name;
        double detail, titleMinimum;
        double title;  // the room the title may take
    };
    // The title takes what the status leaves, or its short form if that is wider, but stops where
    // the status would drop below the smaller of its own width and the ellipsis. With a shared
    // room of 200 the four titles get 150, 180, 190 and 194.
    const double ellipsis = 10;
    const Case cases[] = {
        {"room for both", 50, 60, shared - 50},
        {"a short form wider than what the status leaves", 50, shared - 20, shared - 20},
        {"the status squeezed to its ellipsis, never less", 50, shared, shared - ellipsis},
        {"a status narrower than its ellipsis keeps its width", 6, shared, shared - 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            CompactGlanceRules::focusRoom(IslandCompactStyle::detailed, 0, 330, 80, c.detail, ellipsis, c.titleMinimum),
            (Room{c.title, shared}))
            << c.name;
    // With a notch each has the box's width, whatever the texts.
    const auto notch = CompactGlanceRules::focusRoom(IslandCompactStyle::detailed, 185, 435, 93, 50, ellipsis, 200);
    EXPECT_EQ(notch.title, notch.shared);
}

TEST(CompactGlanceRules, Boxes) {
    using St = IslandCompactStyle;
    using K = C::Box::Kind;
    using S = CodingSessionStatus;
    const AgentUsage codex{.provider = CodingProvider::codex};
    const AgentUsage claude{.provider = CodingProvider::claude};
    // Left at its defaults, since the boxes below depend on whether a focus is present.
    const IslandGlance::Focus focus{};

    struct Case {
        const char* name;
        IslandGlance glance;
        St style;
        C::Box left;
        C::Box right;
    };
    // An error replaces the left box and hides usage even when some is given. In the clean style a
    // waiting session takes the right box ahead of both unread results and a focus. The 0.35 goes
    // with a running count of 0, and an empty {} on the right is a default box.
    const Case cases[] = {
        {"read error", {.error = true, .waiting = 1, .focus = focus}, St::detailed, {K::readError}, {K::focus}},
        {"error idle never shows meters", {.error = true, .usage = {codex, claude}}, St::detailed, {K::readError}, {}},
        {"idle two usages", {.usage = {codex, claude}}, St::detailed, {K::idleUsage, {}, 0}, {K::idleUsage, {}, 1}},
        {"idle no usage", {}, St::detailed, {K::counters, {{S::running, 0, false, 0.35}}}, {}},
        {"counters and rings",
         {.waiting = 3, .running = 1, .usage = {codex, claude}},
         St::detailed,
         {K::countersWithRings, {{S::waiting, 3, true}, {S::running, 1, false}}, -1, {2, 1, 0}},
         {}},
        {"counters only",
         {.running = 2, .unread = 1},
         St::detailed,
         {K::counters, {{S::running, 2, false}, {S::completed, 1, false}}},
         {}},
        {"clean idle",
         {.usage = {codex, claude}},
         St::clean,
         {K::counters, {{S::running, 0, false, 0.35}}},
         {K::ring, {}, 0}},
        {"clean unread",
         {.running = 1, .unread = 2},
         St::clean,
         {K::counters, {{S::running, 1, false, 1}}},
         {K::counters, {{S::completed, 2, false}}}},
        {"clean waiting wins",
         {.waiting = 1, .unread = 2, .focus = focus},
         St::clean,
         {K::counters, {{S::running, 0, false, 0.35}}},
         {K::counters, {{S::waiting, 1, true}}}},
        {"clean error", {.error = true}, St::clean, {K::errorSymbol}, {}},
    };
    for (const auto& c : cases) {
        // Left and right are chosen by separate calls on the same glance, so both are checked to
        // catch a count shown twice or dropped.
        EXPECT_EQ(C::leftBox(c.glance, c.style), c.left) << c.name;
        EXPECT_EQ(C::rightBox(c.glance, c.style), c.right) << c.name;
    }
}
