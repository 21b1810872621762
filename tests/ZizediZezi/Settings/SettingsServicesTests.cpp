// What the settings lean on besides their panes: the modal folder choice, showing a file in
// the file manager over a private D-Bus with a small FileManager1 stand-in, and the
// onboarding halo's cached glow.
#include "Platform/Process/ChildProcess.h"
#include "ZizediZezi/Home/ProgressHalo.h"
#include "ZizediZezi/Kit/FileManager.h"
#include "ZizediZezi/Shell/QtFolderChooser.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>

using namespace settingstest;

// The folder chooser runs against a real dialog driven from inside. The hook onDialog gets the
// dialog and queues an answer on it, so the blocking chooseFolder call returns without a person.
// The first pass accepts a folder, the second rejects.
TEST(FolderChooser, ChoosesAFolderOrNothing) {
    apptest::application();
    testsupport::TempDir temp;
    fs::create_directories(temp / "start");
    fs::create_directories(temp / "chosen");
    QtFolderChooser chooser;
    std::vector<std::string> messages;
    chooser.onDialog = [&](QFileDialog& dialog) {
        if (auto* message = dialog.findChild<QLabel*>("folderChooserMessage"))
            messages.push_back(message->text().toStdString());
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), (temp / "start").string());
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        // The zero timer leaves the hook first and fires once events are processed, when there is
        // a running dialog to answer. With the dialog as its context, it cannot fire after the
        // dialog is gone.
        QTimer::singleShot(0, &dialog, [&dialog, &temp] {
            dialog.selectFile(QString::fromStdString((temp / "chosen").string()));
            // QFileDialog::accept is protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(&dialog, "accept");
        });
    };
    const FolderChoice choice{"选择 Codex 数据目录", "通常是用户目录中的 .codex。", temp / "start"};
    EXPECT_EQ(chooser.chooseFolder(choice), temp / "chosen");
    EXPECT_EQ(messages, (std::vector<std::string>{"通常是用户目录中的 .codex。"}));

    chooser.onDialog = [](QFileDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&dialog] { QMetaObject::invokeMethod(&dialog, "reject"); });
    };
    // A cancelled dialog gives no value at all, not an empty path and not the start folder.
    EXPECT_EQ(chooser.chooseFolder(choice), std::nullopt);
}

namespace {

// The file manager's common interface, answering on a connection and a thread of its own.
class FileManagerStandIn final : public QDBusVirtualObject {
public:
    std::mutex mutex;
    QStringList shown;

    QString introspect(const QString&) const override {
        return "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
               "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>";
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False tells Qt that the call was not handled here.
        if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems") return false;
        {
            std::lock_guard lock(mutex);
            // A call without arguments adds nothing, since value(0) is then an invalid variant and
            // converts to an empty list.
            shown += message.arguments().value(0).toStringList();
        }
        // The reply goes out after the entry is recorded, so a caller that has its answer finds
        // the entry in shown already.
        connection.send(message.createReply());
        return true;
    }
};

// A private session bus: dbus-daemon on a socket in a temporary folder, stopped at the end.
struct PrivateBus {
    testsupport::TempDir dir;
    // Stays -1 until the spawn returns, and the destructor stops only a positive pid.
    int pid = -1;
    std::string address;
    PrivateBus() {
        const std::string socket = (dir / "bus").string();
        address = "unix:path=" + socket;
        // With --nofork the daemon stays the spawned process itself, so pid is the one to stop
        // later.
        pid = veviva::ChildProcess::spawn(
            {.executable = "/usr/bin/dbus-daemon",
             .arguments = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address},
             .nullInput = true});
        // Waits for the socket to appear, at most 400 × 25 ms = 10 s. A timeout is not reported
        // here; it shows when the client fails to connect.
        for (int i = 0; i < 400 && !fs::exists(socket); ++i) ::usleep(25 * 1000);
    }
    // The body runs before the members are destroyed, so the daemon is stopped while dir still
    // exists.
    ~PrivateBus() {
        if (pid > 0) veviva::ChildProcess::stop(pid, 2.0);
    }
};

}  // namespace

