// Other programs' status icons on a private session bus: a real StatusNotifierWatcher (the
// desktop's own, which lists bare names, and a small one of ours that lists "name/path"),
// a Qt tray program, an Ayatana indicator, and hostile items that never answer or send bad
// pixmaps. The backend lists them, leaves ours out, and clicks them through the bus.
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"

#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "tests/PlatformQt/StatusNotifier/StatusNotifierPeers.h"

#include <gtest/gtest.h>

#include <QSystemTrayIcon>

using namespace veviva;
using namespace statusnotifiertest;

// The watcher is known by its name's owner, not by one early question: the answer to that
// question may come after its call limit on a busy bus, and a watcher may start later.
TEST(StatusNotifierBus, AWatcherThatStartsAfterThePocketIsUsed) {
    Bus bus;
    REQUIRE_STATUS_TOOLS();
    bus.start();
    ASSERT_TRUE(bus.connection.isConnected());

    ForeignStatusNotifierItems items(bus.connection, ::getpid());
    std::vector<bool> presence;
    items.onWatcherChanged = [&](bool present) { presence.push_back(present); };
    EXPECT_FALSE(items.watcherPresent());

    auto watcher = startPeer(bus, desktopWatcher, {});
    auto beta = startItem(bus, {"item", "Beta", "plain", "bare"});
    ASSERT_TRUE(heard(*beta, "ready", 120));
    ASSERT_TRUE(spinUntil([&] { return named(items, "Beta") && named(items, "Beta")->answered; }, 120));
    EXPECT_EQ(presence, std::vector<bool>{true});
}

// The watcher is there from the start, and the bus holds every answer well past the items'
// call limit.
TEST(StatusNotifierBus, AWatcherAskedAboutOnABusThatAnswersLateIsUsed) {
    Bus bus;
    REQUIRE_STATUS_TOOLS();
    bus.start();
    ASSERT_TRUE(bus.connection.isConnected());
    auto watcher = startPeer(bus, desktopWatcher, {});
    ASSERT_TRUE(spinUntil([&] { return bus.hasOwner(ForeignStatusNotifierItems::watcherService); }, 120));
    auto beta = startItem(bus, {"item", "Beta", "plain", "bare"});
    ASSERT_TRUE(heard(*beta, "ready", 120));

    ForeignStatusNotifierItems items(bus.connection, ::getpid());
    bus.holdAnswers(4 * ForeignStatusNotifierItems::callTimeoutMs);
    ASSERT_TRUE(spinUntil([&] { return named(items, "Beta") && named(items, "Beta")->answered; }, 120));
    EXPECT_TRUE(items.watcherPresent());
}

