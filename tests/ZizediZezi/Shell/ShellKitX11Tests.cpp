// The shell's pieces on a real X server: the global hot-key manager over the X11 grabs,
// key positions of our windows' key events, and the task bar presence of our windows.
#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/QtAppPresence.h"
#include "PlatformQt/QtKeyCodes.h"
#include "PlatformQt/QtMainQueue.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11HotKeys.h"
#include "PlatformQt/X11/X11ModifierKeys.h"
#include "VevivaCore/Shell/GlobalHotKeyManager.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

struct Desktop {
    std::shared_ptr<x11::Connection> connection = x11::Connection::open();
    std::shared_ptr<x11::Keyboard> keyboard = std::make_shared<x11::Keyboard>(connection);
    std::shared_ptr<x11::X11HotKeys> hotKeys = std::make_shared<x11::X11HotKeys>(connection, keyboard);
    QObject context;
    QtMainQueue queue{&context};
};

struct Manager {
    std::vector<std::string> presses;
    GlobalHotKeyManager manager;
    Manager(Desktop& desktop, std::uint32_t signature)
        : manager(signature, desktop.hotKeys->makeRegistrar(), desktop.queue,
                  [this](const std::string& id) { presses.push_back(id); }) {}
};

constexpr std::uint32_t control = HotKey::control, option = HotKey::option, command = HotKey::command;

// Lets the server's events for what xdotool did arrive (a chord that fires nothing
// gives no event to wait for): a round trip through a key that a grab of ours takes.
void settle(Desktop& desktop) {
    std::vector<std::string> marks;
    GlobalHotKeyManager marker(fourCharCode("TEST"), desktop.hotKeys->makeRegistrar(), desktop.queue,
                               [&](const std::string& id) { marks.push_back(id); });
    ASSERT_TRUE(marker.update({{"mark", "mark", HotKey{105, control | option}}}).empty());  // ⌃⌥F13
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+191"}));
    ASSERT_TRUE(spinUntil([&] { return !marks.empty(); }));
}

}  // namespace

TEST(GlobalHotKeyManagerX11, ARegisteredChordFiresOncePerPressAlsoWhileHeld) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    Manager app(desktop, GlobalHotKeyManager::applicationSignature);
    ASSERT_TRUE(app.manager
                    .update({{"veviva.next-task", "跳到下一个任务", HotKey{45, control | option}},  // ⌃⌥N
                             {"veviva.switcher", "打开切换器", HotKey{1, command | option}}})       // ⌥⌘S
                    .empty());
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+n"}));
    ASSERT_TRUE(spinUntil([&] { return app.presses.size() >= 1; }));
    // Held: the server repeats the key press while it is down.
    ASSERT_TRUE(xdotool(
        {"keydown", "super+alt+s", "keydown", "s", "keydown", "s", "keydown", "s", "keyup", "s", "keyup", "super+alt"}));
    ASSERT_TRUE(spinUntil([&] { return app.presses.size() >= 2; }));
    ASSERT_TRUE(xdotool({"key", "super+alt+s", "ctrl+alt+n"}));
    ASSERT_TRUE(spinUntil([&] { return app.presses.size() >= 4; }));
    settle(desktop);
    EXPECT_EQ(app.presses,
              (std::vector<std::string>{"veviva.next-task", "veviva.switcher", "veviva.switcher", "veviva.next-task"}));
}

TEST(GlobalHotKeyManagerX11, AChordAnotherProgramHoldsIsReportedOccupied) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    x11test::XClient other;
    const auto chord = desktop.hotKeys->chordFor(40, control | option);  // ⌃⌥K
    ASSERT_TRUE(chord);
    ASSERT_EQ(other.grabKey(chord->first, chord->second), 0);
    Manager app(desktop, GlobalHotKeyManager::applicationSignature);
    const auto errors = app.manager.update({{"veviva.new-task", "新建任务", HotKey{40, control | option}},
                                            {"veviva.next-task", "跳到下一个任务", HotKey{37, control | option}}});
    EXPECT_EQ(errors,
              (std::map<std::string, std::string>{{"veviva.new-task", "Ctrl+Alt+K 已被其他快捷键占用，请换一个组合。"}}));
    EXPECT_EQ(app.manager.bindingIDs(), (std::map<std::uint32_t, std::string>{{2, "veviva.next-task"}}));
}

