// The work map's numbers: layout, zoom and pan, the wheel, fitting, the dot grid, leaf
// widths and reveal delays.
#include "VevivaCore/WorkMap/MapLayout.h"
#include "VevivaCore/WorkMap/MapNodes.h"
#include "VevivaCore/WorkMap/MapSurface.h"
#include "VevivaCore/WorkMap/MapViewport.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

using Leaf = MapLayout::Leaf;

// Reads the height of each leaf's line, not the centre of its row; the line lies 13 points below
// the centre.
std::vector<double> leafYs(const MapLayout::Branch& branch) {
    std::vector<double> out;
    for (const auto& leaf : branch.leaves) out.push_back(leaf.near.y);
    return out;
}

}  // namespace

// A row is 30 high, a block at least 64, and blocks in a column are 28 apart. The blocks are
// therefore 90, 64 and 64: the first fills the right column, the others the left, which makes the
// map 64 + 28 + 64 = 156 high. Across, each side takes 210 from root to project, 100 to the
// project's edge, 50 to the leaf and 270 for the leaf, 630 in all.
TEST(MapLayout, TheWorkedExample) {
    MapLayout layout({3, 1, 2});
    EXPECT_EQ(layout.size, (Size{1260, 156}));
    EXPECT_EQ(layout.root, (Point{630, 78}));
    ASSERT_EQ(layout.branches.size(), 3u);

    const auto& p0 = layout.branches[0];
    EXPECT_EQ(p0.side, 1);
    EXPECT_EQ(p0.project, (Point{840, 78}));
    // The 90-point block is centred at 78 and runs from 33 to 123. Its rows have centres at 48, 78
    // and 108, and 13 more gives the lines.
    EXPECT_EQ(leafYs(p0), (std::vector<double>{61, 91, 121}));
    EXPECT_EQ(p0.leaves[0], (Leaf{{990, 61}, {1260, 61}}));
    EXPECT_EQ(p0.leaves[0].center(), 48);  // the row spans 33 … 63
    EXPECT_EQ(p0.projectNear(), (Point{740, 78}));
    EXPECT_EQ(p0.projectFar(), (Point{940, 78}));

    const auto& p1 = layout.branches[1];
    EXPECT_EQ(p1.side, -1);
    EXPECT_EQ(p1.project, (Point{420, 32}));
    ASSERT_EQ(p1.leaves.size(), 1u);
    EXPECT_EQ(p1.leaves[0], (Leaf{{270, 45}, {0, 45}}));
    EXPECT_EQ(p1.projectNear(), (Point{520, 32}));
    EXPECT_EQ(layout.rootEdge(-1), (Point{570, 78}));

    const auto& p2 = layout.branches[2];
    EXPECT_EQ(p2.project, (Point{420, 124}));
    // The second left block runs from 92 to 156. Two rows fill 60 of its 64 points, so they start
    // at 94, with centres at 109 and 139.
    EXPECT_EQ(leafYs(p2), (std::vector<double>{122, 152}));
    EXPECT_EQ(p2.leaves[1].far, (Point{0, 152}));

    // Folding project 1 keeps every point; only its leaves go.
    MapLayout folded({3, 1, 2}, std::vector<int>{3, 0, 2});
    // One row and no rows both take the least block of 64, so this fold moves nothing. Folding a
    // project with three or more rows would shrink its block.
    MapLayout expected = layout;
    expected.branches[1].leaves.clear();
    EXPECT_EQ(folded, expected);
}

