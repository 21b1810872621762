#include "VevivaCore/Island/IslandLayout.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace veviva;

namespace {

// A screen at (x, y) of the desktop with a top bar `bar` high (the work area starts below it).
IslandScreenMetrics screenMetrics(double width, double height, double bar, double inset = 0, double notch = 0, double x = 0,
                                  double y = 0) {
    return {{x, y, width, height}, {x, y + bar, width, height - bar}, inset, notch};
}

IslandLayoutSettings settings(bool clean, long long maxWidth = 680, long long maxHeight = 0) {
    return {clean, maxWidth, maxHeight};
}

}  // namespace

TEST(IslandGeometry, NotchWidthIsTheGapBetweenTheAreasBesideTheCamera) {
    EXPECT_EQ(IslandGeometry::notchWidth(Rect{0, 0, 663.5, 37}, Rect{848.5, 0, 663.5, 37}), 185);
    EXPECT_EQ(IslandGeometry::notchWidth(std::nullopt, Rect{848.5, 0, 663.5, 37}), 0);
    EXPECT_EQ(IslandGeometry::notchWidth(Rect{0, 0, 663.5, 37}, std::nullopt), 0);
    // Overlapping areas are no notch, not a negative one.
    EXPECT_EQ(IslandGeometry::notchWidth(Rect{0, 0, 700, 37}, Rect{600, 0, 700, 37}), 0);
}

TEST(IslandGeometry, CompactWidthAndStripHeight) {
    struct Case {
        const char* name;
        IslandScreenMetrics screen;
        bool clean;
        Size compact;
    };
    const Case cases[] = {
        {"wide, no notch, detailed", screenMetrics(1920, 1080, 24), false, {330, 30}},
        {"wide, no notch, clean", screenMetrics(1920, 1080, 24), true, {128, 30}},
        {"notch 185, detailed", screenMetrics(1512, 982, 37, 37, 185), false, {435, 37}},
        {"notch 185, clean", screenMetrics(1512, 982, 37, 37, 185), true, {309, 37}},
        {"300 wide, detailed", screenMetrics(300, 600, 24), false, {268, 30}},
        {"300 wide, clean", screenMetrics(300, 600, 24), true, {128, 30}},
        {"tall top bar", screenMetrics(1920, 1080, 44), false, {330, 44}},
        {"inset taller than the bar", screenMetrics(1920, 1080, 24, 37, 200), true, {324, 37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IslandLayout layout = islandLayout(c.screen, settings(c.clean), 258);
        EXPECT_EQ(layout.compactSize, c.compact);
        EXPECT_EQ(layout.notchHeight, c.screen.safeAreaTop);
        EXPECT_EQ(layout.notchWidth, c.screen.notchWidth);
    }
}

TEST(IslandGeometry, ExpandedSizeMaximumHeightAndFrames) {
    // A second screen right of a first one, its top 100 points lower on the desktop.
    const IslandScreenMetrics s = screenMetrics(1512, 982, 37, 37, 185, 1920, 100);
    const IslandLayout layout = islandLayout(s, settings(false, 680, 0), 258);
    EXPECT_EQ(layout.expandedSize, (Size{680, 258}));
    EXPECT_EQ(layout.maxHeight, 600);
    EXPECT_EQ(layout.compactFrame, (Rect{1920 + 756 - 217.5, 100, 435, 37}));
    EXPECT_EQ(layout.expandedFrame, (Rect{1920 + 756 - 340, 100, 680, 258}));
    // The panel always holds the tallest island plus its margins, whatever the content.
    EXPECT_EQ(layout.panelFrame, (Rect{1920 + 756 - 356, 100, 712, 612}));
    EXPECT_EQ(layout.panelHeight, 612);

    // Content taller than the maximum is cut; the panel does not follow the content.
    const IslandLayout tall = islandLayout(s, settings(false, 680, 0), 900);
    EXPECT_EQ(tall.expandedSize.height, 600);
    EXPECT_EQ(tall.panelFrame, layout.panelFrame);

    // The user's maximum, and the screen's work area less 24 on short screens.
    EXPECT_EQ(islandLayout(s, settings(false, 680, 400), 900).maxHeight, 400);
    EXPECT_EQ(islandLayout(screenMetrics(1280, 500, 24), settings(false, 680, 0), 900).maxHeight, 452);
    EXPECT_EQ(islandLayout(screenMetrics(1280, 500, 24), settings(false, 680, -5), 900).maxHeight, 452);
    // A narrow screen limits the width to its own less the margins.
    EXPECT_EQ(islandLayout(screenMetrics(600, 800, 24), settings(false, 680, 0), 258).expandedSize.width, 568);
}

TEST(IslandGeometry, SizesNeverTurnNegativeOnTinyScreensOrSettings) {
    const IslandLayout tiny = islandLayout(screenMetrics(20, 20, 24), settings(false, 680, 0), 258);
    EXPECT_EQ(tiny.compactSize.width, 0);
    EXPECT_EQ(tiny.expandedSize, (Size{0, 0}));
    EXPECT_EQ(tiny.maxHeight, 0);
    EXPECT_EQ(tiny.panelFrame, (Rect{-6, 0, 32, 12}));

    const IslandLayout negative = islandLayout(screenMetrics(1920, 1080, 24), settings(false, -100, 0), -50);
    EXPECT_EQ(negative.expandedSize, (Size{0, 0}));
    EXPECT_EQ(negative.panelFrame.width, 32);
    EXPECT_EQ(islandLayout(screenMetrics(1920, 1080, 24), settings(false), std::nan("")).expandedSize.height, 600);
}

TEST(IslandGeometry, SameInputSameLayout) {
    const IslandScreenMetrics s = screenMetrics(1920, 1080, 24);
    EXPECT_EQ(islandLayout(s, settings(true), 258), islandLayout(s, settings(true), 258));
    EXPECT_NE(islandLayout(s, settings(true), 258), islandLayout(s, settings(true), 300));
}
