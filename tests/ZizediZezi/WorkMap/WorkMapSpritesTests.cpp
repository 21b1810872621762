/*
 * Drives a sprite atlas through its whole life and checks the pixels it gives back. A test plans
 * the sprite numbers, places each rectangle in window coordinates, and calls finish, which accepts
 * or refuses the atlas. Drawing then follows upcoming, make and advance until upcoming gives -1.
 * To read cells back, a painter on another image goes through setWorld, one or more copying calls,
 * then leave. The picture tests compare whole images for equality or scan a pixel row, so a shift
 * of a fraction of a pixel in the antialiased edges counts as a difference.
 */
#include "ZizediZezi/WorkMap/WorkMapSprites.h"

#include "tests/ZizediZezi/AppTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veviva;

namespace spritestest {

using Key = WorkMapSprites::Key;

// Its size equals that of window below; the tests all plan with this pair, so keep the two in
// step.
const Key plainKey{.revision = 1, .scale = 1, .fraction = {0, 0}, .grid = 0, .size = {400, 300}};
const QRect window(0, 0, 400, 300);
const QSize dotsPerMeter(3780, 3780);

// A QImage made from a size starts with undefined pixels, so the fill has to come before anything
// is blended in or compared.
QImage blank(QSize size = window.size()) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Makes every placed sprite with `draw`, in the order the atlas asks for them.
template <class Draw>
void makeAll(WorkMapSprites& sprites, Draw draw, bool branch = false, const QPainterPath* line = nullptr) {
    // One painter stays open on the atlas for the whole loop and ends when the function returns,
    // before a test reads the atlas.
    QPainter painter(&sprites.atlas());
    painter.setRenderHint(QPainter::Antialiasing);
    // n gets its value in the condition, so -1 ends the loop before make is reached. advance runs
    // after make and moves upcoming on to the next sprite.
    for (int n; (n = sprites.upcoming()) >= 0; sprites.advance())
        sprites.make(
            painter, n, [&](QPainter& p) { draw(p, n); }, branch, line);
}

// Five items (the third and fourth pulse), then two groups of two and three tasks.
TEST(WorkMapSprites, NumbersItemsBranchesTasksAndTimesInOneRow) {
    WorkMapSprites sprites;
    // The row adds up as 5 items (0 to 4), 2 project branches (5 and 6), 5 task branches (7 to 11)
    // and 2 times (12 and 13), 14 in all.
    sprites.plan(plainKey, window, 5, {2, 3}, {false, false, true, true, false});
    EXPECT_EQ(sprites.firstProjectBranch(), 5);
    EXPECT_EQ(sprites.firstTaskBranch(), 7);
    EXPECT_EQ(sprites.firstTime(), 12);
    EXPECT_EQ(sprites.count(), 14);
    // Task indices start again at 0 in each group: group 1 begins after group 0's two tasks, at 7
    // + 2 = 9, so its task 2 is sprite 11. The loop checks the mapping both ways.
    const struct { int group, task, sprite; } branches[] = {{0, 0, 7}, {0, 1, 8}, {1, 0, 9}, {1, 2, 11}};
    for (const auto& b : branches) {
        EXPECT_EQ(sprites.taskBranch(b.group, b.task), b.sprite);
        EXPECT_EQ(sprites.taskBranchOf(b.sprite), std::make_pair(b.group, b.task)) << b.sprite;
    }
    // Times are numbered by pulsing item, not by item index: items 2 and 3 get 12 and 13, while
    // item 4 does not pulse and has none.
    EXPECT_EQ(sprites.timeOf(2), 12);
    EXPECT_EQ(sprites.timeOf(3), 13);
    EXPECT_EQ(sprites.timeOf(4), -1);
    // A time sprite leads back to the item it belongs to; project and task branches belong to no
    // item and give -1.
    const struct { int sprite, item; } owners[] = {{0, 0}, {4, 4}, {5, -1}, {8, -1}, {12, 2}, {13, 3}};
    for (const auto& o : owners) EXPECT_EQ(sprites.item(o.sprite), o.item) << o.sprite;
}

// Only what meets the window gets a cell, made in the order of its delay (ties as placed);
// an atlas of many windows' worth is not made at all.
TEST(WorkMapSprites, PlacesWhatMeetsTheWindowAndMakesItInTheOrderItGrowsIn) {
    WorkMapSprites sprites;
    sprites.plan(plainKey, window, 4, {}, {});
    sprites.place(0, QRect(10, 10, 40, 20));
    sprites.place(1, QRect(600, 10, 40, 20));  // outside the window
    sprites.place(2, QRect(60, 10, 40, 20));
    sprites.place(3, QRect(110, 10, 40, 20));
    // Sprite 1 is left out on purpose: at() would throw if finish asked for the delay of a sprite
    // that got no cell.
    const std::map<int, double> delay{{0, 0.3}, {2, 0.1}, {3, 0.1}};
    ASSERT_TRUE(sprites.finish(dotsPerMeter, [&](int n) { return delay.at(n); }));
    std::vector<int> order;
    // Nothing is made here, so the order is seen to depend on advance alone.
    for (int n; (n = sprites.upcoming()) >= 0; sprites.advance()) order.push_back(n);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 0}));

    WorkMapSprites empty;
    empty.plan(plainKey, window, 1, {}, {});
    // The rectangle ends well before the window's top left corner, so no cell is left and finish
    // refuses, with planned() false afterwards.
    empty.place(0, QRect(-500, -500, 10, 10));
    EXPECT_FALSE(empty.finish(dotsPerMeter, [](int) { return 0.0; }));
    EXPECT_FALSE(empty.planned());

    WorkMapSprites huge;
    huge.plan(plainKey, window, 40, {}, {});
    // Forty cells of 400 by 300 come to 4.8 million pixels. After the refusal upcoming gives -1,
    // so a drawing loop would simply do nothing.
    for (int n = 0; n < 40; ++n) huge.place(n, QRect(0, 0, 400, 300));
    EXPECT_FALSE(huge.finish(dotsPerMeter, [](int) { return 0.0; })) << "40 windows' worth";
    EXPECT_EQ(huge.upcoming(), -1);
}

