// The desktop platform made on a real X server (Xvfb + openbox): the X11 backends.
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/X11/X11Connection.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace veviva;
using namespace veviva::desktop;

TEST(X11Desktop, PlatformChoosesTheX11Backends) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    DesktopPlatform platform = makeDesktopPlatform();
    EXPECT_TRUE(platform.x11);
    EXPECT_TRUE(platform.hotKeys->makeRegistrar()->isAvailable());
    EXPECT_TRUE(platform.fullScreen->isAvailable());
    auto panel = platform.makePanel();
    ASSERT_TRUE(panel);
    platform.clipboard->setText("复制的文字");
    EXPECT_EQ(platform.clipboard->text(), "复制的文字");
    platform.beeper->beep();
}

// Qt's connection to the X server, once the application is made, takes a frame of some tens of
// KB before a write waits for the server (another client's connection is left as it was).
TEST(X11Desktop, TheApplicationsConnectionTakesAFrameWhole) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    const auto sendBuffer = [](xcb_connection_t* connection) {
        int bytes = 0;
        socklen_t size = sizeof bytes;
        ::getsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_SNDBUF, &bytes, &size);
        return bytes;
    };
    XcbConnectionChoices choices(0, nullptr);
    choices.applicationMade();
    x11test::XClient other;
    // The kernel holds the writer once a quarter of the buffer waits unread.
    EXPECT_GE(sendBuffer(x11::qtConnection()) / 4, 100 * 1024);
    EXPECT_LT(sendBuffer(other.raw()), sendBuffer(x11::qtConnection()));
}
