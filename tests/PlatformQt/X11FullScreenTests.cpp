// A full-screen window noticed on its screen, on a real X server (Xvfb + openbox); beside the
// panel's tests, as our own panel above it must never count.
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11FullScreen.h"
#include "PlatformQt/X11/X11Screens.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;
using x11test::spinUntil;

TEST(X11Desktop, FullScreenWindowIsNoticedOnItsScreen) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    auto screens = std::make_shared<x11::X11Screens>(connection);
    x11::X11FullScreen monitor(connection, screens, &QtPanelWindow::isPanelWindow);
    ASSERT_TRUE(monitor.isAvailable());
    const std::string screen = screens->screens().current().front().id;
    std::vector<bool> notices;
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
