// The pocket's bar and cells, offscreen: presses by QTest, the bar's geometry and its fold-away
// (the menu-bar pane's texts: tests/ZizediZezi/Settings/MenuBarPaneTests.cpp).
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Pocket/PocketBar.h"
#include "ZizediZezi/Pocket/PocketCell.h"
#include "tests/Support/LinuxWords.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace veviva;
using namespace settingstest;

namespace {

QImage picture(int width, int height, QColor colour = QColor(60, 187, 114)) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

}  // namespace

TEST(PocketCell, OneLeftOrRightPressPerReleaseInside) {
    QuietAnimations quiet;
    QWidget host;
    host.resize(200, 60);
    std::vector<PocketCell::Button> presses;
    auto* cell = new PocketCell(
        QRect(10, 10, 36, 24), picture(22, 16), false, [&](PocketCell::Button button) { presses.push_back(button); }, &host);
    host.show();
    QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(cell, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseClick(cell, Qt::MiddleButton, {}, QPoint(5, 5));
    // Down inside, released outside: nothing.
    QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(80, 5));
    cell->accessiblePress();
    cell->accessibleShowMenu();
    using B = PocketCell::Button;
    EXPECT_EQ(presses, (std::vector<B>{B::left, B::right, B::left, B::right}));
    // A captured picture at its own size, centred with fractions kept; a stand-in at 18 × 18.
    EXPECT_EQ(cell->pictureRect(), QRectF(7, 4, 22, 16));
    PocketCell standIn(QRect(0, 0, 36, 24), picture(32, 32), true, {}, &host);
    EXPECT_EQ(standIn.pictureRect(), QRectF(9, 3, 18, 18));
    PocketCell odd(QRect(0, 0, 36, 24), picture(21, 16), false, {}, &host);
    EXPECT_EQ(odd.pictureRect().x(), 7.5);
}

TEST(PocketBar, GeometryFromTheCellsAndTheScreen) {
    QuietAnimations quiet;
    const QRect screen(0, 0, 1512, 982);
    auto frame = PocketBar::frameFor({34, 34, 34}, QRect(700, 0, 22, 24), screen, 30);
    EXPECT_EQ(frame.rows, (std::vector<std::vector<int>>{{0, 1, 2}}));
    EXPECT_EQ(frame.contentWidth, 102);
    EXPECT_EQ(frame.frame.size(), QSize(178, 38));
    EXPECT_EQ(frame.frame.y(), 24 + PocketBar::gap);
    // Row limits: a 600-point screen gives 512, a 1920-point one 644.
    EXPECT_EQ(PocketBar::frameFor({300, 213}, {}, QRect(0, 0, 600, 800), 30).rows.size(), 2u);
    EXPECT_EQ(PocketBar::frameFor({300, 212}, {}, QRect(0, 0, 600, 800), 30).rows.size(), 1u);
    EXPECT_EQ(PocketBar::frameFor({600, 44}, {}, QRect(0, 0, 1920, 800), 30).rows.size(), 1u);
    EXPECT_EQ(PocketBar::frameFor({600, 45}, {}, QRect(0, 0, 1920, 800), 30).rows.size(), 2u);
    // At the edges, 6 points from each; near the bottom, above the anchor.
    EXPECT_EQ(PocketBar::frameFor({34}, QRect(1500, 0, 12, 24), screen, 30).frame.right() + 1, 1512 - 6);
    EXPECT_EQ(PocketBar::frameFor({34}, QRect(0, 0, 12, 24), screen, 30).frame.x(), 6);
    const auto low = PocketBar::frameFor({34}, QRect(700, 950, 22, 32), screen, 30);
    EXPECT_EQ(low.frame.bottom() + 1, 950 - PocketBar::gap);
    // No cells: the empty label's width.
    EXPECT_EQ(PocketBar::frameFor({}, QRect(700, 0, 22, 24), screen, 30).frame.width(), 150 + 76);
    // Widths: a picture + 14, a stand-in 32.
    EXPECT_EQ(PocketBar::cellWidth({.picture = picture(20, 16)}), 34);
    EXPECT_EQ(PocketBar::cellWidth({.picture = picture(32, 32), .standIn = true}), 32);
}

