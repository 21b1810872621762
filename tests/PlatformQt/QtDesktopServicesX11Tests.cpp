// The desktop platform made on a real X server (Xvfb + openbox): the X11 backends.
#include "PlatformQt/QtDesktopServices.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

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
