// Other programs' status icons on a private session bus: a real StatusNotifierWatcher (the
// desktop's own, which lists bare names, and a small one of ours that lists "name/path"),
// a Qt tray program, an Ayatana indicator, and hostile items that never answer or send bad
// pixmaps. The backend lists them, leaves ours out, and clicks them through the bus.
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"

#include "Platform/MainQueue.h"
#include "Platform/Files/UserDefaults.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <unistd.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

const std::filesystem::path busDaemon = "/usr/bin/dbus-daemon";
const std::filesystem::path desktopWatcher = "/usr/bin/status-notifier-watcher";
const std::filesystem::path python = "/usr/bin/python3";
const std::filesystem::path indicatorTypelib = "/usr/lib/x86_64-linux-gnu/girepository-1.0/AyatanaAppIndicator3-0.1.typelib";

bool toolsInstalled() {
    return std::filesystem::exists(busDaemon) && std::filesystem::exists(desktopWatcher) && std::filesystem::exists(python) &&
           std::filesystem::exists(indicatorTypelib) && std::filesystem::exists("/usr/lib/python3/dist-packages/dbus");
}

// One private bus per test process: Qt's session connection is made once.
struct Bus {
    testsupport::TempDir dir;
    std::string address;
    int pid = -1;
    QDBusConnection connection{QString()};

    // Names the bus in the environment, before anything of Qt's may connect to a session bus.
    Bus() {
        address = "unix:path=" + (dir / "bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // Starts it (once the application runs).
    void start() {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        pid = ChildProcess::spawn({.executable = busDaemon,
                                   .arguments = {busDaemon.string(), "--config-file=/usr/share/dbus-1/session.conf",
                                                 "--address=" + address, "--nofork", "--nopidfile"},
                                   .nullInput = true});
        spinUntil([&] {
            connection = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("pocket-test"));
            if (!connection.isConnected()) QDBusConnection::disconnectFromBus(QStringLiteral("pocket-test"));
            return connection.isConnected();
        }, 30);
    }
    ~Bus() {
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ChildProcess::stop(pid, 1.0);
        }
    }
    // The bus daemon answers nobody for `ms` while this process's events run on.
    void holdAnswers(int ms) {
        ::kill(pid, SIGSTOP);
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::kill(pid, SIGCONT);
    }

    std::map<std::string, std::string> environment() const {
        return {{"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"},
                {"HOME", (dir / "home").string()},
                {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS", address},
                {"DISPLAY", x11test::display()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"NO_AT_BRIDGE", "1"}};
    }

    bool hasOwner(const char* name) {
        auto ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner");
        ask << QString::fromLatin1(name);
        const QDBusMessage reply = connection.call(ask);
        return !reply.arguments().isEmpty() && reply.arguments().front().toBool();
    }
    QStringList registered() {
        auto ask = QDBusMessage::createMethodCall(ForeignStatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                  "org.freedesktop.DBus.Properties", "Get");
        ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = connection.call(ask);
        if (reply.arguments().isEmpty()) return {};
        const QVariant inner = reply.arguments().front().value<QDBusVariant>().variant();
        if (inner.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QStringList>(inner.value<QDBusArgument>());
        return inner.toStringList();
    }
    // A host, so that Qt's tray icons take the bus instead of the XEmbed tray. Qt asks the
    // watcher once per process whether a host is there, so this holds until the watcher says so
    // (a watcher that has just taken its name may not take calls yet).
    bool registerHost() {
        connection.registerService(QStringLiteral("org.kde.StatusNotifierHost-pockettest"));
        return spinUntil([&] {
            auto call = QDBusMessage::createMethodCall(ForeignStatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                       "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost");
            call << QStringLiteral("org.kde.StatusNotifierHost-pockettest");
            connection.call(call);
            auto ask = QDBusMessage::createMethodCall(ForeignStatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                      "org.freedesktop.DBus.Properties", "Get");
            ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
            const QDBusMessage reply = connection.call(ask);
            return !reply.arguments().isEmpty() && reply.arguments().front().value<QDBusVariant>().variant().toBool();
        }, 120);
    }
};

std::unique_ptr<testsupport::PeerProcess> startPeer(const Bus& bus, const std::filesystem::path& program,
                                                    std::vector<std::string> arguments) {
    auto peer = std::make_unique<testsupport::PeerProcess>(program, arguments, bus.environment());
    return peer;
}

std::unique_ptr<testsupport::PeerProcess> startItem(const Bus& bus, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZADADIZU_STATUS_PEERS);
    return startPeer(bus, python, std::move(arguments));
}

// Reads the peer's lines while the event loop runs, until one equals `line`.
bool heard(testsupport::PeerProcess& peer, const std::string& line, double seconds = 30) {
    return spinUntil([&] {
        while (auto next = peer.readLine(0.001))
            if (*next == line) return true;
        return false;
    }, seconds);
}

const ForeignStatusNotifierItems::Item* named(const ForeignStatusNotifierItems& items, const QString& name) {
    for (const auto& item : items.items())
        if (item.name == name) return &item;
    return nullptr;
}

const DBusMenuEntry* entryLabelled(const DBusMenuEntry& root, const QString& label) {
    for (const DBusMenuEntry& child : root.children) {
        if (child.label == label) return &child;
        if (auto* found = entryLabelled(child, label)) return found;
    }
    return nullptr;
}

struct Menu {
    std::uint32_t id = 0;
    QString path;
    DBusMenuEntry root;
};

}  // namespace

