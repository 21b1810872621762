/*
 * Checks that a manual clock adds the advance to its start: 10 + 2.5 = 12.5.
 */
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(Date{} + std::chrono::seconds(10));
    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(secondsSinceEpoch(clock.now()), 12.5);
}
