// A wait the environment may lengthen, never shorten.
#include "VevivaCore/Support/WaitLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char* variable = "ZADADIZU_TEST_WAIT_LIMIT";

TEST(WaitLimits, TheEnvironmentOnlyEverLengthensTheWait) {
    struct Case {
        std::optional<std::string> value;
        double expected;
    };
    // The default is 2.5, and a value counts only when it is finite and larger. "90 s" gives 90
    // from its leading number, while "1" and "-5" leave the default.
    const Case cases[] = {
        {std::nullopt, 2.5}, {"60", 60}, {"2.6", 2.6}, {"1", 2.5},   {"-5", 2.5},
        {"", 2.5},           {"x", 2.5}, {"inf", 2.5}, {"nan", 2.5}, {"90 s", 90},
    };
    for (const auto& c : cases) {
        // The last argument makes setenv overwrite, without which each case would still see the
        // value set by the one before.
        if (c.value) setenv(variable, c.value->c_str(), 1);
        else unsetenv(variable);
        EXPECT_DOUBLE_EQ(veviva::limits::lengthenedBy(variable, 2.5), c.expected) << c.value.value_or("(unset)");
    }
    // The environment belongs to the whole process, so the variable must not outlive this test.
    unsetenv(variable);
}

}  // namespace
