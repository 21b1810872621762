// The pocket over other programs' status icons on a private session bus: its bar, its cells
// and their presses and menus reach the programs behind them.
#include "ZizediZezi/Pocket/MenuBarBox.h"

#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "tests/PlatformQt/StatusNotifier/StatusNotifierPeers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>

using namespace veviva;
using statusnotifiertest::heard;
using x11test::spinUntil;
using statusnotifiertest::named;
using statusnotifiertest::StatusNotifierHost;

// The pocket over the same bus: on, its bar opens at once with a cell per icon (the one that
// never answers among them); a cell's left press activates, a right press on the menu-only
// icon shows its menu, whose entry clicks through.
TEST_F(StatusNotifierHost, ThePocketShowsACellPerIconAndPassesPressesOn) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto mute = item({"item", "Mute", "silent"}, false);
    auto epsilon = item({"item", "Epsilon", "plain"});
    auto zeta = item({"item", "Zeta", "menuonly"});

    auto defaults = std::make_shared<MemoryUserDefaults>();
    MenuBarBox box({.defaults = defaults, .bus = bus.connection, .ownPid = ::getpid()});
    ASSERT_TRUE(spinUntil(
        [&] {
            // Every icon that answers has been read (the silent one never is).
            return box.isAvailable() && box.items().items().size() == 3 &&
                   std::count_if(box.items().items().begin(), box.items().items().end(),
                                 [](const auto& listed) { return listed.answered; }) == 2;
        },
        60));
    EXPECT_FALSE(box.isCollapsed());
    box.toggle();
    EXPECT_TRUE(box.isCollapsed());
    EXPECT_EQ(defaults->value(MenuBarBox::collapsedKey), nlohmann::json(true));
    ASSERT_NE(box.pocketIcon(), nullptr);
    QElapsedTimer clock;
    clock.start();
    box.pocketIconClicked(QPoint(400, 10));
    ASSERT_TRUE(box.isBarOpen());
    EXPECT_LT(clock.elapsed(), ForeignStatusNotifierItems::callTimeoutMs);
    EXPECT_EQ(box.bar()->cellViews().size(), box.items().items().size());
    EXPECT_FALSE(box.claims().empty());
    auto cellOf = [&](const QString& name) -> PocketCell* {
        for (const auto& listed : box.items().items())
            if (listed.name == name)
                for (PocketCell* cell : box.bar()->cellViews())
                    if (cell->objectName() == QStringLiteral("pocketBar.cell.%1").arg(listed.id)) return cell;
        return nullptr;
    };
    ASSERT_NE(cellOf("Epsilon"), nullptr);
    cellOf("Epsilon")->accessiblePress();
    ASSERT_TRUE(heard(*epsilon, "activate Epsilon"));
    EXPECT_FALSE(box.isBarOpen());
    box.pocketIconClicked(QPoint(400, 10));
    ASSERT_NE(cellOf("Zeta"), nullptr);
    cellOf("Zeta")->accessibleShowMenu();
    ASSERT_TRUE(spinUntil([&] { return box.openMenu() != nullptr; }, 30));
    ASSERT_FALSE(box.openMenu()->actions().isEmpty());
    QAction* open = box.openMenu()->actions().front();
    EXPECT_EQ(open->text(), "&Open Zeta");
    EXPECT_EQ(box.openMenu()->actions().size(), 2);  // the hidden entry is left out
    open->trigger();
    ASSERT_TRUE(heard(*zeta, "event 1 clicked"));
    box.toggle();
    EXPECT_EQ(box.pocketIcon(), nullptr);
}

// A closed bar gives its window back half a second later, unless it opened again in time; the
// next opening makes a new one that shows the icons listed then, still locked if it was.
TEST_F(StatusNotifierHost, AClosedBarsWindowGoesAMomentLaterAndItsLockStays) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto epsilon = item({"item", "Epsilon", "plain"});
    auto queue = std::make_shared<ManualMainQueue>();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set(MenuBarBox::collapsedKey, true);
    MenuBarBox box({.defaults = defaults, .bus = bus.connection, .ownPid = ::getpid(), .mainQueue = queue});
    ASSERT_TRUE(spinUntil([&] { return box.isAvailable() && named(box.items(), "Epsilon"); }, 60));
    EXPECT_EQ(box.bar(), nullptr) << "a window before the bar ever opened";
    EXPECT_TRUE(box.claims().empty());

    box.pocketIconClicked(QPoint(400, 10));
    QPointer<PocketBar> first = box.bar();
    ASSERT_TRUE(first && box.isBarOpen());
    first->setPinned(true);
    box.closeBar(false);
    queue->advance(0.25);
    box.pocketIconClicked(QPoint(400, 10));
    queue->advance(1);
    EXPECT_EQ(box.bar(), first.data()) << "opened again in time: the same window";

    box.closeBar(false);
    EXPECT_TRUE(box.claims().empty());
    queue->advance(0.49);
    EXPECT_TRUE(first) << "still there just before the moment";
    queue->advance(0.02);
    EXPECT_FALSE(first) << "gone, with all it holds";
    EXPECT_EQ(box.bar(), nullptr);
    EXPECT_FALSE(box.isBarOpen());
    EXPECT_TRUE(box.claims().empty());

    // An icon that comes while the bar is gone is in it the next time.
    auto zeta = item({"item", "Zeta", "plain"});
    ASSERT_TRUE(spinUntil([&] { return named(box.items(), "Zeta") && named(box.items(), "Zeta")->answered; }, 60));
    box.pocketIconClicked(QPoint(400, 10));
    ASSERT_NE(box.bar(), nullptr);
    EXPECT_TRUE(box.isBarOpen());
    EXPECT_TRUE(box.bar()->pinned()) << "the lock was lost with the window";
    EXPECT_EQ(box.bar()->cellViews().size(), box.items().items().size());
    EXPECT_FALSE(box.claims().empty());
    box.toggle();
}
