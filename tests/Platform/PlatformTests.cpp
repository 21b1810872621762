/*
 * Checks JSON limits, conversion of seconds to dates, the manual queue's order and the manual
 * clock. Dates count nanoseconds in 64 bits, so the conversion returns nothing where the value
 * would not fit. The queue and the clock move only when a test tells them to, which keeps the
 * results exact.
 */
#include "Platform/Clock.h"
#include "Platform/JsonText.h"
#include "Platform/MainQueue.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;

TEST(JsonText, NestingNulsAndNumbers) {
    EXPECT_FALSE(jsontext::nestsDeeperThan(std::string(1000, '[') + std::string(1000, ']')));
    // One level past the default limit of 1000; parse accepts the same depth below when given 1001
    // as its limit.
    EXPECT_TRUE(jsontext::nestsDeeperThan(std::string(1001, '[') + std::string(1001, ']')));
    EXPECT_FALSE(jsontext::nestsDeeperThan("[\"" + std::string(5000, '{') + "\\\"\"]"));  // inside a string
    EXPECT_EQ(jsontext::parse("[1, {\"a\": null}]"), nlohmann::json::parse("[1, {\"a\": null}]"));
    EXPECT_FALSE(jsontext::parse(std::string("[1]") + '\0'));
    EXPECT_FALSE(jsontext::parse("[1,]"));
    EXPECT_TRUE(jsontext::parse(std::string(1001, '[') + std::string(1001, ']'), 1001));
    EXPECT_TRUE(jsontext::numbersSurviveRewriting("[1, -2, 18446744073709551615, -9223372036854775808, 1.5, 1e300, 0.1]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[18446744073709551616]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[-9223372036854775809]"));
    EXPECT_FALSE(jsontext::parse("{\"a\": -1e400}"));  // beyond a double: no valid number at all
}

TEST(Dates, CheckedConversionRefusesWhatADateCannotHold) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(checkedDate(1.5), Date(nanoseconds(1'500'000'000)));
    EXPECT_EQ(checkedDate(-1.5), Date(nanoseconds(-1'500'000'000)));
    // The range ends at 9223372036.854775807 s, so this whole second fits while 9223372036.9 in
    // the list below does not.
    EXPECT_EQ(checkedDate(9223372036.0), Date(nanoseconds(9'223'372'036'000'000'000LL)));
    for (double beyond : {9223372036.9, -9223372037.0, 1e300, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(checkedDate(beyond), std::nullopt) << beyond;

    // Seconds and nanoseconds given apart reach the last nanosecond exactly, which a double could
    // not express.
    EXPECT_EQ(checkedDate(9223372036, 854775807), Date::max());
    // -9223372037 s alone is below the range; adding 145224192 ns brings it to exactly the
    // minimum. The parts must therefore be judged together.
    EXPECT_EQ(checkedDate(-9223372037, 145224192), Date::min());
    EXPECT_EQ(checkedDate(9223372036, 854775808), std::nullopt);
    EXPECT_EQ(checkedDate(-9223372037, 145224191), std::nullopt);
    EXPECT_EQ(checkedDate(std::numeric_limits<std::int64_t>::max(), 0), std::nullopt);
    // A negative nanosecond part is subtracted: 10 s less 0.5 s is 9.5 s.
    EXPECT_EQ(checkedDate(10, -500'000'000), Date(nanoseconds(9'500'000'000)));
}

TEST(MainQueue, ManualQueueRunsInOrderIncludingNestedPosts) {
    ManualMainQueue queue;
    std::vector<int> order;
    std::thread worker([&] {
        queue.post([&] {
            order.push_back(1);
            // Posted while 1 runs and 2 already waits, so it goes last, yet the same drain still
            // reaches it.
            queue.post([&] { order.push_back(3); });
        });
    });
    worker.join();
    queue.post([&] { order.push_back(2); });
    EXPECT_EQ(queue.drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(Date{} + std::chrono::seconds(10));
    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(secondsSinceEpoch(clock.now()), 12.5);
}
