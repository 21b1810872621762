// The pocket's own icon beside the tray item on a private session bus: a panel's Activate on it
// opens the pocket's bar where the panel asks.
#include "Platform/Files/UserDefaults.h"
#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "tests/Support/PeerProcess.h"
#include "tests/ZizediZezi/Shell/TrayBus.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace veviva;
using traybus::TrayBus;
using traybus::waitMs;

// The tray item and the pocket live in one process and on one bus here, so the test checks that
// clicks meant for one never reach the other. It runs in order: both icons register, each answers
// under its own name, two clicks open and close the bar, then the pocket is turned off.
TEST_F(TrayItemOnTheBus, ThePocketsIconOpensItsBarWhereThePanelAsks) {
    TrayBus& bus = *bus_;
    // Qt keeps named connections for the whole process and hands back the existing one when a name
    // is reused, so both names are dropped at the end. Declared before the box, this outlives it,
    // and the box never loses its bus while still alive.
    struct Connections {
        QDBusConnection list, icon;
        ~Connections() {
            QDBusConnection::disconnectFromBus(QStringLiteral("pocket-list"));
            QDBusConnection::disconnectFromBus(QStringLiteral("pocket-icon"));
        }
    } pocketBus{QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("pocket-list")),
                QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("pocket-icon"))};
    testsupport::PeerProcess watcher("/usr/bin/status-notifier-watcher", {}, bus.environment());
    ASSERT_TRUE(bus.registerHost());

    TrayStatusItem tray(bus.item);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Collapsed from the start, so the pocket's icon exists without a toggle; the single toggle at
    // the end then turns it off.
    defaults->set(MenuBarBox::collapsedKey, true);
    MenuBarBox box({.defaults = defaults,
                    .bus = pocketBus.list,
                    .iconBus = pocketBus.icon,
                    .ownPid = QCoreApplication::applicationPid()});
    // Registration goes over the bus and needs the event loop, and pocketIcon() may still be null,
    // so it is tested before it is used.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tray.busItem()->shown() && box.pocketIcon() && box.pocketIcon()->onPanel(); }, waitMs))
        << "the pocket's icon is not on the panel";
    EXPECT_FALSE(box.pocketIcon()->tray()->isVisible()) << "two pocket icons on one panel";
    // Copied now, because pocketIcon() is null after the last toggle while the name is still
    // needed to see the item go.
    const QString pocket = box.pocketIcon()->busItem()->service();
    const QString main = tray.busItem()->service();
    ASSERT_NE(pocket, main);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QString listed = bus.registered().join(',');
            return listed.contains(pocket) && listed.contains(main);
        },
        waitMs))
        << bus.registered().join(',').toStdString();
    // Each name leads to its own item.
    for (const auto& [service, id] : {std::pair{main, "zadadizu"}, std::pair{pocket, "zadadizu-pocket"}}) {
        const QDBusMessage reply = bus.toItem(service, "org.freedesktop.DBus.Properties", "Get",
                                              {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Id")});
        ASSERT_FALSE(reply.arguments().isEmpty()) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments().front().value<QDBusVariant>().variant().toString(), QString::fromLatin1(id));
        // Square, as some panels take no other.
        const QImage picture = bus.largestPicture(service);
        // A null image is 0 by 0 and would pass as square, so it is ruled out first.
        EXPECT_FALSE(picture.isNull()) << id;
        EXPECT_EQ(picture.width(), picture.height()) << id;
    }

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* method;
        QPoint at;
    };
    // One point in each half of the screen, so the bar has to hang down once and up once. On a
    // 1280 × 800 screen at the origin they are (426, 12) and (640, 787).
    for (const Case& c : {Case{"Activate", {screen.x() + screen.width() / 3, screen.y() + 12}},
                          Case{"ContextMenu", {screen.x() + screen.width() / 2, screen.bottom() - 12}}}) {
        SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        const QDBusMessage reply = bus.toItem(pocket, "org.kde.StatusNotifierItem", c.method, {c.at.x(), c.at.y()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.isBarOpen(); }, waitMs));
        EXPECT_FALSE(tray.menu()->isVisible()) << "the tray item's menu opened instead";
        // Centred on the point, hanging from it toward the middle of the screen.
        const QRect bar = box.bar()->geometry();
        // QRect::center() rounds to whole pixels, so an even width can be one off.
        EXPECT_LE(std::abs(bar.center().x() - c.at.x()), 1)
            << bar.x() << "," << bar.y() << " " << bar.width() << "x" << bar.height();
        // The gap between point and bar, negative when they overlap: for a point at y 12 and a bar
        // top at 20 it is 8.
        const int away = c.at.y() < screen.center().y() ? bar.top() - c.at.y() : c.at.y() - bar.bottom();
        EXPECT_GE(away, 0) << "the bar covers the point";
        EXPECT_LE(away, 30) << "the bar is far from the point";
        // The same click again puts it away.
        ASSERT_EQ(bus.toItem(pocket, "org.kde.StatusNotifierItem", c.method, {c.at.x(), c.at.y()}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isBarOpen(); }, waitMs));
        box.closeBar(false);
    }

    // The pocket is turned off: its item leaves the panel, the tray item stays.
    box.toggle();
    EXPECT_EQ(box.pocketIcon(), nullptr);
    // The icon is gone from the box at once, but the watcher's list follows only after messages on
    // the bus.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bus.registered().join(',').contains(pocket); }, waitMs))
        << bus.registered().join(',').toStdString();
    EXPECT_TRUE(bus.registered().join(',').contains(main));
    EXPECT_TRUE(tray.busItem()->shown());
}
