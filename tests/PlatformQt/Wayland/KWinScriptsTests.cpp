// The shared runner of our KWin scripts, on a private bus where a second connection holds KWin's
// name: the script folder is ours alone and goes with the runner, and only KWin's own bus name
// is believed when something calls back.
#include "PlatformQt/Wayland/KWinScripts.h"

#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/PrivateBus.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <mutex>
#include <sys/stat.h>
#include <tuple>

using namespace veviva;

namespace {

// Sends one method call to the path and interface that the test below gives the runner, leaving
// open who sends it and which member it names. The call is asynchronous because sender and
// receiver share this process: the caller has to keep the event loop turning until the returned
// call finishes.
QDBusPendingCall callBackAsIf(QDBusConnection& from, const QString& to, const QString& member, QList<QVariant> arguments) {
    auto message = QDBusMessage::createMethodCall(to, QStringLiteral("/org/zadadizu/Test"),
                                                  QStringLiteral("org.zadadizu.Test"), member);
    message.setArguments(std::move(arguments));
    return from.asyncCall(message);
}

}  // namespace

TEST(KWinScripts, KeepsItsFolderPrivateAndBelievesOnlyKWin) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    ZADADIZU_REQUIRE_INSTALLED(testsupport::PrivateBus::installed(), "dbus-daemon");
    testsupport::TempDir dir;
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    testsupport::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    testsupport::PrivateBus privateBus(dir.path());
    ASSERT_TRUE(privateBus.started());
    const std::string& address = privateBus.address();
    // Qt keeps bus connections by name, so three different names give three separate connections,
    // each with a unique bus name of its own. Reusing a name would hand back the earlier
    // connection, and the stranger would then be KWin itself.
    auto connect = [&](const char* name) {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), QString::fromLatin1(name));
        return bus;
    };
    ASSERT_TRUE(x11test::busAnswers(address));
    QDBusConnection ours = connect("kwin-scripts-ours");
    QDBusConnection kwin = connect("kwin-scripts-kwin");
    QDBusConnection stranger = connect("kwin-scripts-stranger");
    ASSERT_TRUE(ours.isConnected() && kwin.isConnected() && stranger.isConnected());

    // Guards `taken`, so the checks below hold whichever thread runs the handler.
    std::mutex mutex;
    std::vector<int> taken;
    auto open = [&] {
        return KWinScripts::open(ours, "zadadizu-test-XXXXXX",
                                 {.path = QStringLiteral("/org/zadadizu/Test"),
                                  .interface = QStringLiteral("org.zadadizu.Test"),
                                  .member = QStringLiteral("done"),
                                  .take =
                                      [&](const QList<QVariant>& arguments) {
                                          std::lock_guard lock(mutex);
                                          taken.push_back(arguments.value(0).toInt());
                                      }},
                                 // KWin is played by a connection of this process.
                                 [](qint64 pid) { return pid == ::getpid(); });
    };
    EXPECT_EQ(open(), nullptr) << "KWin is not on the bus yet";
    ASSERT_TRUE(kwin.registerService(QString::fromLatin1(KWinScripts::service)));
    auto scripts = open();
    ASSERT_NE(scripts, nullptr);
    ASSERT_TRUE(x11test::spinUntil([&] { return scripts->kwinRunning(); }));
    // The owner is the connection's unique name, which is what a message carries as its sender,
    // and not the well-known name registered above.
    EXPECT_EQ(scripts->kwinOwner(), kwin.baseService());

    const QString file = scripts->file(QStringLiteral("one.js"));
    ASSERT_TRUE(scripts->write(file, QStringLiteral("callDBus();\n")));
    const std::filesystem::path folder = std::filesystem::path(file.toStdString()).parent_path();
    EXPECT_EQ(folder.parent_path(), dir.path());
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 lets the owner read,
    // write and enter, and gives group and others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Someone else on the bus, and KWin calling something else, are not taken; KWin's call is,
    // and arrives after them.
    const QString to = ours.baseService();
    // The calls are answered on this thread's event loop.
    for (auto [from, member, token] : {std::tuple{&stranger, "done", 1}, {&kwin, "other", 2}, {&kwin, "done", 3}}) {
        const QDBusPendingCall call = callBackAsIf(*from, to, QString::fromLatin1(member), {token});
        // An error reply finishes a call as well, so a refused call does not stall the loop. Each
        // call ends before the next is sent, so once 3 is taken, a missing 1 or 2 was dropped and
        // is not merely late.
        ASSERT_TRUE(x11test::spinUntil([&] { return call.isFinished(); }));
    }
    ASSERT_TRUE(x11test::spinUntil([&] {
        std::lock_guard lock(mutex);
        return !taken.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(taken, std::vector<int>{3});
    }

    scripts.reset();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the scripts' folder goes with the runner";
    // The runner returned here is a temporary that dies with this statement, before the bus and
    // the temporary folder go.
    EXPECT_NE(open(), nullptr) << "the answer path is free again";
}
