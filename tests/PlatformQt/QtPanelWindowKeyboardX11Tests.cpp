// Whether a click on the unmanaged panel takes the keyboard (Xvfb + openbox, clicks through
// xdotool). Where another X window has the keyboard the panel takes it and hands it back later;
// where none has (under Wayland the user's terminal has it, and X cannot name it to hand it
// back) only a press on a field that types takes it: a click on a button leaves the keyboard
// where it was.
#include "PlatformQt/QtPanelWindow.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;
using x11test::xdotool;

TEST(PanelKeyboardX11, AClickTakesTheKeyboardOnlyWhereItCanBeHandedBackOrWhereItTypes) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const auto focus = [&] {
        auto* reply = xcb_get_input_focus_reply(other.raw(), xcb_get_input_focus(other.raw()), nullptr);
        const xcb_window_t window = reply ? reply->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
        std::free(reply);
        return window;
    };
    struct Case {
        const char* what;
        bool editorActive;  // an X window has the keyboard before the click
        bool onField;       // the click lands on the text field, else on the button
        bool takes;
    };
    const Case cases[] = {
        {"button, keyboard with no X window", false, false, false},
        {"field, keyboard with no X window", false, true, true},
        {"button, keyboard with an X window", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        xcb_window_t editor = XCB_WINDOW_NONE;
        if (c.editorActive) {
            editor = other.createWindow({100, 300, 400, 300}, "editor");
            other.activate(editor);
            ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == editor; }));
        } else {
            ASSERT_EQ(other.activeWindow(), XCB_WINDOW_NONE);
        }
        QtPanelWindow panel;
        auto* button = new QPushButton("允许", panel.content());
        button->setGeometry(20, 10, 120, 40);
        auto* field = new QLineEdit(panel.content());
        field->setGeometry(160, 10, 300, 40);
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        panel.setFrame({340, 0, 600, 200});
        panel.setInput(PanelInput::everywhere());
        panel.show();
        ASSERT_TRUE(
            spinUntil([&] { return other.isViewable(panel.windowID()) && !other.inputShape(panel.windowID()).empty(); }));

        // The hand comes onto the panel first, then presses.
        const int x = 340 + (c.onField ? 300 : 80);
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x - 5), "30"}));
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), "30", "click", "1"}));
        if (c.takes) {
            EXPECT_TRUE(spinUntil([&] { return panel.keyState().current() && focus() == panel.windowID(); }));
        } else {
            // The click is heard, and the keyboard stays where it was.
            ASSERT_TRUE(spinUntil([&] { return clicks == 1; }));
            EXPECT_FALSE(panel.keyState().current());
            EXPECT_NE(focus(), panel.windowID());
        }
        if (c.onField) {
            EXPECT_EQ(clicks, 0);
        }
        panel.close();
        if (editor != XCB_WINDOW_NONE) other.destroyWindow(editor);
    }
}
