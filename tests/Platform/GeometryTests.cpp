#include "Platform/Geometry.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(DesktopGeometry, RegionsContainTheirRectanglesAndPolygon) {
    // A triangle with its apex at the bottom, a separate rectangle and a square apart.
    const Region region{.rects = {{100, 0, 10, 10}},
                        .polygons = {{{0, 0}, {40, 0}, {20, 40}}, {{200, 0}, {210, 0}, {210, 10}, {200, 10}}}};
    EXPECT_TRUE(region.contains({20, 5}));
    EXPECT_TRUE(region.contains({105, 5}));
    EXPECT_FALSE(region.contains({2, 30}));   // beside the triangle's slope
    EXPECT_FALSE(region.contains({110, 5}));  // right edge of the rectangle is outside
    EXPECT_FALSE(region.contains({60, 5}));
    EXPECT_TRUE(region.contains({205, 5}));
    EXPECT_EQ(region.bounds(), (Rect{0, 0, 210, 40}));
    EXPECT_TRUE(Region{}.isEmpty());
    EXPECT_TRUE((Region{.polygons = {{{0, 0}, {1, 1}}}}).isEmpty());
}