// A sprite copied out where it lies looks exactly as drawn there directly, whole or as the
// parts of a branch that hold pixels; scaled by a hair it is copied unscaled.
TEST(WorkMapSprites, CopiesLookExactlyAsDrawnDirectly) {
    // The fractional coordinates give soft edges, which would change if a copy landed even part of
    // a pixel off.
    const auto drawNode = [](QPainter& p, int n) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv(n * 60, 200, 220));
        p.drawRoundedRect(QRectF(20.5 + 90 * n, 40.25, 70, 30), 8, 8);
    };
    // Rounds outwards, then adds a pixel on each side for the soft edge. Node 0 spans 20.5 to 90.5
    // across, which aligns to 20 to 91 and ends as 19 to 92.
    const auto nodeRect = [](int n) { return QRectF(20.5 + 90 * n, 40.25, 70, 30).toAlignedRect().adjusted(-1, -1, 1, 1); };
    QPainterPath branch;
    branch.moveTo(30, 200);
    branch.cubicTo(120, 200, 150, 120, 300, 110);
    const auto drawBranch = [&](QPainter& p, int) {
        p.setPen(QPen(QColor(40, 120, 200), 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(branch);
    };
    for (const bool isBranch : {false, true}) {
        SCOPED_TRACE(isBranch ? "a branch" : "nodes");
        WorkMapSprites sprites;
        sprites.plan(plainKey, window, 3, {}, {});
        // Sprite 0 is numbered as an item here; it is the branch flag given to make that has it
        // treated as a branch. The 2 pixels of margin hold the 1.5 wide pen and its round caps.
        if (isBranch) sprites.place(0, branch.boundingRect().adjusted(-2, -2, 2, 2).toAlignedRect());
        else
            for (int n = 0; n < 3; ++n) sprites.place(n, nodeRect(n));
        ASSERT_TRUE(sprites.finish(dotsPerMeter, [](int) { return 0.0; }));
        if (isBranch) makeAll(sprites, drawBranch, true);
        else makeAll(sprites, drawNode);

        QImage direct = blank(), copied = blank();
        {
            QPainter p(&direct);
            p.setRenderHint(QPainter::Antialiasing);
            if (isBranch) drawBranch(p, 0);
            else
                for (int n = 0; n < 3; ++n) drawNode(p, n);
        }
        {
            // No antialiasing hint is set, since the soft edges are already in the atlas.
            QPainter p(&copied);
            sprites.setWorld(QTransform());
            const int count = isBranch ? 1 : 3;
            for (int n = 0; n < count; ++n) {
                EXPECT_TRUE(sprites.made(n));
                // Over a node's 73 pixel cell, 1.0005 adds about 0.04 of a pixel, so the scale has
                // to come back as exactly 1.
                const double scale = sprites.snappedScale(n, 1.0005);
                EXPECT_EQ(scale, 1) << "a hair from 1";
                sprites.copy(p, n, 1);
            }
            sprites.leave(p);
        }
        EXPECT_TRUE(copied == direct);
    }
}

// A new atlas is transparent throughout, the pixel around each cell (which a scaled copy
// blends in) included; a cell made again over what it held copies, scaled or not, exactly as
// one made once.
TEST(WorkMapSprites, ANewAtlasIsClearAndACellMadeAgainIsClearedFirst) {
    const auto drawNode = [](QPainter& p, int n) {
        p.setPen(Qt::NoPen);
        // Alpha 200 lets whatever lies beneath show through, so remains of an earlier drawing
        // would alter the result.
        p.setBrush(QColor::fromHsv(n * 60, 200, 220, 200));
        p.drawRoundedRect(QRectF(20.5 + 90 * n, 40.25, 70, 30), 8, 8);
    };
    const auto render = [&](std::optional<QColor> before) {
        WorkMapSprites sprites;
        sprites.plan(plainKey, window, 3, {}, {});
        for (int n = 0; n < 3; ++n)
            sprites.place(n, QRectF(20.5 + 90 * n, 40.25, 70, 30).toAlignedRect().adjusted(-1, -1, 1, 1));
        EXPECT_TRUE(sprites.finish(dotsPerMeter, [](int) { return 0.0; }));
        const QImage& atlas = sprites.atlas();
        bool clear = true;
        for (int y = 0; y < atlas.height(); ++y)
            for (int x = 0; x < atlas.width(); ++x) clear = clear && atlas.pixel(x, y) == 0;
        EXPECT_TRUE(clear) << "a new atlas";
        if (before) {
            // Each cell first made with something else, wholly covering it.
            QPainter painter(&sprites.atlas());
            // make is called without advance, so upcoming still starts at the first sprite and
            // makeAll draws every cell a second time. The painter must end with this block,
            // because a device takes one painter at a time.
            for (int n = 0; n < 3; ++n) sprites.make(painter, n, [&](QPainter& p) { p.fillRect(sprites.at(n), *before); });
        }
        makeAll(sprites, drawNode);
        QImage out = blank();
        QPainter p(&out);
        sprites.setWorld(QTransform());
        sprites.copy(p, 0, 1);
        sprites.scaled(p, 1, 0.8, 0.93, QPointF(150, 55));
        sprites.scaled(p, 2, 1, 1.07, QPointF(250, 55));
        sprites.leave(p);
        return out;
    };
    const QImage once = render(std::nullopt);
    // One earlier content is opaque and one half transparent; either would tint the translucent
    // nodes if it were left in the cell.
    for (const QColor& before : {QColor(Qt::red), QColor(255, 255, 255, 128)})
        EXPECT_TRUE(render(before) == once) << before.name(QColor::HexArgb).toStdString();
}

// A growing branch drawn from its image: up to where it has grown, nothing past it; grown
// whole, all of it.
TEST(WorkMapSprites, DrawsAGrowingLineUpToWhereItHasGrown) {
    QPainterPath path;
    path.moveTo(20, 50);
    path.lineTo(320, 50);
    WorkMapSprites sprites;
    sprites.plan(plainKey, window, 0, {1}, {});
    // With no items and one group, sprite 0 is the project branch and this is sprite 1. The
    // project branch is never placed, so this is the one cell made.
    const int n = sprites.taskBranch(0, 0);
    sprites.nextShelf();
    sprites.place(n, QRect(16, 46, 310, 9));
    ASSERT_TRUE(sprites.finish(dotsPerMeter, [](int) { return 0.0; }));
    makeAll(
        sprites,
        [&](QPainter& p, int) {
            p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(path);
        },
        true, &path);
    ASSERT_TRUE(sprites.hasLine(n));
    // Gives the rightmost column with any ink on row 50, where the line runs, or -1 if the row is
    // empty.
    const auto drawnUpTo = [&](double grown) {
        QImage image = blank();
        QPainter p(&image);
        sprites.setWorld(QTransform());
        EXPECT_TRUE(sprites.line(p, n, grown));
        sprites.leave(p);
        p.end();
        int last = -1;
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, 50)) > 0) last = x;
        return last;
    };
    // Half grown, the line should end near 20 + 0.5 * 300 = 170; the bounds leave room for the
    // round cap and soft edges.
    const int half = drawnUpTo(0.5), whole = drawnUpTo(1);
    EXPECT_GE(half, 165);
    EXPECT_LE(half, 180) << "half of 300 pixels from 20, and the pen's ends";
    EXPECT_GE(whole, 320);
}

