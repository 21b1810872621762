#include "VevivaCore/Island/NotchHeaderLayout.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Takes its natural width when it can, shrinks to what it is offered down to `least`.
HeaderItem text(double natural, double least, double height = 16) {
    return {[=](std::optional<double> width) {
        if (!width) return Size{natural, height};
        return Size{std::clamp(*width, least, natural), height};
    }};
}
HeaderItem fixed(double width, double height = 20) {
    return {[=](std::optional<double>) { return Size{width, height}; }};
}
// Ideal without a proposal, compact for a proposal of width 0.
HeaderItem meter(double ideal, double compact, double height = 14) {
    return {[=](std::optional<double> width) { return Size{width && *width == 0 ? compact : ideal, height}; }};
}

NotchHeaderLayout notched(double notch = 180, double strip = 37) { return {notch, strip, 14, 12}; }

}  // namespace

TEST(NotchHeaderLayout, ArrangeBesideTheNotch) {
    struct Case {
        const char* name;
        std::vector<HeaderItem> items;
        double width;
        bool inStrip;
        int leftMeters;
        double leadWidth;
        bool compactMeters;
    };
    // Bounds 600, notch 180: each side has 196 points.
    const Case cases[] = {
        {"the example: lead of 52 fits with both meters left",
         {text(52, 52), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         2,
         52,
         false},
        {"a lead wanting more shrinks to the room",
         {text(90, 20), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         2,
         52,
         false},
        {"a lead needing 53 takes compact meters before any moves",
         {text(53, 53), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         2,
         53,
         true},
        {"then the last meter moves right, ideal first",
         {text(120, 120), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         1,
         120,
         false},
        {"compact meters before moving any further",
         {text(130, 130), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         1,
         130,
         true},
        {"no meters: the lead is offered the whole side", {text(500, 0), fixed(80)}, 600, true, 0, 196, false},
        {"a lead of width 0 fits when room is left",
         {fixed(0), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         true,
         2,
         0,
         false},
        {"too wide even with compact meters: below the strip",
         {text(200, 200), meter(60, 30), meter(60, 30), fixed(80)},
         600,
         false,
         2,
         200,
         false},
        {"actions wider than a side: below", {text(10, 10), fixed(197)}, 600, false, 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = notched().arrange(c.items, c.width);
        EXPECT_EQ(plan.inStrip, c.inStrip);
        EXPECT_EQ(plan.leftMeters, c.leftMeters);
        EXPECT_EQ(plan.lead.width, c.leadWidth);
        ASSERT_EQ(plan.meters.size(), c.items.size() - 2);
        for (const Size& m : plan.meters) EXPECT_EQ(m.width, c.compactMeters ? 30 : 60);
        EXPECT_EQ(plan.actions, c.items.back().sizeThatFits(std::nullopt));
    }
}

TEST(NotchHeaderLayout, BelowTheStripWithoutANotch) {
    const std::vector<HeaderItem> items{text(400, 50), meter(60, 30), meter(60, 30), fixed(80)};
    const auto plan = notched(0).arrange(items, 600);
    EXPECT_FALSE(plan.inStrip);
    EXPECT_EQ(plan.leftMeters, 2);
    // The lead gets what the meters and the actions leave: 600 − 144 − 80 − 12.
    EXPECT_EQ(plan.lead.width, 364);
    EXPECT_EQ(notched(-1).arrange(items, 600).inStrip, false);
}

TEST(NotchHeaderLayout, ReportedHeight) {
    const std::vector<HeaderItem> fits{text(52, 52, 16), meter(60, 30, 14), fixed(80, 22)};
    EXPECT_EQ(notched(180, 37).sizeThatFits(fits, 600.0), (Size{600, 30}));
    EXPECT_EQ(notched(180, 5).sizeThatFits(fits, 600.0), (Size{600, 0}));
    EXPECT_EQ(notched(0, 37).sizeThatFits(fits, 600.0), (Size{600, 37 + 6 + 22}));
    EXPECT_EQ(notched(0, 37).sizeThatFits(fits, std::nullopt).width, 600);
    // Fewer than two items do not fail.
    EXPECT_EQ(notched().sizeThatFits({}, 300.0), (Size{300, 43}));
    EXPECT_EQ(notched().sizeThatFits({fixed(40, 10)}, 300.0), (Size{300, 53}));
}

TEST(NotchHeaderLayout, PlacesBothRunsOnOneCentreLine) {
    const Rect bounds{100, 50, 600, 80};
    // In the strip, one of three meters on the left.
    const std::vector<HeaderItem> items{text(100, 100, 16), meter(40, 40, 14), meter(40, 40, 14), meter(40, 40, 14),
                                        fixed(60, 20)};
    const auto layout = notched(180, 37);
    const auto plan = layout.arrange(items, 600);
    ASSERT_TRUE(plan.inStrip);
    ASSERT_EQ(plan.leftMeters, 1);
    const auto frames = layout.place(items, bounds);
    const double y = 50 + 18.5;
    EXPECT_EQ(frames[0], (Rect{100, y - 8, 100, 16}));
    EXPECT_EQ(frames[1], (Rect{212, y - 7, 40, 14}));
    EXPECT_EQ(frames[4], (Rect{640, y - 10, 60, 20}));
    EXPECT_EQ(frames[3], (Rect{588, y - 7, 40, 14}));  // the last meter nearest the actions
    EXPECT_EQ(frames[2], (Rect{536, y - 7, 40, 14}));
    // Each run stays clear of the notch (300 wide, centred at 400).
    EXPECT_LE(frames[1]->maxX(), 400 - 90 - 14 + 0.5);
    EXPECT_GE(frames[2]->minX(), 400 + 90 + 14 - 0.5);

    // Exactly two items: the lead at the left edge, the actions at the right, same centre line.
    const std::vector<HeaderItem> two{text(50, 50, 16), fixed(60, 20)};
    const auto pair = layout.place(two, bounds);
    EXPECT_EQ(pair[0]->minX(), 100);
    EXPECT_EQ(pair[1]->maxX(), 700);
    EXPECT_EQ(pair[0]->midY(), pair[1]->midY());

    // Below the strip: the centre line is strip + 6 + half the tallest item.
    const auto below = notched(0, 37).place(items, bounds);
    EXPECT_EQ(below[0]->midY(), 50 + 37 + 6 + 10);
    EXPECT_EQ(below[3]->minX(), 100 + 100 + 12 + 52 + 52);  // all meters follow the lead

    // A lead of width 0 is not placed and the first meter starts at the edge; fewer than
    // two items place nothing.
    const auto noLead = layout.place({fixed(0), meter(40, 40), fixed(60)}, bounds);
    EXPECT_FALSE(noLead[0]);
    EXPECT_EQ(noLead[1]->minX(), 100);
    EXPECT_FALSE(layout.place({fixed(40)}, bounds)[0]);
}

TEST(NotchHeaderLayout, RightMeterOfWidthZeroStillTakesASpacing) {
    const Rect bounds{0, 0, 600, 60};
    const std::vector<HeaderItem> items{text(185, 185), meter(0, 0), meter(40, 40), fixed(60)};
    const auto layout = notched(180, 37);
    const auto plan = layout.arrange(items, 600);
    ASSERT_TRUE(plan.inStrip);
    ASSERT_EQ(plan.leftMeters, 0);
    const auto frames = layout.place(items, bounds);
    EXPECT_EQ(frames[2]->maxX(), 600 - 72);
    ASSERT_TRUE(frames[1]);
    EXPECT_EQ(frames[1]->maxX(), 600 - 72 - 52);
    EXPECT_EQ(frames[1]->width, 0);
}