TEST(GlobalHotKeyManagerX11, SuspendedChordsAreFreeAndResumeRegistersThemAgain) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    Manager app(desktop, GlobalHotKeyManager::applicationSignature);
    const std::vector<HotKeyBinding> bindings = {{"veviva.new-task", "新建任务", HotKey{17, control | option}}};  // ⌃⌥T
    ASSERT_TRUE(app.manager.update(bindings).empty());
    EXPECT_TRUE(app.manager.setSuspended(true).empty());

    // While suspended the chord is not grabbed: another program may take it, and pressing it does nothing here.
    const auto chord = desktop.hotKeys->chordFor(17, control | option);
    ASSERT_TRUE(chord);
    {
        x11test::XClient other;
        EXPECT_EQ(other.grabKey(chord->first, chord->second), 0);
    }
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+t"}));
    settle(desktop);
    EXPECT_TRUE(app.presses.empty());

    EXPECT_TRUE(app.manager.setSuspended(false).empty());
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+t"}));
    ASSERT_TRUE(spinUntil([&] { return !app.presses.empty(); }));
    EXPECT_EQ(app.presses, (std::vector<std::string>{"veviva.new-task"}));

    app.manager.stop();
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+t"}));
    settle(desktop);
    EXPECT_EQ(app.presses.size(), 1u);
}

TEST(GlobalHotKeyManagerX11, ApplicationAndCardManagersSideBySide) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    Manager app(desktop, GlobalHotKeyManager::applicationSignature);
    Manager cards(desktop, GlobalHotKeyManager::cardSignature);
    ASSERT_TRUE(app.manager.update({{"veviva.switcher", "打开切换器", HotKey{16, control | option}}}).empty());  // ⌃⌥Y
    const auto errors = cards.manager.update({{"card.approve", "允许", HotKey{0, control | option}},             // ⌃⌥A
                                              {"card.clash", "冲突", HotKey{16, control | option}}});
    EXPECT_EQ(errors, (std::map<std::string, std::string>{{"card.clash", "Ctrl+Alt+Y 已被其他快捷键占用，请换一个组合。"}}));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+y", "ctrl+alt+a"}));
    ASSERT_TRUE(spinUntil([&] { return !app.presses.empty() && !cards.presses.empty(); }));

    // The card group suspended: the application's chord still works.
    cards.manager.setSuspended(true);
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+a", "ctrl+alt+y"}));
    ASSERT_TRUE(spinUntil([&] { return app.presses.size() >= 2; }));
    settle(desktop);
    EXPECT_EQ(app.presses, (std::vector<std::string>{"veviva.switcher", "veviva.switcher"}));
    EXPECT_EQ(cards.presses, (std::vector<std::string>{"card.approve"}));
}

// The held modifiers as the server holds them, while another program has the keyboard and while
// a grab of ours holds it during a chord. Qt's own record of the modifiers is made of the events
// our windows receive, and they receive none of these.
TEST(X11ModifierKeys, FollowTheKeyboardWhereverItIs) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    auto modifiers = x11::X11ModifierKeys::open(desktop.connection, desktop.keyboard);
    ASSERT_TRUE(modifiers) << "the server has XKB";
    std::vector<std::uint32_t> heard;
    auto subscription = modifiers->changes([&](std::uint32_t flags) { heard.push_back(flags); });
    x11test::XClient other;
    const xcb_window_t window = other.createWindow({100, 100, 300, 200}, "other");
    other.activate(window);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == window; }));

    ASSERT_TRUE(xdotool({"keydown", "ctrl"}));
    EXPECT_TRUE(spinUntil([&] { return modifiers->held() == desktop::modifierflags::control; }));
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier) << "Qt heard nothing of it";
    ASSERT_TRUE(xdotool({"keyup", "ctrl"}));
    EXPECT_TRUE(spinUntil([&] { return modifiers->held() == 0; }));

    // A chord of ours: the modifiers come and go around it as they were pressed.
    Manager app(desktop, GlobalHotKeyManager::applicationSignature);
    ASSERT_TRUE(app.manager.update({{"veviva.switcher", "打开切换器", HotKey{16, control | option}}}).empty());  // ⌃⌥Y
    heard.clear();
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+y"}));
    ASSERT_TRUE(spinUntil([&] { return !app.presses.empty() && !heard.empty() && heard.back() == 0; }));
    EXPECT_EQ(modifiers->held(), 0u);
    EXPECT_NE(std::find(heard.begin(), heard.end(), desktop::modifierflags::control | desktop::modifierflags::option),
              heard.end());
}