// The tasks' lines drawn whole ahead, in the order they grow in and only they, copy exactly as
// their cells made again whole do; the atlas keeps the lines as they grow.
TEST(WorkMapSprites, LinesDrawnWholeAheadCopyAsTheirCellsMadeAgainWhole) {
    const auto pathOf = [](int n) {
        QPainterPath path;
        path.moveTo(30.5, 20.25 + 60 * n);
        path.cubicTo(120, 20 + 60 * n, 150, 70 + 60 * n, 310.75, 72.5 + 60 * n);
        return path;
    };
    const auto draw = [&](QPainter& p, int n, bool whole) {
        QPen pen(QColor(40, 120, 200), 1.5, Qt::SolidLine, Qt::RoundCap);
        const double length = pathOf(n).length() / 1.5;
        // Dash lengths count in pen widths, hence the division by 1.5. The first dash is slightly
        // longer than the path, so the gap is never reached and the full line shows, though
        // stroked as a dash rather than solid.
        if (!whole) pen.setDashPattern({length + 0.01, length + 1});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(pathOf(n));
    };
    const auto render = [&](bool ahead) {
        WorkMapSprites sprites;
        sprites.plan(plainKey, window, 1, {3}, {});
        sprites.place(0, QRect(150, 5, 60, 20));
        sprites.nextShelf();
        for (int k = 0; k < 3; ++k)
            sprites.place(sprites.taskBranch(0, k), pathOf(k).boundingRect().adjusted(-2, -2, 2, 2).toAlignedRect());
        // The item is made first, then the tasks in reverse: sprites 2, 3 and 4 get delays 0.8,
        // 0.7 and 0.6.
        EXPECT_TRUE(sprites.finish(dotsPerMeter, [&](int n) { return n == 0 ? 0.0 : 1.0 - 0.1 * n; }));
        {
            QPainter painter(&sprites.atlas());
            painter.setRenderHint(QPainter::Antialiasing);
            for (int n; (n = sprites.upcoming()) >= 0; sprites.advance()) {
                // For the item k is -2; the path built from it goes unused, as make then gets a
                // null line and the lambda fills a rectangle.
                const int k = n - sprites.firstTaskBranch();
                const QPainterPath path = pathOf(k);
                sprites.make(
                    painter, n,
                    [&](QPainter& p) { n == 0 ? p.fillRect(QRect(150, 5, 60, 20), Qt::red) : draw(p, k, false); }, n != 0,
                    n != 0 ? &path : nullptr);
            }
        }
        std::vector<int> order;
        if (ahead)
            for (int n; (n = sprites.upcomingWhole()) >= 0; sprites.advanceWhole()) {
                order.push_back(n);
                sprites.makeWhole(n, [&](QPainter& p) { draw(p, n - sprites.firstTaskBranch(), true); });
            }
        QImage out = blank();
        QPainter p(&out);
        sprites.setWorld(QTransform());
        for (int k = 0; k < 3; ++k) {
            const int n = sprites.taskBranch(0, k);
            if (ahead) {
                EXPECT_TRUE(sprites.madeWhole(n));
                EXPECT_FALSE(sprites.plain(n)) << "the atlas keeps the growing line";
                sprites.copyWhole(p, n);
            } else {
                // The reference way: the cell itself is drawn again with the solid pen, then
                // copied like any other sprite.
                sprites.remakePlain(
                    n, [&](QPainter& painter) { draw(painter, k, true); }, pathOf(k));
                sprites.copy(p, n, 1);
            }
        }
        sprites.leave(p);
        if (ahead) {
            const int first = sprites.firstTaskBranch();
            EXPECT_EQ(order, (std::vector<int>{first + 2, first + 1, first})) << "the lines, as they grow in";
        }
        return out;
    };
    const QImage remade = render(false);
    // Guards the comparison below, which two empty pictures would also pass.
    EXPECT_FALSE(remade == blank());
    EXPECT_TRUE(render(true) == remade);
}

}  // namespace spritestest
