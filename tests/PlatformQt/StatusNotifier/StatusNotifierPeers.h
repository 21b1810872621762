#pragma once
// Other programs' status icons on a private session bus, for the tests of what reads them: the
// bus, the peers (the desktop's watcher, a small one of ours that lists "name/path", items that
// answer, never answer or send bad pixmaps, a Qt tray program, an Ayatana indicator), and the
// reader listening with a host registered.
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace statusnotifiertest {

using namespace veviva;
using x11test::spinUntil;

inline const std::filesystem::path busDaemon = "/usr/bin/dbus-daemon";
inline const std::filesystem::path desktopWatcher = "/usr/bin/status-notifier-watcher";
inline const std::filesystem::path python = "/usr/bin/python3";
inline const std::filesystem::path indicatorTypelib =
    "/usr/lib/x86_64-linux-gnu/girepository-1.0/AyatanaAppIndicator3-0.1.typelib";

inline bool toolsInstalled() {
    return std::filesystem::exists(busDaemon) && std::filesystem::exists(desktopWatcher) &&
           std::filesystem::exists(python) && std::filesystem::exists(indicatorTypelib) &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/dbus");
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
        spinUntil(
            [&] {
                connection = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("pocket-test"));
                if (!connection.isConnected()) QDBusConnection::disconnectFromBus(QStringLiteral("pocket-test"));
                return connection.isConnected();
            },
            30);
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
        return spinUntil(
            [&] {
                auto call =
                    QDBusMessage::createMethodCall(ForeignStatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                   "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost");
                call << QStringLiteral("org.kde.StatusNotifierHost-pockettest");
                connection.call(call);
                auto ask =
                    QDBusMessage::createMethodCall(ForeignStatusNotifierItems::watcherService, "/StatusNotifierWatcher",
                                                   "org.freedesktop.DBus.Properties", "Get");
                ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
                const QDBusMessage reply = connection.call(ask);
                return !reply.arguments().isEmpty() && reply.arguments().front().value<QDBusVariant>().variant().toBool();
            },
            120);
    }
};

inline std::unique_ptr<testsupport::PeerProcess> startPeer(const Bus& bus, const std::filesystem::path& program,
                                                           std::vector<std::string> arguments) {
    auto peer = std::make_unique<testsupport::PeerProcess>(program, arguments, bus.environment());
    return peer;
}

inline std::unique_ptr<testsupport::PeerProcess> startItem(const Bus& bus, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZADADIZU_STATUS_PEERS);
    return startPeer(bus, python, std::move(arguments));
}

// Reads the peer's lines while the event loop runs, until one equals `line`.
inline bool heard(testsupport::PeerProcess& peer, const std::string& line, double seconds = 30) {
    return spinUntil(
        [&] {
            while (auto next = peer.readLine(0.001))
                if (*next == line) return true;
            return false;
        },
        seconds);
}

inline const ForeignStatusNotifierItems::Item* named(const ForeignStatusNotifierItems& items, const QString& name) {
    for (const auto& item : items.items())
        if (item.name == name) return &item;
    return nullptr;
}

inline const DBusMenuEntry* entryLabelled(const DBusMenuEntry& root, const QString& label) {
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

// The items listed now that match `test`.
inline std::size_t countItems(const ForeignStatusNotifierItems& items,
                              const std::function<bool(const ForeignStatusNotifierItems::Item&)>& test) {
    return static_cast<std::size_t>(std::count_if(items.items().begin(), items.items().end(), test));
}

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
    std::unique_ptr<testsupport::PeerProcess> started(std::unique_ptr<testsupport::PeerProcess> peer,
                                                      const QString& listedAs, bool answers = true) {
        EXPECT_TRUE(heard(*peer, "ready", 120)) << listedAs.toStdString();
        // One that never answers is known only by not having answered.
        EXPECT_TRUE(
            spinUntil([&] { return answers ? find(listedAs) && find(listedAs)->answered : silent() != nullptr; }, 120))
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

}  // namespace statusnotifiertest

#define REQUIRE_STATUS_TOOLS()                                                                               \
    ZADADIZU_REQUIRE_X11_DESKTOP();                                                                          \
    if (!statusnotifiertest::toolsInstalled()) {                                                             \
        if (testsupport::inCI()) FAIL() << "dbus-daemon, the status notifier tools or python3-dbus missing"; \
        GTEST_SKIP() << "dbus-daemon, the status notifier tools or python3-dbus are not installed";          \
    }
