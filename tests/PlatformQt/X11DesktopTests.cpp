// The X11 backends on a real X server (Xvfb + openbox), driven by xdotool and by
// another X client.
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11FullScreen.h"
#include "PlatformQt/X11/X11HotKeys.h"
#include "PlatformQt/X11/X11Pointer.h"
#include "PlatformQt/X11/X11Screens.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <xcb/shape.h>

#include <fcntl.h>

#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

// The members are built in the order they are written, and each later one is given the earlier
// ones: the connection must stand before the keyboard, and both before the hot keys. They go in
// reverse order.
struct Backends {
    std::shared_ptr<x11::Connection> connection = x11::Connection::open();
    std::shared_ptr<x11::Keyboard> keyboard = std::make_shared<x11::Keyboard>(connection);
    std::shared_ptr<x11::X11HotKeys> hotKeys = std::make_shared<x11::X11HotKeys>(connection, keyboard);
};

// Counts the presses the panel's own window receives.
class PressCounter final : public QObject {
public:
    int presses = 0;

protected:
    // Returning false lets the event go on to the watched object, so counting does not change how
    // the panel handles a click. Releases are not counted, so a click adds one.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

}  // namespace

TEST(X11Desktop, EveryStoredKeyReachesTheRegistrarAsItsCode) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    auto registrar = b.hotKeys->makeRegistrar();
    std::vector<std::uint32_t> pressed;
    // Only the presses are kept. Each chord is registered with its key code as its id, so pressed
    // ends up as a list of key codes in the order they arrived.
    registrar->setHandler([&](std::uint32_t id, bool down) {
        if (down) pressed.push_back(id);
    });
    // What xdotool types for each key: the US layout's key symbol, or the evdev key
    // code where the symbol is elsewhere too (less), missing (F13…, JIS keys), or needs
    // NumLock (keypad digits and decimal: xdotool would toggle NumLock with Control
    // held, which is itself the Clear key's chord).
    const std::vector<std::pair<std::uint32_t, std::string>> keys = {
        {0, "a"},
        {1, "s"},
        {2, "d"},
        {3, "f"},
        {4, "h"},
        {5, "g"},
        {6, "z"},
        {7, "x"},
        {8, "c"},
        {9, "v"},
        {10, "94"},
        {11, "b"},
        {12, "q"},
        {13, "w"},
        {14, "e"},
        {15, "r"},
        {16, "y"},
        {17, "t"},
        {18, "1"},
        {19, "2"},
        {20, "3"},
        {21, "4"},
        {22, "6"},
        {23, "5"},
        {24, "equal"},
        {25, "9"},
        {26, "7"},
        {27, "minus"},
        {28, "8"},
        {29, "0"},
        {30, "bracketright"},
        {31, "o"},
        {32, "u"},
        {33, "bracketleft"},
        {34, "i"},
        {35, "p"},
        {36, "Return"},
        {37, "l"},
        {38, "j"},
        {39, "apostrophe"},
        {40, "k"},
        {41, "semicolon"},
        {42, "backslash"},
        {43, "comma"},
        {44, "slash"},
        {45, "n"},
        {46, "m"},
        {47, "period"},
        {48, "Tab"},
        {49, "space"},
        {50, "grave"},
        {51, "BackSpace"},
        {53, "Escape"},
        {64, "195"},
        {65, "91"},
        {67, "KP_Multiply"},
        {69, "KP_Add"},
        {75, "KP_Divide"},
        {76, "KP_Enter"},
        {78, "KP_Subtract"},
        {79, "196"},
        {80, "197"},
        {81, "KP_Equal"},
        {82, "90"},
        {83, "87"},
        {84, "88"},
        {85, "89"},
        {86, "83"},
        {87, "84"},
        {88, "85"},
        {89, "79"},
        {90, "198"},
        {91, "80"},
        {92, "81"},
        {93, "132"},
        {94, "97"},
        {95, "129"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {99, "F3"},
        {100, "F8"},
        {101, "F9"},
        {102, "131"},
        {103, "F11"},
        {104, "130"},
        {105, "191"},
        {106, "194"},
        {107, "192"},
        {109, "F10"},
        {110, "Menu"},
        {111, "F12"},
        {113, "193"},
        {114, "Insert"},
        {115, "Home"},
        {116, "Prior"},
        {117, "Delete"},
        {118, "F4"},
        {119, "End"},
        {120, "F2"},
        {121, "Next"},
        {122, "F1"},
        {123, "Left"},
        {124, "Right"},
        {125, "Down"},
        {126, "Up"},
        {71, "Num_Lock"},  // last: it turns NumLock on (the variants keep the others working)
    };
    // typed and expected grow together, one entry per key, so position i in both speaks of the
    // same key: {10, "94"} gives "ctrl+94" and 10.
    std::vector<std::string> typed;
    std::vector<std::uint32_t> expected;
    for (const auto& [code, key] : keys) {
        // The first argument is the id the handler gets back, the second the stored key code, the
        // third the modifiers: 2 is Control, to match the "ctrl+" typed below. A chord that cannot
        // be registered ends the test here, as its missing press would shift everything after it.
        ASSERT_EQ(registrar->registerChord(code, code, 2).status, HotKeyRegistration::Status::registered) << code;
        typed.push_back("ctrl+" + key);
        expected.push_back(code);
    }
    std::vector<std::string> arguments = {"key", "--delay", "0"};
    arguments.insert(arguments.end(), typed.begin(), typed.end());
    ASSERT_TRUE(xdotool(arguments));
    // Key code 83 is typed by server key 87 and key code 18 by the symbol 1. Both can give the
    // digit 1, so a lookup by symbol alone could send them to the same key; the two chords must
    // stay apart.
    EXPECT_NE(b.hotKeys->chordFor(83, 2), b.hotKeys->chordFor(18, 2)) << "keypad 1 and the top row's 1";
    EXPECT_TRUE(spinUntil([&] { return pressed.size() >= expected.size(); }));
    EXPECT_EQ(pressed, expected);
    // Only the first difference is reported, as one lost press moves all later ones: expected 0,
    // 1, 2 and pressed 0, 2 differ at index 1, where 1 arrived as 2. The shorter length bounds the
    // loop when presses are missing.
    for (std::size_t i = 0; i < std::min(pressed.size(), expected.size()); ++i)
        if (pressed[i] != expected[i]) {
            ADD_FAILURE() << "first difference: key code " << expected[i] << " arrived as " << pressed[i];
            break;
        }
}

