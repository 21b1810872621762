// Watching the pointer leave a growing window through KWin's scripting, against a stand-in for
// KWin's scripting interface on a private bus that answers each call only when the test says:
// one script loads at a time, the areas given meanwhile come as one script for the newest, a
// script's file outlives start() (KWin reads it afterwards), and only the newest script's
// answer counts.
#include "PlatformQt/Wayland/KWinPointerWatch.h"

#include "PlatformQt/Wayland/KWinScripts.h"
#include "tests/PlatformQt/Wayland/KWinTestBus.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QRegularExpression>

#include <filesystem>
#include <vector>

using namespace veviva;

namespace {

// KWin's /Scripting, every call kept for the test to answer.
class Scripting final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != QStringLiteral("org.kde.kwin.Scripting")) return false;
        calls.push_back(message);
        return true;
    }
    std::vector<QDBusMessage> calls;
};

// What a loaded script answers, read from its file.
struct Answer {
    QString service, path, interface;
    int token = 0;
};

Answer answerOf(const QString& file) {
    const QString text = QString::fromStdString(testsupport::readText(file.toStdString()));
    const auto match =
        QRegularExpression(QStringLiteral(R"re(callDBus\("([^"]+)", "([^"]+)", "([^"]+)", "left", (\d+)\))re")).match(text);
    if (!match.hasMatch()) return {};
    return {match.captured(1), match.captured(2), match.captured(3), match.captured(4).toInt()};
}

QString areaOf(const QRect& area) {
    return QStringLiteral("{x: %1, y: %2, right: %3, bottom: %4}")
        .arg(area.x())
        .arg(area.y())
        .arg(area.x() + area.width())
        .arg(area.y() + area.height());
}

}  // namespace

TEST(KWinPointerWatch, LoadsOneScriptAtATimeForTheNewestAreaAndBelievesOnlyIt) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    ZADADIZU_REQUIRE_INSTALLED(testsupport::PrivateBus::installed(), "dbus-daemon");
    x11test::KWinTestBus session(QStringLiteral("pointer-watch"));
    ASSERT_TRUE(session.up());
    QDBusConnection& ours = session.ours;
    QDBusConnection& kwin = session.kwin;
    Scripting scripting;
    ASSERT_TRUE(kwin.registerVirtualObject(QStringLiteral("/Scripting"), &scripting));
    ASSERT_TRUE(kwin.registerService(QString::fromLatin1(KWinScripts::service)));
    // KWin is played by a connection of this process.
    auto watch = KWinPointerWatch::open(ours, [](qint64 pid) { return pid == ::getpid(); });
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(x11test::spinUntil([&] { return watch->kwinBelieved(); }));

    auto& calls = scripting.calls;
    const auto callsReach = [&](std::size_t count) { return x11test::spinUntil([&] { return calls.size() >= count; }); };
    const auto reply = [&](std::size_t call, QList<QVariant> values) { kwin.send(calls[call].createReply(values)); };
    const auto isCall = [&](std::size_t call, const char* method) { return calls[call].member() == QLatin1String(method); };
    // A script's answer as KWin sends it; answered (and taken in) before this returns.
    const auto answer = [&](const Answer& from) {
        auto message = QDBusMessage::createMethodCall(from.service, from.path, from.interface, QStringLiteral("left"));
        message.setArguments({from.token});
        const QDBusPendingCall call = kwin.asyncCall(message);
        return x11test::spinUntil([&] { return call.isFinished(); }) && !call.isError();
    };
    int left = 0;
    const auto leaves = [&] { ++left; };

    // The window grows under the pointer, a frame after another, while the first area loads.
    const std::vector<QRect> growing = {{500, 0, 100, 20}, {490, 0, 120, 30}, {480, 0, 140, 40}, {470, 0, 160, 50}};
    watch->watch(growing[0], leaves);
    ASSERT_TRUE(callsReach(1));
    ASSERT_TRUE(isCall(0, "loadScript")) << calls[0].member().toStdString();
    const QString firstFile = calls[0].arguments().value(0).toString();
    const QString firstPlugin = calls[0].arguments().value(1).toString();
    EXPECT_TRUE(QString::fromStdString(testsupport::readText(firstFile.toStdString())).contains(areaOf(growing[0])));
    const Answer first = answerOf(firstFile);
    EXPECT_EQ(first.service, ours.baseService()) << "the script answers us";
    for (std::size_t i = 1; i < growing.size(); ++i) watch->watch(growing[i], leaves);

    reply(0, {3});
    ASSERT_TRUE(callsReach(2));
    ASSERT_TRUE(isCall(1, "start"));
    reply(1, {});
    // The areas between are never loaded: the first script goes, the newest comes.
    ASSERT_TRUE(callsReach(4));
    ASSERT_EQ(calls.size(), 4u) << "nothing is loaded before KWin answers";
    EXPECT_TRUE(isCall(2, "unloadScript") && calls[2].arguments().value(0).toString() == firstPlugin);
    ASSERT_TRUE(isCall(3, "loadScript"));
    const QString newestFile = calls[3].arguments().value(0).toString();
    EXPECT_TRUE(QString::fromStdString(testsupport::readText(newestFile.toStdString())).contains(areaOf(growing.back())));
    EXPECT_FALSE(std::filesystem::exists(firstFile.toStdString()));
    const Answer newest = answerOf(newestFile);
    ASSERT_NE(newest.token, 0);
    reply(3, {4});
    ASSERT_TRUE(callsReach(5));
    ASSERT_TRUE(isCall(4, "start"));
    reply(4, {});

    // Taken in after start()'s answer (same sender, in order): the first script answers for
    // its smaller area, which the pointer left inside the newest.
    ASSERT_TRUE(answer(first));
    EXPECT_EQ(left, 0) << "an older script's answer closed the window";
    EXPECT_TRUE(std::filesystem::exists(newestFile.toStdString())) << "KWin reads the file after start() answered";
    ASSERT_TRUE(answer(newest));
    EXPECT_EQ(left, 1);
    ASSERT_TRUE(callsReach(6));
    EXPECT_TRUE(isCall(5, "unloadScript") &&
                calls[5].arguments().value(0).toString() == calls[3].arguments().value(1).toString());
    EXPECT_FALSE(std::filesystem::exists(newestFile.toStdString()));
    ASSERT_TRUE(answer(newest));
    EXPECT_EQ(left, 1) << "one leave, told once";

    // Stopped while a script loads: it is unloaded and not asked for again; KWin refusing a
    // script is not asked again either, the next area is.
    watch->watch({0, 0, 10, 10}, leaves);
    ASSERT_TRUE(callsReach(7));
    ASSERT_TRUE(isCall(6, "loadScript"));
    watch->stop();
    ASSERT_TRUE(callsReach(8));
    EXPECT_TRUE(isCall(7, "unloadScript") &&
                calls[7].arguments().value(0).toString() == calls[6].arguments().value(1).toString());
    reply(6, {5});
    ASSERT_TRUE(callsReach(9));
    ASSERT_TRUE(isCall(8, "start"));
    reply(8, {});
    watch->watch({0, 0, 20, 20}, leaves);
    ASSERT_TRUE(callsReach(10));
    ASSERT_EQ(calls.size(), 10u);
    ASSERT_TRUE(isCall(9, "loadScript"));
    const QString refusedFile = calls[9].arguments().value(0).toString();
    EXPECT_TRUE(QString::fromStdString(testsupport::readText(refusedFile.toStdString())).contains(areaOf({0, 0, 20, 20})));
    kwin.send(calls[9].createErrorReply(QStringLiteral("org.kde.kwin.Scripting.Error"), QStringLiteral("refused")));
    watch->watch({0, 0, 30, 30}, leaves);
    ASSERT_TRUE(callsReach(11));
    ASSERT_EQ(calls.size(), 11u);
    ASSERT_TRUE(isCall(10, "loadScript"));
    EXPECT_TRUE(QString::fromStdString(testsupport::readText(calls[10].arguments().value(0).toString().toStdString()))
                    .contains(areaOf({0, 0, 30, 30})));
    EXPECT_FALSE(std::filesystem::exists(refusedFile.toStdString()));
    EXPECT_EQ(left, 1);
}