#define REQUIRE_STATUS_TOOLS()                                                                          \
    ZADADIZU_REQUIRE_X11_DESKTOP();                                                                     \
    if (!toolsInstalled()) {                                                                            \
        if (testsupport::inCI()) FAIL() << "dbus-daemon, the status notifier tools or python3-dbus missing"; \
        GTEST_SKIP() << "dbus-daemon, the status notifier tools or python3-dbus are not installed";     \
    }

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

namespace {

// The desktop's watcher with a host registered, the backend listening, and the items a case
// starts, each waited for until it is listed and has answered (or, for a silent one, listed).
class StatusNotifierHost : public ::testing::Test {
protected:
    Bus bus;
    std::unique_ptr<testsupport::PeerProcess> watcher;
    std::unique_ptr<ForeignStatusNotifierItems> items;
    std::vector<Menu> menus;

    void startHost() {
        bus.start();
        ASSERT_TRUE(bus.connection.isConnected());
        watcher = startPeer(bus, desktopWatcher, {});
        ASSERT_TRUE(spinUntil([&] { return bus.hasOwner(ForeignStatusNotifierItems::watcherService); }, 60));
        ASSERT_TRUE(bus.registerHost());
        items = std::make_unique<ForeignStatusNotifierItems>(bus.connection, ::getpid());
        items->onMenu = [&](std::uint32_t id, const QString& path, const DBusMenuEntry& root, QPoint) {
            menus.push_back({id, path, root});
        };
        ASSERT_TRUE(spinUntil([&] { return items->watcherPresent(); }, 60));
    }
    // Starts a peer and waits until it says it is ready and the backend lists it under `listedAs`.
    std::unique_ptr<testsupport::PeerProcess> started(std::unique_ptr<testsupport::PeerProcess> peer, const QString& listedAs,
                                                      bool answers = true) {
        EXPECT_TRUE(heard(*peer, "ready", 120)) << listedAs.toStdString();
        // One that never answers is known only by not having answered.
        EXPECT_TRUE(spinUntil([&] { return answers ? find(listedAs) && find(listedAs)->answered : silent() != nullptr; }, 120))
            << listedAs.toStdString();
        return peer;
    }
    std::unique_ptr<testsupport::PeerProcess> item(std::vector<std::string> arguments, bool answers = true) {
        const QString name = QString::fromStdString(arguments.size() > 1 ? arguments[1] : arguments[0]);
        return started(startItem(bus, std::move(arguments)), name, answers);
    }
    const ForeignStatusNotifierItems::Item* find(const QString& name) {
        for (const auto& item : items->items())
            if (item.name == name || item.title == name || item.tooltipTitle == name) return &item;
        return nullptr;
    }
    const ForeignStatusNotifierItems::Item* silent() {
        for (const auto& item : items->items())
            if (!item.answered) return &item;
        return nullptr;
    }
    // Opens the menu a press shows and clicks the entry labelled `label` in it.
    void pressAndChoose(std::uint32_t id, ForeignStatusNotifierItems::Button button, const QString& label) {
        menus.clear();
        items->press(id, button, {10, 10});
        ASSERT_TRUE(spinUntil([&] { return !menus.empty(); }, 30)) << label.toStdString();
        const DBusMenuEntry* entry = entryLabelled(menus.back().root, label);
        ASSERT_NE(entry, nullptr) << label.toStdString();
        items->menuClicked(menus.back().id, menus.back().path, entry->id);
    }
};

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
    // Our tray item and the pocket's icon, each on a connection of its own.
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus(QStringLiteral("pocket-own-icon")); }
    } disconnect;
    TrayStatusItem tray(bus.connection);
    QDBusConnection pocketBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("pocket-own-icon"));
    PanelIcon pocket(pocketBus, QStringLiteral("zadadizu-pocket"), QStringLiteral("pocket"), QStringLiteral("pocketIcon"),
                     QIcon(QPixmap::fromImage(square)), {square});

    auto alpha = item({"item", "Alpha", "plain"});
    auto beta = item({"item", "Beta", "plain", "bare"});
    auto mute = item({"item", "Mute", "silent"}, false);
    auto broken = item({"item", "Broken", "badpixmap"});
    auto markup = startItem(bus, {"item", "Markup", "html"});
    ASSERT_TRUE(heard(*markup, "ready", 120));

    // Eight registered (our three among them), five listed; every answering one is read.
    ASSERT_TRUE(spinUntil([&] {
        const QString registered = bus.registered().join(',');
        return bus.registered().size() == 8 && registered.contains(tray.busItem()->service()) &&
               registered.contains(pocket.busItem()->service()) && items->items().size() == 5 &&
               std::count_if(items->items().begin(), items->items().end(), [](const auto& item) { return item.answered; }) == 4;
    }, 120)) << bus.registered().join(",").toStdString() << " / " << items->items().size();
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
    ASSERT_TRUE(spinUntil([&] {
        // Every icon that answers has been read (the silent one never is).
        return box.isAvailable() && box.items().items().size() == 3 &&
               std::count_if(box.items().items().begin(), box.items().items().end(),
                             [](const auto& listed) { return listed.answered; }) == 2;
    }, 60));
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

}  // namespace

namespace {

// The items listed now that match `test`.
std::size_t countItems(const ForeignStatusNotifierItems& items, const std::function<bool(const ForeignStatusNotifierItems::Item&)>& test) {
    return static_cast<std::size_t>(std::count_if(items.items().begin(), items.items().end(), test));
}

}  // namespace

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
    const auto oddValues = [](const ForeignStatusNotifierItems::Item& i) { return i.answered && i.title.isEmpty() && i.name.isEmpty(); };
    ASSERT_TRUE(spinUntil([&] {
        return items->items().size() == 4 && find("Menu") && find("Menu")->answered && countItems(*items, oddValues) == 1;
    }, 120)) << items->items().size();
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
    ASSERT_TRUE(spinUntil([&] { return named(items, "Alpha") && named(items, "Alpha")->answered; }, 120)) << items.items().size();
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
    ASSERT_TRUE(spinUntil([&] { return allRead(ForeignStatusNotifierItems::itemLimit) && items.waiting() == 3000 - ForeignStatusNotifierItems::itemLimit; },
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
