// Which Qt platform the program asks for: xcb under a Wayland session with an X display, unless
// the user chose one.
#include "PlatformQt/QtDesktopServices.h"

#include <gtest/gtest.h>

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