// Every other program's icon is listed and read, whatever it sends; ours (a Qt tray icon, our
// tray item and the pocket's icon) are left out.
TEST_F(StatusNotifierHost, ListsOtherProgramsIconsAndLeavesOurOwnOut) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());

    QSystemTrayIcon own;
    QImage square(22, 22, QImage::Format_ARGB32);
    square.fill(Qt::blue);
    own.setIcon(QIcon(QPixmap::fromImage(square)));
    own.show();
    // Our tray item's icon, as the tray item makes it, and the pocket's icon, each on a connection
    // of its own.
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus(QStringLiteral("pocket-own-icon")); }
    } disconnect;
    PanelIcon tray(bus.connection, QStringLiteral("zadadizu"), QStringLiteral("Zadadizu"), QStringLiteral("statusItem"),
                   QIcon(QPixmap::fromImage(square)), {square});
    QDBusConnection pocketBus =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("pocket-own-icon"));
    PanelIcon pocket(pocketBus, QStringLiteral("zadadizu-pocket"), QStringLiteral("pocket"), QStringLiteral("pocketIcon"),
                     QIcon(QPixmap::fromImage(square)), {square});

    auto alpha = item({"item", "Alpha", "plain"});
    auto beta = item({"item", "Beta", "plain", "bare"});
    auto mute = item({"item", "Mute", "silent"}, false);
    auto broken = item({"item", "Broken", "badpixmap"});
    auto markup = startItem(bus, {"item", "Markup", "html"});
    ASSERT_TRUE(heard(*markup, "ready", 120));

    // Eight registered (our three among them), five listed; every answering one is read.
    ASSERT_TRUE(spinUntil(
        [&] {
            const QString registered = bus.registered().join(',');
            return bus.registered().size() == 8 && registered.contains(tray.busItem()->service()) &&
                   registered.contains(pocket.busItem()->service()) && items->items().size() == 5 &&
                   std::count_if(items->items().begin(), items->items().end(),
                                 [](const auto& item) { return item.answered; }) == 4;
        },
        120))
        << bus.registered().join(",").toStdString() << " / " << items->items().size();
    for (const auto& listed : items->items()) {
        EXPECT_NE(listed.service, bus.connection.baseService());
        EXPECT_NE(listed.service, pocketBus.baseService());
        EXPECT_FALSE(listed.name.startsWith(QStringLiteral("zadadizu"))) << listed.name.toStdString();
    }

    const auto* a = named(*items, "Alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->title, "Alpha");
    EXPECT_EQ(a->picture.size(), QSize(22, 22));  // the pixmap nearest the bar's size
    EXPECT_EQ(a->picture.pixel(3, 3), qRgba(0, 160, 0, 255));
    const auto* b = named(*items, "Beta");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->service.startsWith("org.kde.StatusNotifierItem-")) << b->service.toStdString();
    EXPECT_EQ(b->path, "/StatusNotifierItem");
    EXPECT_TRUE(named(*items, "Broken")->picture.isNull());
    EXPECT_EQ(named(*items, "Markup")->title, QStringLiteral("<b>Markup</b> &amp; \u202eevil"));
    EXPECT_NE(silent(), nullptr);

    std::vector<std::uint32_t> ids;
    for (const auto& listed : items->items()) ids.push_back(listed.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// A left press activates, a right press on an item without a usable menu asks for its context
// menu, and a press on a program that never answers holds nothing up.
TEST_F(StatusNotifierHost, APressActivatesOrAsksForTheContextMenu) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto mute = item({"item", "Mute", "silent"}, false);
    auto alpha = item({"item", "Alpha", "plain"});

    items->press(silent()->id, ForeignStatusNotifierItems::Button::left, {10, 10});
    items->press(named(*items, "Alpha")->id, ForeignStatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*alpha, "activate Alpha"));
    ASSERT_TRUE(heard(*mute, "activate Mute"));
    items->press(named(*items, "Alpha")->id, ForeignStatusNotifierItems::Button::right, {10, 10});
    ASSERT_TRUE(heard(*alpha, "contextmenu Alpha"));
}

// Exported menus open on the press that shows them, and a choice goes back as a click event:
// a menu-only item, a Qt tray program, an Ayatana indicator and a program that answers late.
TEST_F(StatusNotifierHost, MenusOpenAndAChoiceGoesBackAsAClick) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto gamma = item({"item", "Gamma", "menuonly"});
    auto tray = started(startPeer(bus, ZADADIZU_TRAY_PEER, {}), "Tray peer");
    auto indicator = started(startItem(bus, {"indicator"}), "pocket-indicator");

    items->press(named(*items, "Gamma")->id, ForeignStatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*gamma, "abouttoshow 0"));
    ASSERT_TRUE(spinUntil([&] { return !menus.empty(); }, 30));
    ASSERT_EQ(menus.back().root.children.size(), 3u);
    EXPECT_EQ(menus.back().root.children[0].label, "_Open Gamma");
    EXPECT_TRUE(menus.back().root.children[1].separator);
    EXPECT_FALSE(menus.back().root.children[2].visible);
    items->menuClicked(menus.back().id, menus.back().path, menus.back().root.children[0].id);
    ASSERT_TRUE(heard(*gamma, "event 1 clicked"));

    // The Qt tray program: activated by a left press, its context menu through the bus.
    const std::uint32_t qtID = find("Tray peer")->id;
    items->press(qtID, ForeignStatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*tray, "activate"));
    pressAndChoose(qtID, ForeignStatusNotifierItems::Button::right, "Record");
    ASSERT_TRUE(heard(*tray, "menu"));

    // The indicator is only a menu: a left press opens it.
    pressAndChoose(find("pocket-indicator")->id, ForeignStatusNotifierItems::Button::left, "Pick me");
    ASSERT_TRUE(heard(*indicator, "picked"));

    // A program on a busy machine answers its menu's calls late: the menu still opens.
    auto slow = item({"item", "Slow", "slowmenu"});
    pressAndChoose(find("Slow")->id, ForeignStatusNotifierItems::Button::left, "_Open Slow");
    ASSERT_TRUE(heard(*slow, "event 1 clicked"));
}

