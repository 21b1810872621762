// The pointer's position, buttons and modifiers read globally on a real X server (Xvfb +
// openbox), set by xdotool.
#include "PlatformQt/X11/X11Pointer.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace veviva;
using namespace veviva::desktop;
using x11test::xdotool;

TEST(X11Desktop, PointerButtonsAndModifiersAreReadGlobally) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    x11::X11Pointer pointer(connection, std::make_shared<x11::Keyboard>(connection));
    ASSERT_TRUE(xdotool({"mousemove", "123", "456", "keydown", "shift", "keydown", "super", "mousedown", "1"}));
    // Sampled between the press and the release. The result is held by value, so letting
    // everything go before the checks doesn't alter it.
    const PointerSample held = pointer.sample();
    ASSERT_TRUE(xdotool({"mouseup", "1", "keyup", "super", "keyup", "shift"}));
    EXPECT_EQ(held.position, (Point{123, 456}));
    // The super key is reported as the command flag. Equality also demands that no other modifier
    // is set.
    EXPECT_EQ(held.modifierFlags, modifierflags::shift | modifierflags::command);
    EXPECT_EQ(held.pressedButtons, mousebuttons::left);
    // A second call must read the state afresh, so nothing of the earlier press may remain.
    const PointerSample released = pointer.sample();
    EXPECT_EQ(released.modifierFlags, 0u);
    EXPECT_EQ(released.pressedButtons, 0u);
}