namespace {

// Records the key events a window of ours receives.
class KeyWindow final : public QWidget {
public:
    std::vector<std::pair<std::optional<std::uint32_t>, std::uint32_t>> keys;  // stored code, modifier flags
    explicit KeyWindow(std::shared_ptr<QtKeyCodes> codes) : codes_(std::move(codes)) {
        setFocusPolicy(Qt::StrongFocus);
        resize(200, 100);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (QtKeyCodes::isModifierKey(event->key())) return;
        keys.push_back({codes_->macKeyCode(*event), QtKeyCodes::modifierFlags(event->modifiers())});
    }

private:
    std::shared_ptr<QtKeyCodes> codes_;
};

}  // namespace

TEST(QtKeyCodesX11, KeysOfOurWindowsAreFoundByPosition) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Desktop desktop;
    KeyWindow window(std::make_shared<QtKeyCodes>(desktop.keyboard));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    x11test::XClient observer;
    ASSERT_TRUE(spinUntil([&] { return observer.activeWindow() == window.winId(); }));

    // Shift+1 prints "!" on a US layout and is still the key of 1; the keypad's keys are
    // their own; Super is Command, Alt is Option.
    ASSERT_TRUE(xdotool({"key", "--delay", "0", "a", "shift+1", "KP_Multiply", "F5", "BackSpace", "Delete", "Return",
                         "KP_Enter", "super+Left", "ctrl+alt+k", "Escape"}));
    ASSERT_TRUE(spinUntil([&] { return window.keys.size() >= 11; }));
    namespace f = veviva::desktop::modifierflags;
    using Key = std::pair<std::optional<std::uint32_t>, std::uint32_t>;
    const std::vector<Key> expected = {
        {0, 0},   {18, f::shift}, {67, f::numericPad}, {96, 0},           {51, 0},
        {117, 0}, {36, 0},        {76, f::numericPad}, {123, f::command}, {40, f::control | f::option},
        {53, 0},
    };
    ASSERT_EQ(window.keys.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(window.keys[i].first, expected[i].first) << i;
        // The keypad flag comes with Qt's own reading of the key; only the chord's modifiers matter.
        EXPECT_EQ(window.keys[i].second & ~f::numericPad, expected[i].second & ~f::numericPad) << i;
    }

    // Without the X keyboard the same keys are read by what a US layout prints.
    EXPECT_EQ(QtKeyCodes::macKeyCodeOfUSKey(Qt::Key_A, Qt::NoModifier), 0u);
    EXPECT_EQ(QtKeyCodes::macKeyCodeOfUSKey(Qt::Key_1, Qt::KeypadModifier), 83u);
    EXPECT_EQ(QtKeyCodes::macKeyCodeOfUSKey(Qt::Key_Exclam, Qt::ShiftModifier), std::nullopt);
}

TEST(QtAppPresenceX11, OrdinaryWindowsLeaveTheTaskBarWhileTheProgramIsAnAccessory) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient observer;
    const std::uint32_t skip = observer.atom("_NET_WM_STATE_SKIP_TASKBAR");
    auto skips = [&](const QWidget& window) {
        const auto states = observer.cardinals(static_cast<xcb_window_t>(window.winId()), "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), skip) != states.end();
    };
    QtAppPresence presence;
    ASSERT_TRUE(presence.isAvailable());
    EXPECT_EQ(presence.policy(), ActivationPolicy::accessory);

    QWidget settings;
    settings.resize(300, 200);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    EXPECT_TRUE(spinUntil([&] { return skips(settings); })) << "shown while an accessory";

    presence.setPolicy(ActivationPolicy::regular);
    EXPECT_TRUE(spinUntil([&] { return !skips(settings); }));
    QWidget workMap;
    workMap.resize(300, 200);
    workMap.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&workMap));
    EXPECT_FALSE(skips(workMap)) << "shown while regular";

    presence.setPolicy(ActivationPolicy::accessory);
    EXPECT_TRUE(spinUntil([&] { return skips(settings) && skips(workMap); }));

    // The island's panel stays out of the task bar whatever the policy; a tool window is not governed.
    {
        QtPanelWindow panel(QStringLiteral("panel"));
        panel.setFrame({10, 10, 200, 40});
        panel.show();
        presence.setPolicy(ActivationPolicy::regular);
        EXPECT_TRUE(spinUntil([&] { return !skips(settings); }));
        EXPECT_TRUE(skips(*panel.content()->window()));
        QWidget tool(nullptr, Qt::Tool);
        EXPECT_FALSE(QtAppPresence::isGoverned(&tool));
        EXPECT_FALSE(QtAppPresence::isGoverned(panel.content()->window()));
        EXPECT_TRUE(QtAppPresence::isGoverned(&settings));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the panel's window
}
