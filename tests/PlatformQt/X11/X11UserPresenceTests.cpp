// The X screen saver's idle time on a private X server.
#include "PlatformQt/X11/X11UserPresence.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <xcb/xcb.h>

using namespace veviva;

TEST(X11UserPresence, ReadsIdleTimeFromTheServer) {
    auto* app = x11test::application();
    ASSERT_TRUE(app) << x11test::failure();
    auto connection = x11::Connection::open(x11test::display().c_str());
    ASSERT_TRUE(connection);
    x11::X11UserPresence presence(connection);
    ASSERT_TRUE(x11test::xdotool({"mousemove", "10", "10"}));
    auto idle = presence.secondsSinceLastInput();
    ASSERT_TRUE(idle);
    EXPECT_GE(*idle, 0.0);
    EXPECT_LT(*idle, 60.0);  // input just came
    EXPECT_FALSE(presence.displayAsleep());
}

// The screen saver another client runs (as a locking desktop does) means the user is away; the
// questions leave the shared connection working, also on a server without DPMS (Xvfb).
TEST(X11UserPresence, TheRunningScreenSaverMeansAway) {
    auto* app = x11test::application();
    ASSERT_TRUE(app) << x11test::failure();
    auto connection = x11::Connection::open(x11test::display().c_str());
    ASSERT_TRUE(connection);
    x11::X11UserPresence presence(connection);
    xcb_connection_t* locker = xcb_connect(x11test::display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(locker), 0);
    const auto force = [&](std::uint8_t mode) {
        xcb_set_screen_saver(locker, 600, 600, XCB_BLANKING_NOT_PREFERRED, XCB_EXPOSURES_NOT_ALLOWED);
        xcb_force_screen_saver(locker, mode);
        std::free(xcb_get_input_focus_reply(locker, xcb_get_input_focus(locker), nullptr));  // a round trip
    };
    force(XCB_SCREEN_SAVER_ACTIVE);
    EXPECT_TRUE(presence.displayAsleep());
    EXPECT_TRUE(presence.secondsSinceLastInput().has_value());
    EXPECT_EQ(xcb_connection_has_error(connection->raw()), 0) << "the shared connection still works";
    force(XCB_SCREEN_SAVER_RESET);
    EXPECT_FALSE(presence.displayAsleep());
    xcb_disconnect(locker);
}