TEST(X11Desktop, ChordFiresOnceWhileHeldAndWithTheLocksOn) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    auto registrar = b.hotKeys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> events;
    registrar->setHandler([&](std::uint32_t id, bool down) { events.push_back({id, down}); });
    ASSERT_EQ(registrar->registerChord(7, 16, 2 | 4).status, HotKeyRegistration::Status::registered);  // ⌃⌥Y
    ASSERT_EQ(registrar->registerChord(8, 45, 8).status, HotKeyRegistration::Status::registered);      // ⌘N

    // Pressing the key again while it is down is what the server does for auto-repeat.
    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+y", "keydown", "y", "keydown", "y", "keyup", "y", "keyup", "ctrl+alt"}));
    // Three presses of Y and one release must come out as one press and one release, so two events
    // are enough to go on. A repeat reported as a press would show up in the comparison at the
    // end.
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 2; }));
    // The three ⌘N presses come with Caps Lock switched, then with both locks switched, then with
    // both back as they began. A key grab matches the exact modifier state, locks included, so the
    // chord must work in each of these states. The last lock presses also leave the locks as this
    // test found them.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "super+n", "Num_Lock", "super+n", "Caps_Lock", "Num_Lock", "super+n"}));
    // Two events from the first chord, then a press and a release for each ⌘N: 2 + 3 × 2 = 8.
    ASSERT_TRUE(spinUntil([&] { return events.size() >= 8; }));
    EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, bool>>{
                          {7, true}, {7, false}, {8, true}, {8, false}, {8, true}, {8, false}, {8, true}, {8, false}}));
    EXPECT_TRUE(b.keyboard->detectableAutoRepeat());
}