// A project goes to the shorter column, and to the right when both are level. For {1, 10, 1, 1}
// the right is at 64 against 300 when the third project comes, and at 156 against 300 for the
// fourth, so both go right. With the second project counted as folded, the third would meet a tie
// at 64 and the fourth would go left.
TEST(MapLayout, SidesSizesAndFolds) {
    MapLayout empty({});
    EXPECT_TRUE(empty.branches.empty());
    // With nothing on the left, the root sits at the left edge, half its width of 120 in, and the
    // map is 60 + 630 = 690 wide. The height never drops below the root's own 60.
    EXPECT_EQ(empty.size, (Size{690, 60}));
    EXPECT_EQ(empty.root, (Point{60, 30}));

    MapLayout one({1});
    EXPECT_EQ(one.size, (Size{690, 64}));
    EXPECT_EQ(one.root, (Point{60, 32}));
    EXPECT_EQ(one.branches[0].project, (Point{270, 32}));
    EXPECT_EQ(one.branches[0].leaves, (std::vector<Leaf>{{{420, 45}, {690, 45}}}));

    // Equal blocks: right, left, right again once the sides are level.
    MapLayout equal({2, 2, 2});
    EXPECT_EQ(equal.branches[0].side, 1);
    EXPECT_EQ(equal.branches[1].side, -1);
    EXPECT_EQ(equal.branches[2].side, 1);
    // Two rows take a block of 64, centred with 2 points above and below.
    EXPECT_EQ(leafYs(MapLayout({2}).branches[0]), (std::vector<double>{30, 60}));

    // A project without tasks still takes a block and has no leaves.
    MapLayout none({0, 5});
    EXPECT_TRUE(none.branches[0].leaves.empty());
    EXPECT_EQ(none.branches[1].side, -1);
    EXPECT_EQ(none.size, (Size{1260, 150}));

    // Folding shrinks a block and re-centres its column; no side, no width changes.
    MapLayout big({10, 1, 1});
    // The right block shrinks from 10 × 30 = 300 to 64, so the left column of 156 now sets the
    // height and the project's centre moves to 78.
    MapLayout bigFolded({10, 1, 1}, std::vector<int>{0, 1, 1});
    EXPECT_EQ(bigFolded.branches[0].side, 1);
    EXPECT_EQ(bigFolded.branches[1].side, -1);
    EXPECT_EQ(bigFolded.branches[2].side, -1);
    EXPECT_EQ(bigFolded.size, (Size{1260, 156}));  // the left column: 64 + 28 + 64
    EXPECT_EQ(big.size.height, 300);
    EXPECT_EQ(bigFolded.branches[0].project, (Point{840, 78}));
    // Sides come from the full counts even where the shown ones would tip them.
    EXPECT_EQ(MapLayout({1, 10, 1, 1}, std::vector<int>{1, 0, 1, 1}).branches[3].side, 1);
    // A short list of shown counts reads missing entries as folded.
    EXPECT_TRUE(MapLayout({3, 3}, std::vector<int>{3}).branches[1].leaves.empty());
}

TEST(MapViewport, StepsResetDragsAndPinchesStayInsideTheLimits) {
    MapViewport viewport;
    EXPECT_EQ(viewport.zoom(), 1.0);
    std::vector<double> in, out;
    for (int i = 0; i < 6; ++i) {
        viewport.step(MapViewport::zoomInFactor);
        in.push_back(viewport.zoom());
    }
    // Exact comparison works because powers of 1.25 have exact binary forms. The fifth step would
    // give about 3.05 and is held at 3. The way out uses 0.8, which has no exact form, so those
    // values are compared with a tolerance.
    EXPECT_EQ(in, (std::vector<double>{1.25, 1.5625, 1.953125, 2.44140625, 3.0, 3.0}));
    viewport.reset();
    for (int i = 0; i < 6; ++i) {
        viewport.step(MapViewport::zoomOutFactor);
        out.push_back(viewport.zoom());
    }
    const double expectedOut[] = {0.8, 0.64, 0.512, 0.4096, 0.32768, 0.3};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], expectedOut[i]) << i;

    viewport.zoom.set(2.8);
    viewport.step(1.25);
    EXPECT_EQ(viewport.zoom(), 3.0);  // not 3.5

    // Each finished drag adds to the pan already there: 30 + 5 and -12 + 2.
    viewport.endDrag({30, -12});
    viewport.endDrag({5, 2});
    EXPECT_EQ(viewport.pan(), (Size{35, -10}));
    // A pinch multiplies the current zoom, here 3 × 1.2, and is held by the same limits as the
    // steps.
    viewport.endPinch(1.2);
    EXPECT_EQ(viewport.zoom(), 3.0);
    viewport.zoom.set(1.0);
    viewport.endPinch(0.1);
    EXPECT_EQ(viewport.zoom(), 0.3);
    viewport.reset();
    EXPECT_EQ(viewport.pan(), (Size{0, 0}));
    EXPECT_EQ(viewport.zoom(), 1.0);
}

