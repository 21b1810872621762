// Dates from outside, checked before they become a Date.
#include "Platform/Date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using namespace veviva;

TEST(Dates, CheckedConversionRefusesWhatADateCannotHold) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(checkedDate(1.5), Date(nanoseconds(1'500'000'000)));
    EXPECT_EQ(checkedDate(-1.5), Date(nanoseconds(-1'500'000'000)));
    // A Date counts nanoseconds in 64 bits, which end at 9223372036.854775807 s: the whole second
    // fits, and .9 is beyond it.
    EXPECT_EQ(checkedDate(9223372036.0), Date(nanoseconds(9'223'372'036'000'000'000LL)));
    for (double beyond : {9223372036.9, -9223372037.0, 1e300, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(checkedDate(beyond), std::nullopt) << beyond;

    EXPECT_EQ(checkedDate(9223372036, 854775807), Date::max());
    // The nanoseconds add to the seconds even when these are negative: -9223372037 + 0.145224192 =
    // -9223372036.854775808, the lowest value. One nanosecond less is refused.
    EXPECT_EQ(checkedDate(-9223372037, 145224192), Date::min());
    EXPECT_EQ(checkedDate(9223372036, 854775808), std::nullopt);
    EXPECT_EQ(checkedDate(-9223372037, 145224191), std::nullopt);
    EXPECT_EQ(checkedDate(std::numeric_limits<std::int64_t>::max(), 0), std::nullopt);
    // Negative nanoseconds count back: 10 - 0.5 = 9.5 s.
    EXPECT_EQ(checkedDate(10, -500'000'000), Date(nanoseconds(9'500'000'000)));
}
