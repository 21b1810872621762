// A press on the island's window while the window moves (under Xwayland it follows what the
// island draws): the X server gives the press coordinates relative to where the window was,
// Qt lays out the widgets where it is now. The press must reach the widget under the pointer.
// And the pointer resting on a button of a window that never takes the focus shows its tooltip.
#include "PlatformQt/QtPanelWindow.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Pocket/PocketBar.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QMouseEvent>
#include <QToolButton>
#include <QToolTip>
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
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(mapTo(parentWidget(), event->position().toPoint())); }
};

desktop::PanelInput within(QRect r) {
    return desktop::PanelInput::within(Region{.rects = {{double(r.x()), double(r.y()), double(r.width()), double(r.height())}}});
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
    EXPECT_TRUE(spinUntil([&] { return client.geometry(window).x == 390; }, 10)) << client.geometry(window).x << ": the window went back to its old place";
}

// The island and the pocket's bar are never the active window while the pointer is on them (the
// island takes the keyboard only for a press that needs it, the bar never): Qt shows tooltips only
// in the active window unless told otherwise, so a cell's name and a button's help never showed.
TEST(PanelPointerX11, ATooltipShowsInTheIslandAndThePocketThoughNeitherIsActive) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient client;
    xcb_connection_t* c = client.raw();
    const auto rest = [&](QWidget* target) {
        QToolTip::hideText();
        const QPoint at = target->mapToGlobal(target->rect().center());
        for (const QPoint& p : {QPoint(at.x() - 30, at.y() + 200), at}) {
            xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, client.root(), static_cast<std::int16_t>(p.x()),
                                static_cast<std::int16_t>(p.y()), 0);
            roundTrip(c);
        }
        EXPECT_FALSE(target->window()->isActiveWindow());
        return spinUntil([&] { return QToolTip::isVisible() && QToolTip::text() == target->toolTip(); });
    };

    QtPanelWindow panel;
    auto* button = new QToolButton(panel.content());
    button->setGeometry(300, 10, 40, 30);
    button->setToolTip(QStringLiteral("打开 Zadadizu 设置"));
    panel.setFrame({340, 0, 600, 400});
    panel.setInput(within(QRect(0, 0, 600, 400)));
    panel.show();
    const auto window = static_cast<xcb_window_t>(panel.content()->window()->winId());
    ASSERT_TRUE(spinUntil([&] { return client.isViewable(window); }));
    EXPECT_TRUE(rest(button)) << "the island's button showed no tooltip";
    panel.hide();

    // Unfolded at once: the pointer comes to the cell where it will be.
    kit::AnimationClock::shared().setDisabled(true);
    PocketBar bar;
    QImage picture(20, 20, QImage::Format_ARGB32);
    picture.fill(QColor(60, 187, 114));
    bar.setCells({{1, picture, false, QStringLiteral("CopyQ")}});
    bar.open(QRect(1000, 30, 22, 22), QRect(0, 0, 1280, 800));
    ASSERT_EQ(bar.cellViews().size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return client.isViewable(static_cast<xcb_window_t>(bar.winId())); }));
    EXPECT_TRUE(rest(bar.cellViews()[0])) << "the pocket's cell showed no name";
    EXPECT_TRUE(rest(bar.settingsButton())) << "the pocket's gear showed no tooltip";
    QToolTip::hideText();
    kit::AnimationClock::shared().setDisabled(false);
}