TEST(FileManager, ShowsTheEntryThroughTheCommonInterface) {
    apptest::application();
    // On a developer's machine a missing daemon skips the test; in CI it fails, so the coverage
    // cannot vanish unnoticed.
    if (!fs::exists("/usr/bin/dbus-daemon")) {
        if (testsupport::inCI()) FAIL() << "dbus-daemon is missing, and CI needs it";
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PrivateBus bus;
    const QString address = QString::fromStdString(bus.address);
    // Without a file manager on the bus the request is not taken.
    QDBusConnection client = QDBusConnection::connectToBus(address, "settings-test-client");
    ASSERT_TRUE(client.isConnected()) << client.lastError().message().toStdString();
    const fs::path entry = bus.dir / "autostart" / "zadadizu.desktop";
    // The answer, once it came (the caller never waits for it).
    const auto taken = [&] {
        std::optional<bool> answer;
        kit::FileManager::showItems({entry}, client, [&](bool took) { answer = took; });
        // qWaitFor processes events while it waits, which lets the answer be delivered to this
        // thread. After 60 s without one the check fails and the result counts as false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60000));
        return answer.value_or(false);
    };
    EXPECT_FALSE(taken());

    // The stand-in lives on a thread of its own.
    QThread thread;
    // Has no parent, because an object with a parent cannot be moved to another thread.
    auto* context = new QObject;
    context->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
    thread.start();
    FileManagerStandIn* standIn = nullptr;
    bool registered = false;
    // The blocking call returns after the lambda has run, so standIn and registered can be read
    // right afterwards. The thread must already be running its event loop, or this would wait
    // forever.
    QMetaObject::invokeMethod(
        context,
        [&] {
            standIn = new FileManagerStandIn;
            QDBusConnection service = QDBusConnection::connectToBus(address, "settings-test-file-manager");
            // The object is registered before the name, so nobody can reach the service by name
            // while the path has nothing behind it.
            registered = service.registerVirtualObject("/org/freedesktop/FileManager1", standIn) &&
                         service.registerService("org.freedesktop.FileManager1");
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(registered);
    if (registered) {
        EXPECT_TRUE(taken());
        std::lock_guard lock(standIn->mutex);
        EXPECT_EQ(standIn->shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(entry.string())).toString()});
    }
    QMetaObject::invokeMethod(
        context,
        [&] {
            QDBusConnection::disconnectFromBus("settings-test-file-manager");
            delete standIn;
        },
        Qt::BlockingQueuedConnection);
    // A QThread must have finished before it is destroyed, hence the wait after quit.
    thread.quit();
    thread.wait();
    QDBusConnection::disconnectFromBus("settings-test-client");
}

TEST(ProgressHalo, TheGlowIsMadeOncePerStateAtTheScreensScale) {
    apptest::application();
    double largest = 0;
    for (QScreen* screen : QGuiApplication::screens()) largest = std::max(largest, screen->devicePixelRatio());
    // Without screens largest stays 0 and the expected scale is 2.
    EXPECT_DOUBLE_EQ(ProgressHalo::glowScale(), largest > 0 ? largest : 2);
    // This must be the process's first request for the true state: the cache keeps the first
    // colour, and the green check below relies on it.
    const QImage green = ProgressHalo::glow(true, QColor(60, 187, 114));
    ASSERT_FALSE(green.isNull());
    EXPECT_DOUBLE_EQ(green.devicePixelRatio(), ProgressHalo::glowScale());
    EXPECT_EQ(green.width(), static_cast<int>(std::ceil(ProgressHalo::glowSide * ProgressHalo::glowScale())));
    // The colour of the first request stays: the same image comes back.
    EXPECT_EQ(ProgressHalo::glow(true, QColor(255, 0, 0)).cacheKey(), green.cacheKey());
    const QImage mint = ProgressHalo::glow(false, QColor(61, 230, 181));
    EXPECT_NE(mint.cacheKey(), green.cacheKey());
    // Soft: strongest in the middle, faint but present at the circle's edge, nothing in the corner.
    const QImage argb = green.convertToFormat(QImage::Format_ARGB32);
    // Pixel positions here are device pixels, and the image is treated as square.
    const int middle = argb.width() / 2;
    EXPECT_GT(qAlpha(argb.pixel(middle, middle)), 30);
    EXPECT_LT(qAlpha(argb.pixel(middle, middle)), 70);
    EXPECT_GT(qGreen(argb.pixel(middle, middle)), qRed(argb.pixel(middle, middle)));
    EXPECT_EQ(qAlpha(argb.pixel(1, 1)), 0);
    // 54 is in logical units, so at scale 2 the column read is 108.
    const int edge = static_cast<int>(54 * green.devicePixelRatio());
    EXPECT_LT(qAlpha(argb.pixel(edge, middle)), qAlpha(argb.pixel(middle, middle)));
    fs::path folder = fs::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    fs::create_directories(folder);
    // The picture is for looking at; a failed save does not fail the test.
    green.save(QString::fromStdString((folder / "onboarding-glow-complete.png").string()));
}
