// Which Qt platform the program asks for: xcb under a Wayland session with an X display, unless
// the user chose one; how its X connection's socket takes a frame.
#include "PlatformQt/QtDesktopServices.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace veviva;

TEST(QtPlatformChoice, XcbUnderWaylandUnlessTheUserChose) {
    struct Case {
        const char* what;
        const char* wayland;
        const char* display;
        const char* chosen;
        std::vector<std::string> arguments;
        bool asks;
    };
    const Case cases[] = {
        {"a Wayland session with Xwayland", "wayland-0", ":0", nullptr, {}, true},
        {"an empty platform variable is no choice", "wayland-0", ":0", "", {"--background"}, true},
        {"the user's variable", "wayland-0", ":0", "wayland", {}, false},
        {"the user's argument", "wayland-0", ":0", nullptr, {"-platform", "wayland"}, false},
        {"the argument's other form", "wayland-0", ":0", nullptr, {"--platform=offscreen"}, false},
        {"no X display to run on", "wayland-0", nullptr, nullptr, {}, false},
        {"an X11 session", nullptr, ":0", nullptr, {}, false},
        {"an empty Wayland variable", "", ":0", nullptr, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(asksForXcb(c.wayland, c.display, c.chosen, c.arguments), c.asks) << c.what;
}

// A frame's rectangles written one after another while the X server has not read them yet:
// the writer must be able to go on with the next without waiting for the reader.
TEST(XSendBuffer, AFrameOfSomeTensOfKilobytesWaitsUnreadWithoutHoldingTheWriter) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    ASSERT_TRUE(widenSendBuffer(ends[0]));
    // The welcome window's largest frame at rest: five requests, about 83 KB.
    const std::vector<char> rectangle(20 * 1024, 'x');
    for (int i = 0; i < 5; ++i) {
        pollfd writable{ends[0], POLLOUT, 0};
        EXPECT_EQ(::poll(&writable, 1, 0), 1) << "the writer would wait before rectangle " << i;
        EXPECT_EQ(::write(ends[0], rectangle.data(), rectangle.size()), static_cast<ssize_t>(rectangle.size()));
    }
    ::close(ends[0]);
    ::close(ends[1]);
}