TEST(MapViewport, TheWheelPansAndWithControlZooms) {
    struct Case {
        const char* name;
        MapWheel event;
        Size pan;
        double zoom;
    };
    // Each event gives the wheel's angle, its pixel distance and whether Control is down. An angle
    // of 120 counts as 12 points, but a pixel distance wins when there is one, as in the third
    // case. With Control the factor is 1 + points / 300, so 30 gives 1.1 and a notch 1.04. At
    // -1000 the factor is negative, and the limit still has to yield 0.3.
    const Case cases[] = {
        {"a notch down pans 12", {{0, -120}, {0, 0}, false}, {0, -12}, 1.0},
        {"two notches sideways", {{240, 0}, {0, 0}, false}, {24, 0}, 1.0},
        {"pixels pan one each", {{0, 120}, {3, 7}, false}, {3, 7}, 1.0},
        {"precise +30 zooms by 1.1", {{0, 0}, {0, 30}, true}, {0, 0}, 1.1},
        {"precise -30 zooms by 0.9", {{0, 0}, {0, -30}, true}, {0, 0}, 0.9},
        {"a notch zooms by 1.04", {{0, 120}, {0, 0}, true}, {0, 0}, 1.04},
        {"far out stops at 0.3", {{0, 0}, {0, -1000}, true}, {0, 0}, 0.3},
        {"far in stops at 3", {{0, 0}, {0, 3000}, true}, {0, 0}, 3.0},
    };
    for (const auto& c : cases) {
        MapViewport viewport;
        viewport.wheel(c.event);
        EXPECT_EQ(viewport.pan(), c.pan) << c.name;
        EXPECT_DOUBLE_EQ(viewport.zoom(), c.zoom) << c.name;
    }
}

// The fit is the smaller of (width − 80) / map width and (height − inset − 60) / map height, kept
// between 0.3 and 1. A window of 200 × 200 leaves 200 − 150 − 60 = −10 points of height, and even
// this must come out as 0.3.
TEST(MapSurface, FitScaleOffsetAndPercentage) {
    // A small map in a large window is never enlarged.
    EXPECT_EQ(MapSurface::fitScale({1100, 700}, 150, {690, 64}), 1.0);
    // Fitting the width: (1100 − 80) / 1260.
    EXPECT_DOUBLE_EQ(MapSurface::fitScale({1100, 700}, 150, {1260, 156}), 1020.0 / 1260);
    // Fitting the height; the card's 40 points count.
    EXPECT_DOUBLE_EQ(MapSurface::fitScale({2000, 700}, 150, {1260, 980}), 490.0 / 980);
    // Without the card the inset is 110 and not 150, so 700 − 110 − 60 leaves 530 points.
    EXPECT_DOUBLE_EQ(MapSurface::fitScale({2000, 700}, 110, {1260, 980}), 530.0 / 980);
    // Never below 0.3.
    EXPECT_EQ(MapSurface::fitScale({200, 200}, 150, {1260, 2000}), 0.3);
    // The limit of 0.3 applies to the fit and to the zoom separately; their product is not limited
    // again and can reach 0.09.
    EXPECT_DOUBLE_EQ(MapSurface::scale(0.3, 0.3), 0.09);

    EXPECT_EQ(MapSurface::topInset(true), 150);
    EXPECT_EQ(MapSurface::topInset(false), 110);
    // An inset of 150 moves the map down by (150 − 20) / 2 = 65, and one of 110 by 45. Pan and
    // running drag are added on top, so the next line gives 45 − 5 + 3 = 43.
    EXPECT_EQ(MapSurface::offset({0, 0}, {0, 0}, 150), (Point{0, 65}));
    EXPECT_EQ(MapSurface::offset({10, -5}, {2, 3}, 110), (Point{12, 43}));

    EXPECT_EQ(MapSurface::percent(1.0), "100%");
    // The percentage is cut off, not rounded: 99.9 shows as 99%.
    EXPECT_EQ(MapSurface::percent(0.999), "99%");
    EXPECT_EQ(MapSurface::percent(0.62), "62%");
    EXPECT_EQ(MapSurface::percent(3.6), "360%");
}

TEST(MapSurface, TheDotGridFollowsTheMapAndVanishesWhenDense) {
    // Lines are 24 × scale apart, and the grid is drawn only when that is more than 7; exactly 7
    // gives none and 7.01 does.
    EXPECT_FALSE(MapSurface::dotGrid({100, 100}, {0, 0}, 7.0 / 24));  // d = 7
    EXPECT_FALSE(MapSurface::dotGrid({100, 100}, {0, 0}, 0.09));      // d = 2.16
    ASSERT_TRUE(MapSurface::dotGrid({100, 100}, {0, 0}, 7.01 / 24));

    auto grid = MapSurface::dotGrid({100, 60}, {0, 0}, 1);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->spacing, 24);
    // Through the centre (50, 30): 50 mod 24 = 2, 30 mod 24 = 6, one spacing before, up to the edge.
    EXPECT_EQ(grid->columns, (std::vector<double>{-22, 2, 26, 50, 74, 98}));
    // The list starts one spacing before the remainder, 6 − 24 = −18, and stops at 54 because 78
    // lies past the height of 60.
    EXPECT_EQ(grid->rows, (std::vector<double>{-18, 6, 30, 54}));

    // The centre moved left past the edge (−50): the remainder keeps the sign of the dividend.
    auto moved = MapSurface::dotGrid({48, 48}, {-74, 0}, 1);
    ASSERT_TRUE(moved);
    // -50 leaves a remainder of -2, so the list starts at -26. The first two lines lie left of the
    // edge, and the right edge at 48 is still covered up to 46.
    EXPECT_EQ(moved->columns, (std::vector<double>{-26, -2, 22, 46}));
    // An edge that falls on a line is included.
    auto exact = MapSurface::dotGrid({48, 48}, {0, 0}, 1);
    // The centre at 24 leaves a remainder of 0, so the lines fall on both edges, and the one at 48
    // must not be lost.
    EXPECT_EQ(exact->columns, (std::vector<double>{-24, 0, 24, 48}));
}

