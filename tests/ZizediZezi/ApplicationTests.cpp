/*
 * Checks what an AppDelegate knows right after construction, that work posted to its main queue
 * runs in order, and what the menu bar holds. Each delegate is built from a ConfigStore on a
 * temporary folder and a list of arguments, and no launch is run. The offscreen QApplication comes
 * first in both tests, because the queue is drained by processEvents and the menus are widgets.
 */
#include "Platform/MainQueue.h"
#include "ZizediZezi/EditingMenu.h"
#include "ZizediZezi/ZizediZeziApp.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace veviva;
using testsupport::TempDir;

TEST(AppDelegate, NotesBackgroundLaunchAndDefersStartUp) {
    apptest::application();
    TempDir dir;
    AppDelegate plain(ConfigStore(dir.path()), {"Zadadizu"});
    EXPECT_FALSE(plain.launchedInBackground());
    EXPECT_FALSE(plain.didFinishLaunching());
    EXPECT_EQ(plain.store().rootURL(), dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.lock"));

    AppDelegate background(ConfigStore(dir.path()), {"Zadadizu", "--background"});
    EXPECT_TRUE(background.launchedInBackground());

    // Work posted from another thread runs on the main thread, in order.
    std::vector<int> order;
    std::thread worker([&] {
        background.mainQueue().post([&] { order.push_back(1); });
        background.mainQueue().post([&] { order.push_back(2); });
    });
    // Joined before the events are drained, so both posts are already in. Otherwise processEvents
    // could return with one or none of them run.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EditingMenu, HasTheThreeMenusWithTheirItems) {
    apptest::application();
    std::unique_ptr<QMenuBar> bar(EditingMenu::makeMainMenu());
    auto menus = bar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "Zadadizu");
    EXPECT_EQ(menus[1]->text(), "编辑");
    EXPECT_EQ(menus[2]->text(), "窗口");
    QStringList appItems;
    for (auto* item : menus[0]->menu()->actions())
        if (!item->isSeparator()) appItems << item->text();
    EXPECT_EQ(appItems, (QStringList{"主界面", "设置…", "检查更新…", "隐藏 Zadadizu", "退出 Zadadizu"}));
    auto editItems = menus[1]->menu()->actions();
    // actions() counts separators too, so index 1 is the second entry overall, unlike the filtered
    // list above.
    EXPECT_EQ(editItems[1]->text(), "重做");
    EXPECT_EQ(editItems[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(menus[2]->menu()->actions()[1]->text(), "关闭");
}
