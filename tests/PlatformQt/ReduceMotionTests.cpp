/*
 * Checks that reduced motion is the inverse of the desktop's enable-animations setting, with
 * GSettings pointed at a keyfile under a temporary home before anything reads it.
 */
#include "PlatformQt/QtDesktopServices.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;

// GSettings reads its backend once per process; CTest runs each test in its own.
TEST(ReduceMotion, FollowsTheDesktopAnimationSetting) {
    testsupport::TempDir home;
    testsupport::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testsupport::ScopedEnv variable("ZADADIZU_REDUCE_MOTION", "1");
    testsupport::ProcessOptions options;
    // The child process writes with the same backend and config directory that this process reads,
    // so the value lands in the temporary home.
    options.environment = {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", (home / "config").string()}};
    const auto set = testsupport::runProcess(
        {"/usr/bin/gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"}, options);
    ASSERT_EQ(set.exitCode, 0) << set.err;
    auto reduceMotion = makeReduceMotion();
    EXPECT_TRUE(reduceMotion->enabled().current());
}

TEST(ReduceMotion, DefaultsToOffWithTheDesktopSetting) {
    testsupport::TempDir home;
    testsupport::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testsupport::ScopedEnv variable("ZADADIZU_REDUCE_MOTION", "1");  // only read without the schema
    // Nothing was written under this home, so the schema's default applies: animations on, hence
    // false here despite the variable's 1.
    EXPECT_FALSE(makeReduceMotion()->enabled().current());
}