TEST(PocketBar, CellsPressClaimsAndFolding) {
    QuietAnimations quiet;
    PocketBar bar;
    std::vector<std::pair<std::uint32_t, PocketCell::Button>> presses;
    bar.onPress = [&](std::uint32_t id, PocketCell::Button button) { presses.emplace_back(id, button); };
    int settings = 0;
    bar.onSettings = [&] { ++settings; };
    std::vector<PocketBar::Cell> cells;
    for (std::uint32_t id = 1; id <= 3; ++id)
        cells.push_back({id, picture(20, 16), false, QStringLiteral("图标 %1").arg(id)});
    cells.push_back({9, picture(18, 18, QColor(150, 150, 150)), true, {}});
    bar.setCells(cells);
    bar.open(QRect(600, 0, 22, 24), QRect(0, 0, 1280, 800));
    settle();
    ASSERT_TRUE(bar.isOpen());
    ASSERT_EQ(bar.cellViews().size(), 4u);
    EXPECT_EQ(bar.claimed().current().size(), 2u);
    EXPECT_EQ(bar.cellViews()[0]->toolTip(), "图标 1");
    EXPECT_EQ(bar.cellViews()[3]->accessibleName(), "口袋图标");
    saveRender(bar, "pocket-bar");

    // Locked, the pointer leaving keeps it open; unlocked, it closes.
    QTest::mouseClick(bar.lockButton(), Qt::LeftButton);
    EXPECT_TRUE(bar.pinned());
    EXPECT_EQ(bar.lockButton()->toolTip(), "已锁定：口袋保持打开，点一下解锁");
    bar.closeIfLeft(QPoint(100, 700));
    EXPECT_TRUE(bar.isOpen());
    // Still inside: the band above the bar and near the anchor.
    bar.setPinned(false);
    bar.closeIfLeft(QPoint(bar.geometry().center().x(), 1));
    bar.closeIfLeft(QPoint(598, 2));
    EXPECT_TRUE(bar.isOpen());

    // A cell press closes the bar and hands on the id and button.
    QTest::mouseClick(bar.cellViews()[1], Qt::RightButton, {}, QPoint(4, 4));
    EXPECT_FALSE(bar.isOpen());
    EXPECT_TRUE(bar.claimed().current().empty());
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], std::make_pair(2u, PocketCell::Button::right));

    // Folding away over 0.15 s; opened again before it ends, the bar stays.
    kit::AnimationClock::shared().setDisabled(false);
    bar.open(QRect(600, 0, 22, 24), QRect(0, 0, 1280, 800));
    kit::AnimationClock::shared().advance(0.3);
    bar.close(true);
    kit::AnimationClock::shared().advance(0.1);
    EXPECT_TRUE(bar.isVisible());
    bar.open(QRect(600, 0, 22, 24), QRect(0, 0, 1280, 800));
    kit::AnimationClock::shared().advance(0.3);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(bar.isOpen());
    bar.close(true);
    kit::AnimationClock::shared().advance(0.3);
    EXPECT_FALSE(bar.isVisible());
    kit::AnimationClock::shared().setDisabled(true);

    // The gear unpins, closes and opens the settings.
    bar.open(QRect(600, 0, 22, 24), QRect(0, 0, 1280, 800));
    QTest::mouseClick(bar.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settings, 1);
    EXPECT_FALSE(bar.isOpen());

    // Empty: the label only.
    bar.setCells({});
    bar.open(QRect(600, 0, 22, 24), QRect(0, 0, 1280, 800));
    settle();
    EXPECT_TRUE(shown(bar.emptyLabel()));
    EXPECT_EQ(bar.width(), 226);
    saveRender(bar, "pocket-bar-empty");
}

TEST(PocketBar, StaysOnTheScreenAtEveryFrameOfTheUnfold) {
    QuietAnimations quiet;
    const QRect screen(0, 0, 1280, 800);
    struct Case {
        int pointerX;
        std::vector<int> widths;
    };
    // At the pointer by either edge, with a few cells, none, and one wider than the screen.
    for (const Case& c :
         std::vector<Case>{{1246, {20}}, {1275, {20, 20, 20}}, {1279, {}}, {2, {20}}, {640, {1400}}, {1270, {1400}}}) {
        SCOPED_TRACE(c.pointerX);
        PocketBar bar;
        std::vector<PocketBar::Cell> cells;
        for (int width : c.widths) cells.push_back({1, picture(width, 16), false, {}});
        bar.setCells(cells);
        kit::AnimationClock::shared().setDisabled(false);
        bar.open(QRect(c.pointerX - 11, 1, 22, 22), screen);
        for (int frame = 0; frame <= 20; ++frame) {
            const QRect shown = bar.mask().boundingRect().translated(bar.pos());
            EXPECT_TRUE(screen.contains(bar.geometry())) << frame;
            EXPECT_TRUE(bar.geometry().contains(shown)) << frame;
            EXPECT_TRUE(screen.contains(shown)) << frame;
            kit::AnimationClock::shared().advance(1.0 / 60);
        }
        EXPECT_EQ(bar.mask().boundingRect(), bar.rect());
        kit::AnimationClock::shared().setDisabled(true);
    }
    // The strip grows from the point under the anchor, clamped into the bar.
    EXPECT_EQ(PocketBar::unfoldedPart({100, 38}, 40, 0), QRect(40, 0, 1, 38));
    EXPECT_EQ(PocketBar::unfoldedPart({100, 38}, 40, 0.5), QRect(20, 0, 51, 38));
    EXPECT_EQ(PocketBar::unfoldedPart({100, 38}, 140, 0), QRect(99, 0, 1, 38));
    EXPECT_EQ(PocketBar::unfoldedPart({100, 38}, -20, 0.5), QRect(0, 0, 51, 38));
    EXPECT_EQ(PocketBar::unfoldedPart({100, 38}, 60, 1), QRect(0, 0, 100, 38));
}
