// The pointer resting on a button of a window that never takes the focus shows its tooltip.
#include "PlatformQt/QtPanelWindow.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Pocket/PocketBar.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QToolButton>
#include <QToolTip>
#include <QWidget>

#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

void roundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

// The island and the pocket's bar are never the active window while the pointer is on them (the
// island takes the keyboard only for a press that needs it, the bar never): Qt shows tooltips only
// in the active window unless told otherwise, so a cell's name and a button's help never showed.
TEST(PanelTooltipsX11, ATooltipShowsInTheIslandAndThePocketThoughNeitherIsActive) {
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
    panel.setInput(desktop::PanelInput::within(Region{.rects = {{0, 0, 600, 400}}}));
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