TEST(X11Desktop, ChordHeldByAnotherClientIsReportedTaken) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    // The connection's socket must be closed on exec, or programs the application starts would
    // inherit it and could keep the connection, and the grabs on it, alive after the application
    // has gone.
    EXPECT_TRUE(::fcntl(xcb_get_file_descriptor(b.connection->raw()), F_GETFD) & FD_CLOEXEC);
    x11test::XClient other;
    const auto chord = b.hotKeys->chordFor(40, 2 | 4);  // ⌃⌥K
    ASSERT_TRUE(chord);
    ASSERT_EQ(other.grabKey(chord->first, chord->second), 0);
    auto registrar = b.hotKeys->makeRegistrar();
    EXPECT_EQ(registrar->registerChord(1, 40, 2 | 4).status, HotKeyRegistration::Status::taken);
    EXPECT_EQ(registrar->registerChord(2, 37, 2 | 4).status, HotKeyRegistration::Status::registered) << "⌃⌥L is free";

    // Our other registrar does not steal it either.
    auto second = b.hotKeys->makeRegistrar();
    // The server refuses a grab only when a different client holds it. Both registrars come from
    // one X11HotKeys, so this clash has to be noticed on our own side.
    EXPECT_EQ(second->registerChord(1, 37, 2 | 4).status, HotKeyRegistration::Status::taken);
    // Destroying the first registrar must give its chords up at once: the next line registers ⌃⌥L
    // again without running the event loop in between.
    registrar.reset();
    EXPECT_EQ(second->registerChord(1, 37, 2 | 4).status, HotKeyRegistration::Status::registered);
}

TEST(X11Desktop, PanelHangsAtTheTopCentreAboveOtherWindowsWithoutTakingTheKeyboard) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    // The dock reserves the top 30 pixels, and the panel must still come out at y 0. The normal
    // window spans x 300 to 900 and the panel x 340 to 940, so they overlap and their stacking
    // order matters.
    const xcb_window_t dock = other.createTopDock(1280, 30);
    const xcb_window_t normal = other.createWindow({300, 0, 600, 400}, "normal");
    other.activate(normal);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == normal; }));

    QtPanelWindow panel;
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    const xcb_window_t id = panel.windowID();
    // The server's own stacking: the panel above the normal window's frame.
    auto placed = [&] {
        return other.isViewable(id) && other.geometry(id) == x11test::Geometry{340, 0, 600, 200} &&
               other.serverStackIndex(id) > other.serverStackIndex(normal);
    };
    EXPECT_TRUE(spinUntil(placed)) << "at " << other.geometry(id).x << "," << other.geometry(id).y;
    EXPECT_EQ(other.activeWindow(), normal) << "showing the panel took the keyboard";
    EXPECT_FALSE(panel.keyState().current());
    // Unmanaged: no window manager or compositor moves it below a bar, frames it or tiles it.
    auto* attributes = xcb_get_window_attributes_reply(other.raw(), xcb_get_window_attributes(other.raw(), id), nullptr);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->override_redirect);
    std::free(attributes);
    const auto states = other.cardinals(id, "_NET_WM_STATE");
    // Sticky shows as the all-desktops number (openbox keeps no sticky state).
    EXPECT_EQ(other.cardinal(id, "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), other.atom(state)), states.end()) << state;
    other.destroyWindow(dock);
}

TEST(X11Desktop, PanelStaysOnEveryDesktop) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t normal = other.createWindow({100, 300, 300, 200}, "normal");
    QtPanelWindow panel;
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    const xcb_window_t id = panel.windowID();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(id); }));
    ASSERT_TRUE(xdotool({"set_desktop", "1"}));
    EXPECT_TRUE(spinUntil([&] { return other.cardinal(other.root(), "_NET_CURRENT_DESKTOP") == 1u; }));
    // Once the normal window is gone from view, the switch has really taken effect; the panel's
    // being viewable right after then means it stayed, not that nothing has happened yet.
    EXPECT_TRUE(spinUntil([&] { return !other.isViewable(normal); })) << "the normal window stays behind";
    EXPECT_TRUE(other.isViewable(id));
    EXPECT_EQ(other.cardinal(id, "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    // The server is shared by the tests of this program, so the first desktop is brought back
    // before another test opens its windows.
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    EXPECT_TRUE(spinUntil([&] { return other.cardinal(other.root(), "_NET_CURRENT_DESKTOP") == 0u; }));
}

TEST(X11Desktop, ClicksGoThroughWhereThePanelDrawsNothing) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t below = other.createWindow({200, 0, 900, 500}, "below");
    QtPanelWindow panel;
    PressCounter counter;
    // counter is destroyed before panel, as it is declared later; Qt drops an event filter that
    // has been destroyed, so the panel is not left calling it.
    panel.content()->installEventFilter(&counter);
    panel.setFrame({340, 0, 600, 200});
    // Drawn: a strip across the top and a triangle under its middle.
    panel.setInput(PanelInput::within({.rects = {{100, 0, 400, 40}}, .polygons = {{{250, 40}, {350, 40}, {300, 120}}}}));
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(panel.windowID()) && other.geometry(panel.windowID()).y == 0; }));
    // The clicks come from another client: they wait until the server holds the input shape
    // (the panel's own connection may not have sent it yet) and the window below is there.
    const std::vector<x11test::Geometry> whole{{0, 0, 600, 200}};
    ASSERT_TRUE(spinUntil([&] {
        const auto input = other.inputShape(panel.windowID());
        return !input.empty() && input != whole && other.isViewable(below);
    }));

    ASSERT_TRUE(xdotool({"mousemove", "360", "150", "click", "1"}));  // panel, nothing drawn
    EXPECT_TRUE(spinUntil([&] { return other.buttonPressesOn(below) == 1; }));
    // In panel coordinates, after taking off the panel's left edge of 340, this is (300, 100). The
    // triangle runs from y 40 to its tip at y 120, so at y 100 it is a quarter as wide as its
    // 100-pixel base: x 287.5 to 312.5.
    ASSERT_TRUE(xdotool({"mousemove", "640", "100", "click", "1"}));  // inside the triangle
    EXPECT_TRUE(spinUntil([&] { return counter.presses == 1; }));
    ASSERT_TRUE(xdotool({"mousemove", "460", "20", "click", "1"}));  // on the strip
    EXPECT_TRUE(spinUntil([&] { return counter.presses == 2; }));
    // This is (260, 100) in the panel: left of the 287.5 where the triangle starts at that height,
    // but inside its bounding box of x 250 to 350. The check fails if a polygon is sent as its
    // box.
    ASSERT_TRUE(xdotool({"mousemove", "600", "100", "click", "1"}));  // beside the triangle
    EXPECT_TRUE(spinUntil([&] { return other.buttonPressesOn(below) == 2; }));
    EXPECT_EQ(counter.presses, 2);

    panel.setInput(PanelInput::ignoring());
    ASSERT_TRUE(spinUntil([&] { return other.inputShape(panel.windowID()).empty(); }));
    // Inside the triangle, clear of the title bar a window manager puts on the window below.
    ASSERT_TRUE(xdotool({"mousemove", "640", "100", "click", "1"}));
    EXPECT_TRUE(spinUntil([&] { return other.buttonPressesOn(below) == 3; }));
    panel.setInput(PanelInput::everywhere());
    ASSERT_TRUE(spinUntil([&] { return other.inputShape(panel.windowID()) == whole; }));
    // The same point as the first click, which went through then; now the panel must get it and
    // the count below must stay at 3.
    ASSERT_TRUE(xdotool({"mousemove", "360", "150", "click", "1"}));
    EXPECT_TRUE(spinUntil([&] { return counter.presses == 3; }));
    EXPECT_EQ(other.buttonPressesOn(below), 3);
}