TEST(MapNodes, LeafWidthCountsCharacters) {
    auto task = [](std::string title, CodingSessionStatus status) {
        return CodingSession{.title = std::move(title), .status = status};
    };
    struct Case {
        const char* name;
        CodingSession session;
        double width;
    };
    // The width is 7.2 for each plain ASCII character and 13 for any other, plus 27 and 47 fixed,
    // plus 13 when the status shows a dot, with a cap of 270. Characters are counted as the reader
    // sees them, not as bytes or code points. An empty title is measured as the five characters of
    // its replacement text, and twenty wide ones would need 334, so the cap applies.
    const Case cases[] = {
        {"ascii running", task("fix", CodingSessionStatus::running), 3 * 7.2 + 27 + 13 + 47},
        {"ascii completed, no dot", task("fix", CodingSessionStatus::completed), 3 * 7.2 + 27 + 47},
        {"failed has a dot", task("fix", CodingSessionStatus::failed), 3 * 7.2 + 27 + 13 + 47},
        {"CRLF is one narrow character", task("a\r\nb", CodingSessionStatus::idle), 3 * 7.2 + 74},
        {"CJK", task("修复", CodingSessionStatus::waiting), 2 * 13 + 27 + 13 + 47},
        {"an emoji family is one character", task("👨‍👩‍👧x", CodingSessionStatus::unknown), 13 + 7.2 + 74},
        {"an accent joins its letter", task("e\u0301", CodingSessionStatus::idle), 13 + 74},
        {"untitled", task("", CodingSessionStatus::idle), 5 * 13 + 74},
        {"20 CJK characters reach the cap", task("一二三四五六七八九十一二三四五六七八九十", CodingSessionStatus::completed),
         270},
        {"a very long title", task(std::string(500, 'x'), CodingSessionStatus::running), 270},
    };
    for (const auto& c : cases) EXPECT_NEAR(MapNodes::leafWidth(c.session), c.width, 1e-9) << c.name;
    EXPECT_EQ(MapNodes::taskTitle(CodingSession{}), "未命名任务");
    // Having a dot is not enough to pulse: waiting and failed both show one, and only the first of
    // these two moves.
    EXPECT_TRUE(MapNodes::pulses(MapNodes::statusDot(CodingSessionStatus::waiting)));
    EXPECT_FALSE(MapNodes::pulses(MapNodes::statusDot(CodingSessionStatus::failed)));
    EXPECT_EQ(MapNodes::statusDot(CodingSessionStatus::interrupted), MapNodes::StatusDot::none);
}

TEST(MapNodes, RevealDelaysStaggerAndStopAtPointEight) {
    using E = MapNodes::Element;
    EXPECT_EQ(MapNodes::revealDelay(E::root), 0);
    // A branch waits 0.06 s plus 0.04 s for each group before it, so index 1 gives 0.1. A project
    // starts at 0.1 with the same step, which puts it just after its own branch.
    EXPECT_DOUBLE_EQ(MapNodes::revealDelay(E::branch, 1), 0.1);
    EXPECT_DOUBLE_EQ(MapNodes::revealDelay(E::project, 2), 0.18);
    EXPECT_DOUBLE_EQ(MapNodes::revealDelay(E::knob, 0), 0.2);
    EXPECT_DOUBLE_EQ(MapNodes::revealDelay(E::leafBranch, 1, 3), 0.32);
    // A leaf appears 0.04 s after the line that leads to it, in the same order as a project and
    // its branch.
    EXPECT_DOUBLE_EQ(MapNodes::revealDelay(E::leaf, 1, 3), 0.36);
    // The 25th group would wait 1.06 s for its node and 1.02 s for its branch.
    EXPECT_EQ(MapNodes::revealDelay(E::project, 24), 0.8);
    EXPECT_EQ(MapNodes::revealDelay(E::branch, 24), 0.8);
    // The cap covers the position within a group as well: the first group's 41st leaf also waits
    // no longer than 0.8 s.
    EXPECT_EQ(MapNodes::revealDelay(E::leaf, 0, 40), 0.8);
}
