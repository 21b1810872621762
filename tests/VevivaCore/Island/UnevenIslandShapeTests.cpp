#include "VevivaCore/Island/UnevenIslandShape.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;

namespace {

std::vector<Point> endPoints(const OutlinePath& path) {
    std::vector<Point> out;
    for (const PathSegment& segment : path.segments) {
        if (auto* move = std::get_if<MoveTo>(&segment)) out.push_back(move->to);
        if (auto* line = std::get_if<LineTo>(&segment)) out.push_back(line->to);
        if (auto* quad = std::get_if<QuadTo>(&segment)) out.push_back(quad->to);
    }
    return out;
}

}  // namespace

TEST(UnevenIslandShape, BottomRadiusFollowsTheHeight) {
    const std::pair<double, double> cases[] = {{40, 18}, {33, 18}, {30, 15}, {25, 10}, {20, 5}, {15, 0}, {10, 0}, {0, 0}};
    for (auto [height, radius] : cases) EXPECT_EQ(UnevenIslandShape::bottomRadius(height), radius) << height;
}

TEST(UnevenIslandShape, OutlineOfTheCompactStrip) {
    const OutlinePath path = UnevenIslandShape::path({0, 0, 330, 30}, true);
    const OutlinePath expected = OutlinePath()
                                     .moveTo({2.5, 0})
                                     .lineTo({327.5, 0})
                                     .quadTo({314, 0}, {314, 15})
                                     .lineTo({314, 15})  // no straight side: the ear ends where the corner starts
                                     .quadTo({314, 30}, {299, 30})
                                     .lineTo({31, 30})
                                     .quadTo({16, 30}, {16, 15})
                                     .lineTo({16, 15})
                                     .quadTo({16, 0}, {2.5, 0})
                                     .close();
    EXPECT_EQ(path, expected);
    EXPECT_TRUE(path.isClosed());
}

TEST(UnevenIslandShape, OpenOutlineHasNoTopEdge) {
    const OutlinePath path = UnevenIslandShape::path({10, 5, 100, 60}, false);
    EXPECT_FALSE(path.isClosed());
    EXPECT_EQ(path.firstPoint(), (Point{107.5, 5}));
    EXPECT_EQ(path.lastPoint(), (Point{12.5, 5}));
    const auto points = endPoints(path);
    for (std::size_t i = 1; i < points.size(); ++i)
        EXPECT_FALSE(points[i - 1].y == 5 && points[i].y == 5) << "a step along the top edge";
    // Square bottom corners at 15 points or less.
    const auto flat = endPoints(UnevenIslandShape::path({0, 0, 100, 12}, false));
    EXPECT_EQ(flat[2], (Point{84, 12}));  // side down to the bottom, corner of size 0
}

TEST(IslandSurface, CentredAtTheTopWhateverTheRectangleHeight) {
    EXPECT_EQ(IslandSurface::rect({0, 0, 712, 612}, {680, 258}), (Rect{16, 0, 680, 258}));
    EXPECT_EQ(IslandSurface::rect({0, 40, 712, 10}, {680, 258}), (Rect{16, 40, 680, 258}));
    const OutlinePath path = IslandSurface::path({0, 0, 712, 612}, {680, 258});
    EXPECT_EQ(path, UnevenIslandShape::path({16, 0, 680, 258}, true));
    // The body spans x 32 to 680 (16 inside the surface) down to y 258.
    const auto points = endPoints(path);
    EXPECT_EQ(points[1], (Point{693.5, 0}));
    EXPECT_EQ(points[5], (Point{16 + 16 + 18, 258}));
}

TEST(SettledShadowStyle, VisibleOrNot) {
    EXPECT_EQ(SettledShadowStyle::opacityFor(true), 0.45);
    EXPECT_EQ(SettledShadowStyle::opacityFor(false), 0);
}

// The input region and the window's shape take the outline as a polygon: it holds what the
// outline holds and nothing beside it, the ears and the rounded bottom corners included.
TEST(UnevenIslandShape, FlattenedOutlineHoldsWhatTheOutlineHolds) {
    const OutlinePath path = UnevenIslandShape::path({100, 0, 330, 30}, true);
    const auto polygons = path.polygons();
    ASSERT_EQ(polygons.size(), 1u);
    const Region region{.polygons = polygons};
    struct Case {
        Point at;
        bool inside;
    };
    const Case cases[] = {
        {{265, 15}, true},       // the middle
        {{110, 1}, true},        // inside the left ear, at the top edge
        {{104, 14}, false},      // under the left ear, beside the body
        {{118, 15}, true},       // the body's left side
        {{117.5, 29.5}, false},  // the rounded bottom corner's outside
        {{131, 29}, true},       // where the bottom edge begins
        {{265, 31}, false},      // below
        {{99, 5}, false},        // left of it
    };
    for (const auto& c : cases) EXPECT_EQ(region.contains(c.at), c.inside) << c.at.x << "," << c.at.y;
    // Arcs flatten too: a circle of radius 10 stays within a quarter point of its curve.
    const auto circle = OutlinePath().arc({0, 0}, 10, 0, 360).close().polygons(0.25);
    ASSERT_EQ(circle.size(), 1u);
    for (const Point& p : circle.front()) EXPECT_NEAR(std::hypot(p.x, p.y), 10, 1e-9);
    const Region disc{.polygons = circle};
    EXPECT_TRUE(disc.contains({9.6, 0.1}));
    EXPECT_FALSE(disc.contains({7.2, 7.2}));
    // Two subpaths make two polygons.
    const auto two = OutlinePath()
                         .moveTo({0, 0})
                         .lineTo({1, 0})
                         .lineTo({1, 1})
                         .close()
                         .moveTo({5, 5})
                         .lineTo({6, 5})
                         .lineTo({6, 6})
                         .close();
    EXPECT_EQ(two.polygons().size(), 2u);
}
