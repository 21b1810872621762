// A press on the island's window while the window moves (under Xwayland it follows what the
// island draws): the X server gives the press coordinates relative to where the window was,
// Qt lays out the widgets where it is now. The press must reach the widget under the pointer.
#include "PlatformQt/QtPanelWindow.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QMouseEvent>
#include <QWidget>

#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

// Notes every press it gets, in the panel's content coordinates.
class Catcher final : public QWidget {
public:
    Catcher(QWidget* parent, QRect place) : QWidget(parent) { setGeometry(place); }
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        presses.push_back(mapTo(parentWidget(), event->position().toPoint()));
    }
};

desktop::PanelInput within(QRect r) {
    return desktop::PanelInput::within(
        Region{.rects = {{double(r.x()), double(r.y()), double(r.width()), double(r.height())}}});
}

void roundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

TEST(PanelPointerX11, APressThatComesWhileTheWindowMovesReachesTheWidgetUnderThePointer) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    QtPanelWindow panel;
    panel.setFitsWindowToInput(true);
    auto* background = new Catcher(panel.content(), QRect(0, 0, 600, 400));
    auto* button = new Catcher(panel.content(), QRect(300, 10, 100, 40));
    panel.setFrame({340, 0, 600, 400});
    panel.setInput(within(QRect(250, 0, 200, 100)));
    panel.show();
    x11test::XClient client;
    const auto window = static_cast<xcb_window_t>(panel.content()->window()->winId());
    ASSERT_TRUE(spinUntil([&] { return client.isViewable(window) && client.geometry(window).x == 590; }));

    // The server holds the window where it is while the panel widens it to the left; the
    // press comes in between, on the button.
    xcb_connection_t* c = client.raw();
    xcb_grab_server(c);
    roundTrip(c);
    panel.setInput(within(QRect(50, 0, 400, 100)));
    const int x = 340 + 350, y = 30;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client.root(), x, y, 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    roundTrip(c);
    xcb_ungrab_server(c);
    roundTrip(c);

    ASSERT_TRUE(spinUntil([&] { return !background->presses.empty() || !button->presses.empty(); }))
        << "the press reached no widget";
    EXPECT_TRUE(background->presses.empty()) << "pressed beside the button, at " << background->presses[0].x();
    ASSERT_EQ(button->presses.size(), 1u);
    EXPECT_EQ(button->presses[0], QPoint(x - 340, y));
    // Widened to the left, the window stays where it was moved.
    EXPECT_TRUE(spinUntil([&] { return client.geometry(window).x == 390; }, 10))
        << client.geometry(window).x << ": the window went back to its old place";
}
