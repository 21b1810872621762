// The screens and the desktop bar's inset, on a real X server (Xvfb + openbox).
#include "PlatformQt/X11/X11Screens.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;

TEST(X11Desktop, ScreensReportTheDesktopBarAndItsChanges) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    x11::X11Screens screens(connection);
    // Must stop the test on failure, since the front() calls below need a non-empty list.
    ASSERT_EQ(screens.screens().current().size(), 1u);
    // A copy, so the original id is still there to compare after the dock has changed the layout.
    const ScreenInfo first = screens.screens().current().front();
    EXPECT_EQ(first.frame, (Rect{0, 0, 1280, 800}));
    EXPECT_FALSE(first.id.empty());
    EXPECT_FALSE(first.mirrored);
    EXPECT_EQ(first.safeAreaTop, 0);

    x11test::XClient other;
    const xcb_window_t dock = other.createTopDock(1280, 30);
    // The dock comes from another client, so its 30 pixels show up as the top inset only after the
    // change has reached this connection.
    EXPECT_TRUE(spinUntil([&] { return screens.screens().current().front().topInset() == 30; }));
    EXPECT_EQ(screens.screens().current().front().id, first.id) << "the id does not follow the layout";
    other.destroyWindow(dock);
    // Removing the dock must give the space back, not leave the last inset standing.
    EXPECT_TRUE(spinUntil([&] { return screens.screens().current().front().topInset() == 0; }));
}
