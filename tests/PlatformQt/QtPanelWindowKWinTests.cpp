// The panel taking the keyboard as KWin wants it (managed while it holds the keyboard, activated
// through KWin's scripting and confirmed by KWin), on a real X server (Xvfb + openbox) with a
// stand-in for KWin's scripting interface on a private bus: every script is loaded at once, and
// the test answers each as KWin would, or leaves it unanswered.
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/Wayland/KWinScripts.h"
#include "tests/PlatformQt/Wayland/KWinTestBus.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

using namespace veviva;
using x11test::spinUntil;

namespace {

// One of our scripts as KWin loaded it: its kind ("keyboard", "keyboard-take", "keyboard-ask",
// "keyboard-back"), the number it answers under and where it answers.
struct Script {
    QString kind;
    int token = 0;
    QString service, path, interface;
};

// KWin's /Scripting: loads and starts whatever it is given, keeping each script's text.
class Scripting final : public QDBusVirtualObject {
public:
    explicit Scripting(QDBusConnection bus) : bus_(std::move(bus)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != QStringLiteral("org.kde.kwin.Scripting")) return false;
        if (message.member() == QStringLiteral("loadScript")) {
            const QString file = message.arguments().value(0).toString();
            const QString text = QString::fromStdString(testsupport::readText(file.toStdString()));
            Script script{.kind = QFileInfo(file).completeBaseName().section(QLatin1Char('-'), 0, -2)};
            const auto match =
                QRegularExpression(QStringLiteral(R"re(callDBus\("([^"]+)", "([^"]+)", "([^"]+)", "active", (-?\d+),)re"))
                    .match(text);
            if (match.hasMatch()) {
                script.service = match.captured(1);
                script.path = match.captured(2);
                script.interface = match.captured(3);
                script.token = match.captured(4).toInt();
            }
            scripts.push_back(script);
            bus_.send(message.createReply(QList<QVariant>{static_cast<int>(scripts.size())}));
        } else {
            bus_.send(message.createReply());
        }
        return true;
    }
    std::vector<Script> scripts;

private:
    QDBusConnection bus_;
};

}  // namespace

// KWin's answer to "is the island active?" that never comes (its script lost on a busy
// desktop), or a window taken anew whose focus went and came back before Qt looked: no focus
// change follows to ask again, so the panel asks on its own once its limit passed, and holds the
// keyboard when KWin says the island is its active window.
TEST(KWinPanelKeyboard, TheKeyboardIsConfirmedWithoutAFocusChangeToAskOn) {
    ASSERT_NE(x11test::application(), nullptr) << x11test::failure();
    ZADADIZU_REQUIRE_X11_DESKTOP();
    ZADADIZU_REQUIRE_INSTALLED(testsupport::PrivateBus::installed(), "dbus-daemon");
    x11test::KWinTestBus session(QStringLiteral("panel-keyboard"));
    ASSERT_TRUE(session.up());
    QDBusConnection& ours = session.ours;
    QDBusConnection& kwin = session.kwin;
    Scripting scripting(kwin);
    ASSERT_TRUE(kwin.registerVirtualObject(QStringLiteral("/Scripting"), &scripting));
    ASSERT_TRUE(kwin.registerService(QString::fromLatin1(KWinScripts::service)));
    // KWin is played by a connection of this process.
    auto keyboard = KWinKeyboard::open(ours, [](qint64 pid) { return pid == ::getpid(); });
    ASSERT_NE(keyboard, nullptr);
    KWinKeyboard* kwinKeyboard = keyboard.get();
    ASSERT_TRUE(spinUntil([&] { return kwinKeyboard->keyboardOnlyForManagedWindows(); }));

    x11test::XClient other;
    const xcb_window_t terminal = other.createWindow({100, 300, 400, 300}, "terminal");
    other.activate(terminal);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == terminal; }));
    QtPanelWindow panel(QStringLiteral("Zadadizu"), std::move(keyboard));
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(panel.windowID()); }));

    // The scripts of a kind, once there are `count` of them.
    auto& scripts = scripting.scripts;
    const auto scriptsOf = [&](const QString& kind, std::size_t count) {
        std::vector<Script> found;
        spinUntil([&] {
            found.clear();
            for (const Script& script : scripts)
                if (script.kind == kind) found.push_back(script);
            return found.size() >= count;
        });
        return found;
    };
    const auto answer = [&](const Script& script, const QString& value) {
        auto message =
            QDBusMessage::createMethodCall(script.service, script.path, script.interface, QStringLiteral("active"));
        message.setArguments({script.token, value});
        const QDBusPendingCall call = kwin.asyncCall(message);
        return spinUntil([&] { return call.isFinished(); }) && !call.isError();
    };

    panel.makeKey();
    const auto remembered = scriptsOf(QStringLiteral("keyboard"), 1);
    ASSERT_EQ(remembered.size(), 1u);
    ASSERT_TRUE(answer(remembered[0], QStringLiteral("{0b6e7f2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b}")));
    // Managed now, and activated as KWin does once the take's script runs.
    ASSERT_EQ(scriptsOf(QStringLiteral("keyboard-take"), 1).size(), 1u);
    const xcb_window_t island = panel.windowID();
    other.activate(island);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == island; }));
    // Its focus asks KWin; that answer is lost.
    ASSERT_EQ(scriptsOf(QStringLiteral("keyboard-ask"), 1).size(), 1u);
    EXPECT_FALSE(panel.keyState().current());

    const auto asked = scriptsOf(QStringLiteral("keyboard-ask"), 2);
    ASSERT_EQ(asked.size(), 2u) << "the panel never asked KWin again";
    ASSERT_TRUE(answer(asked[1], QStringLiteral("ours")));
    EXPECT_TRUE(spinUntil([&] { return panel.keyState().current(); }));
    EXPECT_FALSE(panel.takingKey());
}
