/*
 * Checks which values of the environment setting for reduced motion count as on, with null
 * standing for an unset variable.
 */
#include "Platform/Desktop/SystemServices.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veviva;
using namespace veviva::desktop;

TEST(DesktopServices, ReduceMotionEnvironmentValues) {
    struct Case {
        const char* value;
        bool on;
    };
    // Unset, empty, "0", "false" and "no" are off; "1", "true", "YES" and "On" are on, so capitals
    // make no difference.
    for (const Case& c : std::vector<Case>{{nullptr, false},
                                           {"", false},
                                           {"0", false},
                                           {"false", false},
                                           {"no", false},
                                           {"1", true},
                                           {"true", true},
                                           {"YES", true},
                                           {"On", true}})
        EXPECT_EQ(EnvironmentReduceMotion::parse(c.value), c.on) << (c.value ? c.value : "(unset)");
}