// A program that quits leaves the list and a new item never gets an old id; when the watcher
// goes nothing is listed, and items that register with the next one (ours lists "name/path")
// are listed again.
TEST_F(StatusNotifierHost, ItemsAndWatchersComeAndGo) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto alpha = item({"item", "Alpha", "plain"});
    auto beta = item({"item", "Beta", "plain", "bare"});
    const std::uint32_t largest = std::max(named(*items, "Alpha")->id, named(*items, "Beta")->id);

    beta.reset();
    ASSERT_TRUE(spinUntil([&] { return named(*items, "Beta") == nullptr; }, 30));
    EXPECT_EQ(items->items().size(), 1u);
    auto delta = item({"item", "Delta", "plain"});
    EXPECT_GT(named(*items, "Delta")->id, largest);

    std::vector<bool> presence;
    items->onWatcherChanged = [&](bool present) { presence.push_back(present); };
    watcher.reset();
    ASSERT_TRUE(spinUntil([&] { return !items->watcherPresent(); }, 30));
    EXPECT_TRUE(items->items().empty());
    auto ours = startItem(bus, {"watcher"});
    ASSERT_TRUE(heard(*ours, "ready"));
    ASSERT_TRUE(spinUntil([&] { return items->watcherPresent(); }, 30));
    auto epsilon = item({"item", "Epsilon", "plain"});
    EXPECT_EQ(named(*items, "Epsilon")->path, "/StatusNotifierItem");
    items->press(named(*items, "Epsilon")->id, ForeignStatusNotifierItems::Button::left, {5, 5});
    ASSERT_TRUE(heard(*epsilon, "activate Epsilon"));
    EXPECT_EQ(presence, (std::vector<bool>{false, true}));
}

// Answers in other shapes than the protocol's are dropped, never read: an item whose properties
// are not a{sv} is listed unread, one whose values have other types is read with none of them
// taken (and its change signals that carry arguments are dropped), and a menu layout of another
// shape gives way to the item's own context menu. An item in the right shape beside them is read.
TEST_F(StatusNotifierHost, AnswersOfAnotherShapeAreDroppedAndOthersStillRead) {
    REQUIRE_STATUS_TOOLS();
    ASSERT_NO_FATAL_FAILURE(startHost());
    auto shape = startItem(bus, {"item", "Shape", "oddshape"});
    auto values = startItem(bus, {"item", "Values", "oddvalues"});
    auto menu = startItem(bus, {"item", "Menu", "oddmenu"});
    for (auto* peer : {&shape, &values, &menu}) ASSERT_TRUE(heard(**peer, "ready", 120));
    auto alpha = item({"item", "Alpha", "plain"});
    const auto oddValues = [](const ForeignStatusNotifierItems::Item& i) {
        return i.answered && i.title.isEmpty() && i.name.isEmpty();
    };
    ASSERT_TRUE(spinUntil(
        [&] {
            return items->items().size() == 4 && find("Menu") && find("Menu")->answered &&
                   countItems(*items, oddValues) == 1;
        },
        120))
        << items->items().size();
    EXPECT_EQ(countItems(*items, [](const auto& i) { return !i.answered; }), 1u) << "the item of another shape is read";
    for (const auto& listed : items->items())
        if (oddValues(listed)) {
            EXPECT_TRUE(listed.picture.isNull());
            EXPECT_TRUE(listed.attentionPicture.isNull());
            EXPECT_TRUE(listed.iconName.isEmpty());
            EXPECT_TRUE(listed.iconThemePath.isEmpty());
            EXPECT_TRUE(listed.tooltipTitle.isEmpty());
            EXPECT_FALSE(listed.itemIsMenu);
            EXPECT_TRUE(listed.menuPath.isEmpty());
        }
    EXPECT_EQ(find("Alpha")->picture.size(), QSize(22, 22));

    // The menu-only item's layout is of another shape: its own context menu is asked for.
    menus.clear();
    items->press(find("Menu")->id, ForeignStatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*menu, "contextmenu Menu"));
    EXPECT_TRUE(menus.empty());
    items->press(find("Alpha")->id, ForeignStatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*alpha, "activate Alpha"));
}

