// The island's panel on a real X server (Xvfb + openbox): where it hangs, its stacking and
// desktops, its shape and click pass-through, and the keyboard it takes and hands back.
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11Connection.h"
#include "PlatformQt/X11/X11FocusReturn.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <xcb/shape.h>

#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

// Counts the presses the panel's own window receives.
class PressCounter final : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

// Another program's window that has the keyboard (0 if it never got it).
xcb_window_t editorWithTheKeyboard(x11test::XClient& other) {
    const xcb_window_t editor = other.createWindow({100, 300, 400, 300}, "editor");
    other.activate(editor);
    return spinUntil([&] { return other.activeWindow() == editor; }) ? editor : 0;
}

// The panel hanging at the top, shown above it.
bool shownAboveIt(QtPanelWindow& panel, x11test::XClient& other) {
    panel.setFrame({340, 0, 600, 200});
    panel.show();
    return spinUntil([&] { return other.isViewable(panel.windowID()); });
}

}  // namespace

TEST(X11Desktop, PanelHangsAtTheTopCentreAboveOtherWindowsWithoutTakingTheKeyboard) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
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
    EXPECT_TRUE(spinUntil([&] { return !other.isViewable(normal); })) << "the normal window stays behind";
    EXPECT_TRUE(other.isViewable(id));
    EXPECT_EQ(other.cardinal(id, "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    ASSERT_TRUE(xdotool({"set_desktop", "0"}));
    EXPECT_TRUE(spinUntil([&] { return other.cardinal(other.root(), "_NET_CURRENT_DESKTOP") == 0u; }));
}

TEST(X11Desktop, ClicksGoThroughWhereThePanelDrawsNothing) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t below = other.createWindow({200, 0, 900, 500}, "below");
    QtPanelWindow panel;
    PressCounter counter;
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
    ASSERT_TRUE(xdotool({"mousemove", "640", "100", "click", "1"}));  // inside the triangle
    EXPECT_TRUE(spinUntil([&] { return counter.presses == 1; }));
    ASSERT_TRUE(xdotool({"mousemove", "460", "20", "click", "1"}));  // on the strip
    EXPECT_TRUE(spinUntil([&] { return counter.presses == 2; }));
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
    auto* reply = xcb_shape_get_rectangles_reply(
        other.raw(), xcb_shape_get_rectangles(other.raw(), panel.windowID(), XCB_SHAPE_SK_BOUNDING), nullptr);
    ASSERT_TRUE(reply);
    ASSERT_EQ(xcb_shape_get_rectangles_rectangles_length(reply), 1);
    const xcb_rectangle_t r = xcb_shape_get_rectangles_rectangles(reply)[0];
    EXPECT_EQ((x11test::Geometry{r.x, r.y, r.width, r.height}), (x11test::Geometry{100, 0, 400, 40}));
    std::free(reply);
}

TEST(X11Desktop, KeyboardIsTakenAndHandedBackToTheWindowThatHadIt) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t editor = editorWithTheKeyboard(other);
    ASSERT_NE(editor, xcb_window_t{0});
    QtPanelWindow panel;
    std::vector<bool> states;
    auto sub = panel.keyState().changes([&](bool key) { states.push_back(key); });
    ASSERT_TRUE(shownAboveIt(panel, other));

    // The panel is unmanaged: it takes the X input focus itself (the window manager cannot
    // activate it) and hands the keyboard back through the window manager.
    const auto focus = [&] {
        auto* reply = xcb_get_input_focus_reply(other.raw(), xcb_get_input_focus(other.raw()), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return window;
    };
    for (int round = 0; round < 2; ++round) {
        panel.makeKey();
        EXPECT_TRUE(spinUntil([&] { return panel.keyState().current() && focus() == panel.windowID(); }));
        panel.resignKey();
        EXPECT_TRUE(spinUntil([&] { return !panel.keyState().current() && other.activeWindow() == editor; }));
    }
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
}

// A panel the island opens (a composer) takes the keyboard while the island holds it; when the
// island lets go after that window became active, the keyboard stays with the new window instead
// of going back to the one the island took it from.
TEST(X11Desktop, AWindowOfOursThatTookTheKeyboardKeepsItWhenThePanelLetsGo) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    ASSERT_NE(editorWithTheKeyboard(other), xcb_window_t{0});
    QtPanelWindow panel;
    ASSERT_TRUE(shownAboveIt(panel, other));
    panel.makeKey();
    ASSERT_TRUE(spinUntil([&] { return panel.keyState().current(); }));

    QWidget opened(nullptr, Qt::Tool);
    opened.setWindowTitle(QStringLiteral("opened"));
    opened.setGeometry(400, 250, 300, 200);
    x11::focusreturn::note();
    opened.show();
    opened.raise();
    opened.activateWindow();
    const auto openedID = static_cast<xcb_window_t>(opened.winId());
    ASSERT_TRUE(spinUntil([&] { return opened.isActiveWindow() && other.activeWindow() == openedID; }));

    panel.resignKey();
    // Whatever the panel asked of the window manager has reached it and been acted on.
    auto* reply = xcb_get_input_focus_reply(x11::qtConnection(), xcb_get_input_focus(x11::qtConnection()), nullptr);
    std::free(reply);
    other.windowManagerCaughtUp();
    EXPECT_FALSE(panel.keyState().current());
    EXPECT_EQ(other.activeWindow(), openedID);
    EXPECT_TRUE(spinUntil([&] { return opened.isActiveWindow(); }));
}
