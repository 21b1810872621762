#pragma once
// The tray item on a private session bus with a panel played by the test: dbus-daemon on a
// socket of its own, the item's and the panel's connections, and what the panel asks of the
// watcher and the item. The tray item's tests and the pocket's icon test share it.
#include "Platform/Process/ChildProcess.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace traybus {

using namespace veviva;

inline constexpr int waitMs = 60000;

// dbus-daemon on a socket of its own, and a connection of the item's and one of the panel's.
struct TrayBus {
    testsupport::TempDir dir;
    std::string address;
    int pid = -1;
    QDBusConnection item{QString()};
    QDBusConnection panel{QString()};

    TrayBus() {
        address = "unix:path=" + (dir / "bus").string();
        pid = ChildProcess::spawn(
            {.executable = "/usr/bin/dbus-daemon",
             .arguments = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
             .nullInput = true});
        (void)QTest::qWaitFor(
            [&] {
                item = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("tray-item"));
                if (!item.isConnected()) QDBusConnection::disconnectFromBus(QStringLiteral("tray-item"));
                return item.isConnected();
            },
            waitMs);
        panel = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("tray-panel"));
    }
    ~TrayBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-item"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-panel"));
        if (pid > 0) ChildProcess::stop(pid, 2.0);
    }
    std::map<std::string, std::string> environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"DBUS_SESSION_BUS_ADDRESS", address}};
    }
    QDBusMessage toWatcher(const char* interface, const char* method, const QVariantList& arguments) {
        auto message =
            QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", interface, method);
        message.setArguments(arguments);
        return panel.call(message);
    }
    // The panel registers as a host once the watcher takes calls.
    bool registerHost() {
        panel.registerService(QStringLiteral("org.kde.StatusNotifierHost-traytest"));
        return QTest::qWaitFor(
            [&] {
                return toWatcher("org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                                 {QStringLiteral("org.kde.StatusNotifierHost-traytest")})
                           .type() == QDBusMessage::ReplyMessage;
            },
            waitMs);
    }
    QStringList registered() {
        const QDBusMessage reply =
            toWatcher("org.freedesktop.DBus.Properties", "Get",
                      {QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems")});
        if (reply.arguments().isEmpty()) return {};
        const QVariant inner = reply.arguments().front().value<QDBusVariant>().variant();
        if (inner.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QStringList>(inner.value<QDBusArgument>());
        return inner.toStringList();
    }
    QDBusMessage toItem(const QString& service, const char* interface, const char* method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", interface, method);
        message.setArguments(arguments);
        // The item answers on this thread: the call must not block it.
        QDBusPendingCall pending = panel.asyncCall(message);
        (void)QTest::qWaitFor([&] { return pending.isFinished(); }, waitMs);
        return pending.reply();
    }
    // The item's largest picture as the panel reads it; null when it gives none.
    QImage largestPicture(const QString& service) {
        const QDBusMessage reply = toItem(service, "org.freedesktop.DBus.Properties", "Get",
                                          {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap")});
        if (reply.arguments().isEmpty()) return {};
        const QDBusArgument pixmaps = reply.arguments().front().value<QDBusVariant>().variant().value<QDBusArgument>();
        QImage largest;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> bytes;
            pixmaps.endStructure();
            if (width <= largest.width() || bytes.size() != width * height * 4) continue;
            largest = QImage(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 4 * (y * width + x);
                    largest.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));  // A, R, G, B in that order
                }
        }
        pixmaps.endArray();
        return largest;
    }
};

}  // namespace traybus

// The private bus, once the desktop's bus daemon and watcher are there (a test fails without
// them in CI and is skipped elsewhere).
class TrayItemOnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::application();
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/status-notifier-watcher"})
            if (!std::filesystem::exists(tool)) {
                if (testsupport::inCI()) FAIL() << tool << " is missing, and CI needs it";
                GTEST_SKIP() << tool << " is not installed";
            }
        bus_ = std::make_unique<traybus::TrayBus>();
        ASSERT_TRUE(bus_->item.isConnected());
    }
    std::unique_ptr<traybus::TrayBus> bus_;
};