// A watcher that answers and signals in other shapes than the protocol's is not read: nothing
// is listed and nothing breaks; the next watcher, in the documented shapes, is used.
TEST(StatusNotifierBus, AWatcherOfAnotherShapeIsNotRead) {
    Bus bus;
    REQUIRE_STATUS_TOOLS();
    bus.start();
    ASSERT_TRUE(bus.connection.isConnected());
    ForeignStatusNotifierItems items(bus.connection, ::getpid());
    auto odd = startItem(bus, {"oddwatcher"});
    ASSERT_TRUE(heard(*odd, "ready"));
    ASSERT_TRUE(spinUntil([&] { return items.watcherPresent(); }, 60));
    auto alpha = startItem(bus, {"item", "Alpha", "plain"});
    ASSERT_TRUE(heard(*alpha, "ready", 120));
    // The odd signals its registration brought are taken while the next watcher is waited for.
    EXPECT_TRUE(items.items().empty());

    odd.reset();
    ASSERT_TRUE(spinUntil([&] { return !items.watcherPresent(); }, 60));
    auto watcher = startPeer(bus, desktopWatcher, {});
    auto beta = startItem(bus, {"item", "Beta", "plain", "bare"});
    ASSERT_TRUE(heard(*beta, "ready", 120));
    ASSERT_TRUE(spinUntil([&] { return named(items, "Beta") && named(items, "Beta")->answered; }, 120));
}

// A watcher that has taken its name but does not yet answer for its object is asked again: the
// items it listed before the host came are read.
TEST(StatusNotifierBus, AWatcherNotAnsweringYetIsAskedAgain) {
    Bus bus;
    REQUIRE_STATUS_TOOLS();
    bus.start();
    ASSERT_TRUE(bus.connection.isConnected());
    auto watcher = startItem(bus, {"watcher", "late"});
    ASSERT_TRUE(heard(*watcher, "ready"));
    auto alpha = startItem(bus, {"item", "Alpha", "plain"});
    ASSERT_TRUE(heard(*alpha, "ready", 120));
    ForeignStatusNotifierItems items(bus.connection, ::getpid());
    ASSERT_TRUE(spinUntil([&] { return named(items, "Alpha") && named(items, "Alpha")->answered; }, 120))
        << items.items().size();
}

// Thousands of items from one program: at most `itemLimit` are listed and read, the others wait
// for a place and take one when an item goes; pictures sent at 1024 × 1024 are kept at the
// picture side.
TEST(StatusNotifierBus, ItemsAreCappedAndTheirPicturesKeptAtTheirCellsSize) {
    Bus bus;
    REQUIRE_STATUS_TOOLS();
    bus.start();
    ASSERT_TRUE(bus.connection.isConnected());
    auto watcher = startItem(bus, {"watcher"});
    ASSERT_TRUE(heard(*watcher, "ready"));
    ForeignStatusNotifierItems items(bus.connection, ::getpid());
    const auto allRead = [&](std::size_t count) {
        return items.items().size() == count &&
               countItems(items, [](const ForeignStatusNotifierItems::Item& i) { return i.answered; }) == count;
    };

    auto crowd = startItem(bus, {"crowd", "3000", "4"});
    ASSERT_TRUE(heard(*crowd, "ready", 300));
    ASSERT_TRUE(spinUntil(
        [&] {
            return allRead(ForeignStatusNotifierItems::itemLimit) &&
                   items.waiting() == 3000 - ForeignStatusNotifierItems::itemLimit;
        },
        300))
        << items.items().size() << " listed, " << items.waiting() << " waiting";
    crowd.reset();
    ASSERT_TRUE(spinUntil([&] { return items.items().empty() && items.waiting() == 0; }, 300))
        << items.items().size() << " listed, " << items.waiting() << " waiting";

    // Forty are enough to see each picture kept small (the memory 300 take is measured in bench/).
    auto large = startItem(bus, {"crowd", "40", "1024"});
    ASSERT_TRUE(heard(*large, "ready", 300));
    ASSERT_TRUE(spinUntil([&] { return allRead(40); }, 300)) << items.items().size();
    for (const auto& listed : items.items()) {
        EXPECT_LE(listed.picture.width(), ForeignStatusNotifierItems::defaultPictureSide);
        EXPECT_LE(listed.picture.height(), ForeignStatusNotifierItems::defaultPictureSide);
        EXPECT_FALSE(listed.picture.isNull());
    }
}