// KWin's replies and calls back are read only in their documented shapes, and its name only
// from the process believed to be KWin. A loadScript answered as "s", "(ii)", nothing or "ai"
// counts as not loaded (never started, its file gone) and the next area loads; a "left" of
// another shape than (i) closes nothing, the right one does. Once the name passes to a process
// that is not believed, nothing more is asked of it and its calls back, right as they are, are
// not taken; off a KDE session KWin is not looked for at all.
TEST(KWinPointerWatch, AnswersOfAnotherShapeAndImpostorsAreNotBelieved) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    ZADADIZU_REQUIRE_INSTALLED(testsupport::PrivateBus::installed(), "dbus-daemon");
    testsupport::TempDir dir;
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    testsupport::PrivateBus privateBus(dir.path());
    ASSERT_TRUE(privateBus.started());
    const QString address = QString::fromStdString(privateBus.address());
    ASSERT_TRUE(x11test::busAnswers(privateBus.address()));
    QDBusConnection ours = QDBusConnection::connectToBus(address, QStringLiteral("pointer-shapes-ours"));
    QDBusConnection kwin = QDBusConnection::connectToBus(address, QStringLiteral("pointer-shapes-kwin"));
    ASSERT_TRUE(ours.isConnected() && kwin.isConnected());
    Scripting scripting;
    ASSERT_TRUE(kwin.registerVirtualObject(QStringLiteral("/Scripting"), &scripting));
    ASSERT_TRUE(kwin.registerService(QString::fromLatin1(KWinScripts::service)));
    bool believed = true;
    const auto believe = [&](qint64 pid) { return believed && pid == ::getpid(); };
    {
        testsupport::ScopedEnv gnome("XDG_CURRENT_DESKTOP", "GNOME");
        EXPECT_EQ(KWinPointerWatch::open(ours, believe), nullptr) << "KWin looked for off KDE";
    }
    testsupport::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    auto watch = KWinPointerWatch::open(ours, believe);
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(x11test::spinUntil([&] { return watch->kwinBelieved(); }));

    auto& calls = scripting.calls;
    const auto callsReach = [&](std::size_t count) { return x11test::spinUntil([&] { return calls.size() >= count; }); };
    const auto isCall = [&](std::size_t call, const char* method) { return calls[call].member() == QLatin1String(method); };
    // A call back to the newest script's answer path, as whoever `from` is sends it; taken in
    // (or dropped) before this returns.
    const auto callBack = [&](QDBusConnection& from, const Answer& to, QList<QVariant> values) {
        auto message = QDBusMessage::createMethodCall(to.service, to.path, to.interface, QStringLiteral("left"));
        message.setArguments(std::move(values));
        const QDBusPendingCall call = from.asyncCall(message);
        return x11test::spinUntil([&] { return call.isFinished(); });
    };
    int left = 0;
    const auto leaves = [&] { ++left; };
    int side = 10;

    QDBusArgument pair;
    pair.beginStructure();
    pair << 1 << 2;
    pair.endStructure();
    const std::vector<std::pair<const char*, QList<QVariant>>> loadReplies = {{"s", {QStringLiteral("3")}},
                                                                              {"(ii)", {QVariant::fromValue(pair)}},
                                                                              {"nothing", {}},
                                                                              {"ai", {QVariant::fromValue(QList<int>{3})}}};
    for (const auto& [shape, values] : loadReplies) {
        SCOPED_TRACE(shape);
        const std::size_t at = calls.size();
        watch->watch({0, 0, ++side, 10}, leaves);
        ASSERT_TRUE(callsReach(at + 1));
        ASSERT_TRUE(isCall(at, "loadScript"));
        const QString file = calls[at].arguments().value(0).toString();
        kwin.send(calls[at].createReply(values));
        // Not loaded: the next area loads at once, nothing is started.
        ASSERT_TRUE(x11test::spinUntil([&] { return !std::filesystem::exists(file.toStdString()); }));
        watch->watch({0, 0, ++side, 10}, leaves);
        ASSERT_TRUE(callsReach(at + 2));
        ASSERT_TRUE(isCall(at + 1, "loadScript")) << calls[at + 1].member().toStdString();
        kwin.send(calls[at + 1].createErrorReply(QStringLiteral("org.kde.kwin.Scripting.Error"), QStringLiteral("refused")));
    }

    // Loaded and started as KWin does; calls back of another shape close nothing.
    const auto loadAndStart = [&](int value) {
        const std::size_t at = calls.size();
        watch->watch({0, 0, ++side, 10}, leaves);
        if (!callsReach(at + 1) || !isCall(at, "loadScript")) return Answer{};
        const Answer answer = answerOf(calls[at].arguments().value(0).toString());
        kwin.send(calls[at].createReply(QList<QVariant>{value}));
        if (!callsReach(at + 2) || !isCall(at + 1, "start")) return Answer{};
        kwin.send(calls[at + 1].createReply());
        return answer;
    };
    const Answer first = loadAndStart(7);
    ASSERT_NE(first.token, 0);
    const std::vector<QList<QVariant>> oddCalls = {
        {QString::number(first.token)}, {}, {first.token, first.token}, {QVariant::fromValue(pair)}};
    for (const QList<QVariant>& values : oddCalls) ASSERT_TRUE(callBack(kwin, first, values));
    EXPECT_EQ(left, 0) << "a call back of another shape was taken";
    const std::size_t beforeLeft = calls.size();
    ASSERT_TRUE(callBack(kwin, first, {first.token}));
    EXPECT_EQ(left, 1);
    // The script that answered is unloaded before the next one loads.
    ASSERT_TRUE(callsReach(beforeLeft + 1));
    EXPECT_TRUE(isCall(beforeLeft, "unloadScript")) << calls[beforeLeft].member().toStdString();

    // KWin's name passes to a process that is not believed while a script watches: its call
    // back, right as it is, is not taken, and it is asked nothing. Calls from one sender come
    // in order, so once a marker sent after the next watch has arrived, a load asked for by the
    // watch would have as well.
    const Answer second = loadAndStart(8);
    ASSERT_NE(second.token, 0);
    believed = false;
    ASSERT_TRUE(kwin.unregisterService(QString::fromLatin1(KWinScripts::service)));
    ASSERT_TRUE(kwin.registerService(QString::fromLatin1(KWinScripts::service)));
    ASSERT_TRUE(x11test::spinUntil([&] { return !watch->kwinBelieved(); }));
    ASSERT_TRUE(callBack(kwin, second, {second.token}));
    EXPECT_EQ(left, 1) << "an impostor's call back was taken";
    const std::size_t before = calls.size();
    watch->watch({0, 0, ++side, 10}, leaves);
    ours.send(QDBusMessage::createMethodCall(kwin.baseService(), QStringLiteral("/Scripting"),
                                             QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("marker")));
    ASSERT_TRUE(callsReach(before + 1));
    EXPECT_TRUE(isCall(before, "marker")) << "an impostor was asked to " << calls[before].member().toStdString();
}