TEST(X11Desktop, WithoutACompositorThePanelIsCutToWhatItDraws) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    QtPanelWindow panel;
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    ASSERT_FALSE(panel.compositorRunning());
    panel.setVisibleRegion(Region{.rects = {{100, 0, 400, 40}}});
    x11test::XClient other;
    // The bounding shape is the part of the window the server shows. It is read once and not
    // waited for, so setVisibleRegion must have sent it by the time it returns.
    auto* reply = xcb_shape_get_rectangles_reply(
        other.raw(), xcb_shape_get_rectangles(other.raw(), panel.windowID(), XCB_SHAPE_SK_BOUNDING), nullptr);
    ASSERT_TRUE(reply);
    // Exactly one rectangle, which also makes index 0 below valid. Its position is counted from
    // the panel's own corner, so x is 100 and not 440.
    ASSERT_EQ(xcb_shape_get_rectangles_rectangles_length(reply), 1);
    const xcb_rectangle_t r = xcb_shape_get_rectangles_rectangles(reply)[0];
    EXPECT_EQ((x11test::Geometry{r.x, r.y, r.width, r.height}), (x11test::Geometry{100, 0, 400, 40}));
    std::free(reply);
}

TEST(X11Desktop, KeyboardIsTakenAndHandedBackToTheWindowThatHadIt) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t editor = other.createWindow({100, 300, 400, 300}, "editor");
    other.activate(editor);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == editor; }));
    QtPanelWindow panel;
    std::vector<bool> states;
    // Subscribed before the panel is shown, so a key change caused by showing alone would be
    // recorded too and break the exact list checked at the end.
    auto sub = panel.keyState().changes([&](bool key) { states.push_back(key); });
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(panel.windowID()); }));

    // The panel is unmanaged: it takes the X input focus itself (the window manager cannot
    // activate it) and hands the keyboard back through the window manager.
    const auto focus = [&] {
        auto* reply = xcb_get_input_focus_reply(other.raw(), xcb_get_input_focus(other.raw()), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return window;
    };
    // The second round shows that handing back leaves the panel able to take the keyboard again
    // and still return it to the editor.
    for (int round = 0; round < 2; ++round) {
        panel.makeKey();
        EXPECT_TRUE(spinUntil([&] { return panel.keyState().current() && focus() == panel.windowID(); }));
        panel.resignKey();
        EXPECT_TRUE(spinUntil([&] { return !panel.keyState().current() && other.activeWindow() == editor; }));
    }
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
}

