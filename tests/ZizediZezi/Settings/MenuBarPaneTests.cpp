// The menu-bar pane, offscreen: its texts where the desktop cannot do what a Mac does.
#include "ZizediZezi/Settings/MenuBarPane.h"

#include "ZizediZezi/Pocket/MenuBarBox.h"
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

// Builds a menu-bar pane over a hand-filled layout, shows it offscreen and reads back its texts,
// switches and tiles. The layout's callbacks are lambdas that record their calls, so a test sees
// both what the pane displays and what it asks of the model. One test has the status-icon service
// on a desktop that cannot move icons or set their spacing, the other has no service at all. Both
// let the events settle after show() before they look at a widget.
QImage menuPicture(int width, int height, QColor colour = QColor(60, 187, 114)) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

}  // namespace

TEST(MenuBarPane, WhatThisDesktopCanAndCannotDo) {
    QuietAnimations quiet;
    auto layout = std::make_shared<PocketLayout>();
    layout->fixedTilesText = MenuBarBox::fixedText;
    layout->spacingUnavailableText = MenuBarBox::noSpacingText;
    std::vector<bool> asked;
    // Publishes the value back as well as recording it, so the switch and the model agree after
    // the click further down.
    layout->setEnabled = [&](bool on) {
        asked.push_back(on);
        layout->enabled.set(on);
    };
    int refreshed = 0;
    layout->refreshTiles = [&] { ++refreshed; };
    // Tile 2 has no title and, from the callback below, a null picture: it covers the generic
    // tooltip.
    layout->shown.set({{1, "邮件", false}, {2, "", false}});
    MenuBarPane pane({layout, [](std::uint32_t id) { return id == 1 ? menuPicture(22, 22) : QImage(); }});
    pane.resize(620, 900);
    pane.show();
    settle();
    EXPECT_GE(refreshed, 1);  // shown: the tiles are read again
    EXPECT_FALSE(shown(pane.unavailableLabel()));
    EXPECT_TRUE(pane.enabledSwitch()->isEnabled());
    EXPECT_EQ(pane.fixedLabel()->text(), "这个桌面不能挪动别的程序的图标。");
    EXPECT_EQ(pane.spacingUnavailableLabel()->text(), "这个桌面没有菜单栏图标间距设置。");
    ASSERT_EQ(pane.shownRow()->tiles().size(), 2u);
    EXPECT_TRUE(pane.hiddenRow()->tiles().empty());
    EXPECT_FALSE(pane.shownRow()->tiles()[0]->isEnabled());
    EXPECT_EQ(pane.shownRow()->tiles()[0]->opacity(), 0.4);
    EXPECT_EQ(pane.shownRow()->tiles()[1]->toolTip(), "菜单栏图标");
    for (QAbstractButton* button : pane.spacingButtons()) EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(pane.spacingButtons()[0]->isChecked());  // "系统默认"
    // What the pane says is what this desktop does: the icons listed, never moved, hidden or
    // pictured; no grant, only the status-icon service, which is there.
    EXPECT_EQ(pane.serviceRow()->state(), SetupState::ready);
    EXPECT_FALSE(shown(pane.hiddenRow()));
    EXPECT_EQ(pane.findChild<QLabel*>("menuBar.shownCaption")->text().toStdString(), "口袋列出的图标");
    for (const std::string& text : apptest::shownTexts(pane)) {
        EXPECT_EQ(testsupport::macWordsIn(text), std::vector<std::string>{}) << text;
        // A substring search, so a longer sentence that contains one of these claims fails too.
        for (const char* untrue : {"已开启", "截图", "挪动真实图标", "按住", "系统图标马上"})
            EXPECT_EQ(text.find(untrue), std::string::npos) << text;
    }
    pane.enabledSwitch()->click();
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_TRUE(pane.enabledSwitch()->isChecked());
    expectLaidOut(pane);
    saveRender(pane, "menubar-pane");

    // Drops: a window number onto another tile of the row, text that is none, a tile onto itself.
    std::vector<std::tuple<std::uint32_t, bool, std::optional<std::uint32_t>>> moves;
    // Set long after the pane was built: the pane has to look the callback up in the shared layout
    // when a drop comes, not keep a copy from its construction.
    layout->moveTile = [&](std::uint32_t id, bool toPocket, std::optional<std::uint32_t> before) {
        moves.emplace_back(id, toPocket, before);
    };
    const QPoint onSecond = pane.shownRow()->tiles()[1]->geometry().center();
    EXPECT_TRUE(pane.shownRow()->dropText("1", onSecond));
    EXPECT_FALSE(pane.shownRow()->dropText("2", onSecond));
    EXPECT_FALSE(pane.shownRow()->dropText("notes.txt", onSecond));
    // The pocket's row is not on screen here, so the drop is called directly; no tile lies under
    // the point, hence no "before" in the recorded move.
    EXPECT_TRUE(pane.hiddenRow()->dropText("2", QPoint(200, 20)));
    using Move = std::tuple<std::uint32_t, bool, std::optional<std::uint32_t>>;
    // Just the accepted drops reach the model: 1 goes before 2 in the same row, 2 goes to the
    // pocket. The refused ones leave no entry.
    EXPECT_EQ(moves, (std::vector<Move>{{1u, false, 2u}, {2u, true, std::nullopt}}));
}

TEST(MenuBarPane, WithoutAWatcherThePaneSaysWhy) {
    QuietAnimations quiet;
    auto layout = std::make_shared<PocketLayout>();
    layout->unavailableText = MenuBarBox::noWatcherText;
    MenuBarPane pane({layout, {}});
    pane.resize(620, 900);
    pane.show();
    settle();
    EXPECT_TRUE(shown(pane.unavailableLabel()));
    EXPECT_EQ(pane.unavailableLabel()->text(), "这个桌面没有状态栏图标服务，口袋用不了。");
    EXPECT_FALSE(pane.enabledSwitch()->isEnabled());
    EXPECT_EQ(pane.serviceRow()->state(), SetupState::missing);
    // The row carries the label's sentence without its closing full stop.
    EXPECT_EQ(pane.serviceRow()->detail()->fullText().toStdString(), "这个桌面没有状态栏图标服务，口袋用不了");
    // The inert model keeps the switch where it was.
    pane.enabledSwitch()->click();
    EXPECT_FALSE(pane.enabledSwitch()->isChecked());
    expectLaidOut(pane);
    saveRender(pane, "menubar-pane-no-watcher");
}
