// Other programs' status icons on a private session bus: a real StatusNotifierWatcher (the
// desktop's own, which lists bare names, and a small one of ours that lists "name/path"),
// a Qt tray program, an Ayatana indicator, and hostile items that never answer or send bad
// pixmaps. The backend lists them, leaves ours out, and clicks them through the bus.
#include "PlatformQt/StatusNotifierItems.h"

#include "Platform/UserDefaults.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"

#include "Platform/ChildProcess.h"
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
#include <QSystemTrayIcon>

#include <algorithm>
#include <filesystem>
#include <memory>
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
        if (pid > 0) ChildProcess::stop(pid, 1.0);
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
        auto ask = QDBusMessage::createMethodCall(StatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                  "org.freedesktop.DBus.Properties", "Get");
        ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = connection.call(ask);
        if (reply.arguments().isEmpty()) return {};
        const QVariant inner = reply.arguments().front().value<QDBusVariant>().variant();
        if (inner.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QStringList>(inner.value<QDBusArgument>());
        return inner.toStringList();
    }
    // A host, so that Qt's tray icons take the bus instead of the XEmbed tray.
    void registerHost() {
        connection.registerService(QStringLiteral("org.kde.StatusNotifierHost-pockettest"));
        auto call = QDBusMessage::createMethodCall(StatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                   "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost");
        call << QStringLiteral("org.kde.StatusNotifierHost-pockettest");
        connection.call(call);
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

const StatusNotifierItems::Item* named(const StatusNotifierItems& items, const QString& name) {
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

namespace {

// Each case: a private bus with the desktop's watcher and a host on it, and the backend
// listing its items. Every wait is for an event (a line a peer prints, a listing that
// changes) within one generous limit: peers start slowly while the machine is busy.
struct StatusDesktop {
    Bus bus;
    std::unique_ptr<testsupport::PeerProcess> watcher;
    std::unique_ptr<StatusNotifierItems> items;
    std::vector<Menu> menus;

    // Starts the bus, the watcher, the host and the backend; false (with the reason in
    // `failure`) when one of them does not come.
    bool start() {
        bus.start();
        if (!bus.connection.isConnected()) return failed("the private bus did not start");
        watcher = startPeer(bus, desktopWatcher, {});
        if (!spinUntil([&] { return bus.hasOwner(StatusNotifierItems::watcherService); }, patience))
            return failed("the desktop's watcher did not take its name");
        bus.registerHost();
        items = std::make_unique<StatusNotifierItems>(bus.connection, ::getpid());
        items->onMenu = [this](std::uint32_t id, const QString& path, const DBusMenuEntry& root, QPoint) {
            menus.push_back({id, path, root});
        };
        if (!spinUntil([&] { return items->watcherPresent(); }, patience)) return failed("the backend saw no watcher");
        return true;
    }

    // An item of status_items.py, once it says it is on the bus.
    std::unique_ptr<testsupport::PeerProcess> item(std::vector<std::string> arguments) {
        const std::string shown = arguments.size() > 1 ? arguments[1] : arguments[0];
        auto peer = startItem(bus, std::move(arguments));
        EXPECT_TRUE(heard(*peer, "ready", patience)) << shown << " was never listed " << listing();
        return peer;
    }

    const StatusNotifierItems::Item* named(const QString& name) const { return ::named(*items, name); }
    const StatusNotifierItems::Item* find(const std::function<bool(const StatusNotifierItems::Item&)>& wanted) const {
        for (const auto& item : items->items())
            if (wanted(item)) return &item;
        return nullptr;
    }
    // Waits until the named item is listed and has answered; its id (a pointer into the list
    // would not outlive the list's next change).
    std::optional<std::uint32_t> answered(const QString& name) {
        if (!spinUntil([&] { return named(name) && named(name)->answered; }, patience)) return std::nullopt;
        return named(name)->id;
    }
    // Waits for the next menu the backend shows after `press`.
    const Menu* menuAfter(const std::function<void()>& press) {
        menus.clear();
        press();
        if (!spinUntil([&] { return !menus.empty(); }, patience)) return nullptr;
        return &menus.back();
    }
    // What the watcher and the backend list, for a failure's message.
    std::string listing() {
        std::string out = bus.registered().join(",").toStdString() + " / listed:";
        for (const auto& item : items->items()) out += " " + item.name.toStdString() + (item.answered ? "" : "(mute)");
        return out;
    }

    std::string failure;
    // One limit for every wait: long enough for a loaded machine, short of the case's own.
    static constexpr double patience = 120;

private:
    bool failed(std::string why) {
        failure = std::move(why);
        return false;
    }
};

// Each case in a process of its own (Qt connects to the session bus once per process).
class StatusNotifierBus : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_STATUS_TOOLS();
        ASSERT_TRUE(desktop.start()) << desktop.failure;
    }
    StatusDesktop desktop;  // names its bus before anything of Qt's may connect
};

TEST_F(StatusNotifierBus, ListsOtherProgramsIconsAndLeavesOursOut) {

    // Our own tray icon (this process) registers too, and is left out.
    QSystemTrayIcon own;
    QImage square(22, 22, QImage::Format_ARGB32);
    square.fill(Qt::blue);
    own.setIcon(QIcon(QPixmap::fromImage(square)));
    own.show();

    auto alpha = desktop.item({"item", "Alpha", "plain"});
    auto beta = desktop.item({"item", "Beta", "plain", "bare"});
    auto mute = desktop.item({"item", "Mute", "silent"});
    auto broken = desktop.item({"item", "Broken", "badpixmap"});
    auto markup = desktop.item({"item", "Markup", "html"});
    auto tray = startPeer(desktop.bus, ZADADIZU_TRAY_PEER, {});
    ASSERT_TRUE(heard(*tray, "ready", StatusDesktop::patience)) << "the Qt tray program was never listed " << desktop.listing();

    // Seven registered (ours among them), six listed; every answering one is read.
    auto& items = *desktop.items;
    auto answering = [&] {
        return std::count_if(items.items().begin(), items.items().end(), [](const auto& item) { return item.answered; });
    };
    ASSERT_TRUE(spinUntil([&] { return desktop.bus.registered().size() == 7 && items.items().size() == 6 && answering() == 5; },
                          StatusDesktop::patience))
        << desktop.listing();
    for (const auto& item : items.items()) EXPECT_NE(item.service, desktop.bus.connection.baseService());

    const auto* a = desktop.named("Alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->title, "Alpha");
    EXPECT_EQ(a->picture.size(), QSize(22, 22));  // the pixmap nearest the bar's size
    EXPECT_EQ(a->picture.pixel(3, 3), qRgba(0, 160, 0, 255));
    const auto* b = desktop.named("Beta");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->service.startsWith("org.kde.StatusNotifierItem-")) << b->service.toStdString();
    EXPECT_EQ(b->path, "/StatusNotifierItem");
    EXPECT_TRUE(desktop.named("Broken")->picture.isNull());
    EXPECT_EQ(desktop.named("Markup")->title, QStringLiteral("<b>Markup</b> &amp; \u202eevil"));
    EXPECT_NE(desktop.find([](const auto& item) { return item.title == "tray-peer" || item.tooltipTitle == "Tray peer"; }),
              nullptr);

    // Ids are distinct.
    std::vector<std::uint32_t> ids;
    for (const auto& item : items.items()) ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(StatusNotifierBus, APressActivatesOrAsksForTheContextMenu) {
    auto alpha = desktop.item({"item", "Alpha", "plain"});
    auto mute = desktop.item({"item", "Mute", "silent"});
    const auto a = desktop.answered("Alpha");
    ASSERT_TRUE(a) << desktop.listing();
    ASSERT_TRUE(spinUntil([&] { return desktop.items->items().size() == 2; }, StatusDesktop::patience)) << desktop.listing();
    const auto* silent = desktop.find([](const auto& item) { return !item.answered; });
    ASSERT_NE(silent, nullptr);

    // A left press activates; a press on the program that never answers holds nothing up.
    desktop.items->press(silent->id, StatusNotifierItems::Button::left, {10, 10});
    desktop.items->press(*a, StatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*alpha, "activate Alpha", StatusDesktop::patience));
    ASSERT_TRUE(heard(*mute, "activate Mute", StatusDesktop::patience));
    // An item without a usable menu gets ContextMenu on a right press.
    desktop.items->press(*a, StatusNotifierItems::Button::right, {10, 10});
    ASSERT_TRUE(heard(*alpha, "contextmenu Alpha", StatusDesktop::patience));
}

TEST_F(StatusNotifierBus, MenusOfMenuOnlyItemsQtTraysAndIndicatorsClickThrough) {
    auto gamma = desktop.item({"item", "Gamma", "menuonly"});
    auto tray = startPeer(desktop.bus, ZADADIZU_TRAY_PEER, {});
    auto indicator = desktop.item({"indicator"});
    ASSERT_TRUE(heard(*tray, "ready", StatusDesktop::patience)) << "the Qt tray program was never listed " << desktop.listing();
    auto& items = *desktop.items;

    // A menu-only item opens its exported menu; a choice goes back as a click event.
    const auto g = desktop.answered("Gamma");
    ASSERT_TRUE(g) << desktop.listing();
    const Menu* menu = desktop.menuAfter([&] { items.press(*g, StatusNotifierItems::Button::left, {10, 10}); });
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(heard(*gamma, "abouttoshow 0", StatusDesktop::patience));
    ASSERT_EQ(menu->root.children.size(), 3u);
    EXPECT_EQ(menu->root.children[0].label, "_Open Gamma");
    EXPECT_TRUE(menu->root.children[1].separator);
    EXPECT_FALSE(menu->root.children[2].visible);
    items.menuClicked(menu->id, menu->path, menu->root.children[0].id);
    ASSERT_TRUE(heard(*gamma, "event 1 clicked", StatusDesktop::patience));

    // The Qt tray program: activated by a left press, its context menu through the bus.
    auto isTray = [](const auto& item) { return item.answered && (item.title == "tray-peer" || item.tooltipTitle == "Tray peer"); };
    ASSERT_TRUE(spinUntil([&] { return desktop.find(isTray) != nullptr; }, StatusDesktop::patience)) << desktop.listing();
    const std::uint32_t qtID = desktop.find(isTray)->id;
    items.press(qtID, StatusNotifierItems::Button::left, {10, 10});
    ASSERT_TRUE(heard(*tray, "activate", StatusDesktop::patience));
    menu = desktop.menuAfter([&] { items.press(qtID, StatusNotifierItems::Button::right, {10, 10}); });
    ASSERT_NE(menu, nullptr);
    const DBusMenuEntry* record = entryLabelled(menu->root, "Record");
    ASSERT_NE(record, nullptr);
    items.menuClicked(qtID, menu->path, record->id);
    ASSERT_TRUE(heard(*tray, "menu", StatusDesktop::patience));

    // The indicator is only a menu: a left press opens it, its entry clicks through.
    const auto ind = desktop.answered("pocket-indicator");
    ASSERT_TRUE(ind) << desktop.listing();
    menu = desktop.menuAfter([&] { items.press(*ind, StatusNotifierItems::Button::left, {10, 10}); });
    ASSERT_NE(menu, nullptr);
    const DBusMenuEntry* pick = entryLabelled(menu->root, "Pick me");
    ASSERT_NE(pick, nullptr);
    items.menuClicked(menu->id, menu->path, pick->id);
    ASSERT_TRUE(heard(*indicator, "picked", StatusDesktop::patience));
}

TEST_F(StatusNotifierBus, AProgramThatQuitsLeavesAndANewItemNeverGetsAnOldId) {
    auto alpha = desktop.item({"item", "Alpha", "plain"});
    auto beta = desktop.item({"item", "Beta", "plain", "bare"});
    const auto a = desktop.answered("Alpha");
    const auto b = desktop.answered("Beta");
    ASSERT_TRUE(a && b) << desktop.listing();
    const std::uint32_t largest = std::max(*a, *b);

    beta.reset();
    ASSERT_TRUE(spinUntil([&] { return desktop.named("Beta") == nullptr; }, StatusDesktop::patience)) << desktop.listing();
    EXPECT_EQ(desktop.items->items().size(), 1u);
    auto delta = desktop.item({"item", "Delta", "plain"});
    const auto d = desktop.answered("Delta");
    ASSERT_TRUE(d) << desktop.listing();
    EXPECT_GT(*d, largest);
}

TEST_F(StatusNotifierBus, AReplacedWatcherListsTheItemsThatRegisterWithIt) {
    auto alpha = desktop.item({"item", "Alpha", "plain"});
    ASSERT_TRUE(desktop.answered("Alpha")) << desktop.listing();

    // The watcher goes: nothing is listed. Ours comes ("name/path" entries): items that
    // register with it are listed again.
    std::vector<bool> presence;
    desktop.items->onWatcherChanged = [&](bool present) { presence.push_back(present); };
    desktop.watcher.reset();
    ASSERT_TRUE(spinUntil([&] { return !desktop.items->watcherPresent(); }, StatusDesktop::patience));
    EXPECT_TRUE(desktop.items->items().empty());
    auto ours = desktop.item({"watcher"});
    ASSERT_TRUE(spinUntil([&] { return desktop.items->watcherPresent(); }, StatusDesktop::patience));
    auto epsilon = desktop.item({"item", "Epsilon", "plain"});
    const auto e = desktop.answered("Epsilon");
    ASSERT_TRUE(e) << desktop.listing();
    EXPECT_EQ(desktop.named("Epsilon")->path, "/StatusNotifierItem");
    desktop.items->press(*e, StatusNotifierItems::Button::left, {5, 5});
    ASSERT_TRUE(heard(*epsilon, "activate Epsilon", StatusDesktop::patience));
    EXPECT_EQ(presence, (std::vector<bool>{false, true}));
}

// The pocket over the same bus: on, its bar opens at once with a cell per icon (the one that
// never answers among them); a cell's left press activates, a right press on the menu-only
// icon shows its menu, whose entry clicks through.
TEST_F(StatusNotifierBus, ThePocketOpensACellPerIconAtOnceAndItsCellsClickThrough) {
    auto epsilon = desktop.item({"item", "Epsilon", "plain"});
    auto mute = desktop.item({"item", "Mute", "silent"});
    auto zeta = desktop.item({"item", "Zeta", "menuonly"});

    auto defaults = std::make_shared<MemoryUserDefaults>();
    MenuBarBox box({.defaults = defaults, .bus = desktop.bus.connection, .ownPid = ::getpid()});
    auto has = [&](const char* name) {
        return std::any_of(box.items().items().begin(), box.items().items().end(),
                           [&](const auto& item) { return item.name == name && item.answered; });
    };
    ASSERT_TRUE(spinUntil([&] { return box.isAvailable() && has("Epsilon") && has("Zeta") && box.items().items().size() == 3; },
                          StatusDesktop::patience));
    EXPECT_FALSE(box.isCollapsed());
    box.toggle();
    EXPECT_TRUE(box.isCollapsed());
    EXPECT_EQ(defaults->value(MenuBarBox::collapsedKey), nlohmann::json(true));
    ASSERT_NE(box.pocketIcon(), nullptr);
    QElapsedTimer clock;
    clock.start();
    box.pocketIconClicked(QPoint(400, 10));
    EXPECT_TRUE(box.bar()->isOpen());
    EXPECT_LT(clock.elapsed(), StatusNotifierItems::callTimeoutMs);
    EXPECT_EQ(box.bar()->cellViews().size(), 3u);
    EXPECT_FALSE(box.claims().empty());
    auto cellOf = [&](const QString& name) -> PocketCell* {
        for (const auto& item : box.items().items())
            if (item.name == name)
                for (PocketCell* cell : box.bar()->cellViews())
                    if (cell->objectName() == QStringLiteral("pocketBar.cell.%1").arg(item.id)) return cell;
        return nullptr;
    };
    ASSERT_NE(cellOf("Epsilon"), nullptr);
    cellOf("Epsilon")->accessiblePress();
    ASSERT_TRUE(heard(*epsilon, "activate Epsilon", StatusDesktop::patience));
    EXPECT_FALSE(box.bar()->isOpen());
    box.pocketIconClicked(QPoint(400, 10));
    ASSERT_NE(cellOf("Zeta"), nullptr);
    cellOf("Zeta")->accessibleShowMenu();
    ASSERT_TRUE(spinUntil([&] { return box.openMenu() != nullptr; }, StatusDesktop::patience));
    ASSERT_FALSE(box.openMenu()->actions().isEmpty());
    QAction* open = box.openMenu()->actions().front();
    EXPECT_EQ(open->text(), "&Open Zeta");
    EXPECT_EQ(box.openMenu()->actions().size(), 2);  // the hidden entry is left out
    open->trigger();
    ASSERT_TRUE(heard(*zeta, "event 1 clicked", StatusDesktop::patience));
    box.toggle();
    EXPECT_EQ(box.pocketIcon(), nullptr);
}

}  // namespace