TEST(X11Desktop, FullScreenWindowIsNoticedOnItsScreen) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    auto screens = std::make_shared<x11::X11Screens>(connection);
    x11::X11FullScreen monitor(connection, screens, &QtPanelWindow::isPanelWindow);
    ASSERT_TRUE(monitor.isAvailable());
    const std::string screen = screens->screens().current().front().id;
    std::vector<bool> notices;
    // The value sent with the change is not used: the monitor is asked again, so the list holds
    // what was true when each change was told. Opening the windows below must add no entry.
    auto sub = monitor.spaces().changes([&](const nlohmann::json&) { notices.push_back(monitor.isFullScreen(screen)); });

    x11test::XClient other;
    const xcb_window_t video = other.createWindow({100, 100, 400, 300}, "video");
    QtPanelWindow panel;  // our own panel above it never counts
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    other.setFullScreen(video, true);
    EXPECT_TRUE(spinUntil([&] { return monitor.isFullScreen(screen); }));
    other.setFullScreen(video, false);
    EXPECT_TRUE(spinUntil([&] { return !monitor.isFullScreen(screen); }));
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
}

TEST(X11Desktop, ScreensReportTheDesktopBarAndItsChanges) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    x11::X11Screens screens(connection);
    ASSERT_EQ(screens.screens().current().size(), 1u);
    const ScreenInfo first = screens.screens().current().front();
    EXPECT_EQ(first.frame, (Rect{0, 0, 1280, 800}));
    EXPECT_FALSE(first.id.empty());
    EXPECT_FALSE(first.mirrored);
    EXPECT_EQ(first.safeAreaTop, 0);

    x11test::XClient other;
    const xcb_window_t dock = other.createTopDock(1280, 30);
    // The dock reserves 30 pixels at the top through its strut, and the screen must pick that up
    // while running.
    EXPECT_TRUE(spinUntil([&] { return screens.screens().current().front().topInset() == 30; }));
    EXPECT_EQ(screens.screens().current().front().id, first.id) << "the id does not follow the layout";
    other.destroyWindow(dock);
    EXPECT_TRUE(spinUntil([&] { return screens.screens().current().front().topInset() == 0; }));
}

TEST(X11Desktop, PointerButtonsAndModifiersAreReadGlobally) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    Backends b;
    x11::X11Pointer pointer(b.connection, b.keyboard);
    // Nothing is released before xdotool ends, and the server keeps keys and buttons down after
    // that client has left, so the sample sees them held.
    ASSERT_TRUE(xdotool({"mousemove", "123", "456", "keydown", "shift", "keydown", "super", "mousedown", "1"}));
    // The sample is taken while all is held but judged only after the release below, so a wrong
    // value does not leave Shift, Super or the button down for later tests.
    const PointerSample held = pointer.sample();
    ASSERT_TRUE(xdotool({"mouseup", "1", "keyup", "super", "keyup", "shift"}));
    EXPECT_EQ(held.position, (Point{123, 456}));
    EXPECT_EQ(held.modifierFlags, modifierflags::shift | modifierflags::command);
    EXPECT_EQ(held.pressedButtons, mousebuttons::left);
    const PointerSample released = pointer.sample();
    EXPECT_EQ(released.modifierFlags, 0u);
    EXPECT_EQ(released.pressedButtons, 0u);
}

TEST(X11Desktop, PlatformChoosesTheX11Backends) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    DesktopPlatform platform = makeDesktopPlatform();
    EXPECT_TRUE(platform.x11);
    EXPECT_TRUE(platform.hotKeys->makeRegistrar()->isAvailable());
    EXPECT_TRUE(platform.fullScreen->isAvailable());
    auto panel = platform.makePanel();
    ASSERT_TRUE(panel);
    // Text outside ASCII, so a wrong encoding on the way in or out would show.
    platform.clipboard->setText("复制的文字");
    EXPECT_EQ(platform.clipboard->text(), "复制的文字");
    platform.beeper->beep();
}
