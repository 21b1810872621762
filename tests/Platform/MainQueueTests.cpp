// The main queue: the manual queue's order and its timed work.
#include "Platform/MainQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace veviva;

// Joining the worker first fixes the order: 1 is queued before 2. The nested post happens while 1
// runs, when 2 is already waiting, so 3 comes last, and the same drain still runs and counts it.
TEST(MainQueue, ManualQueueRunsInOrderIncludingNestedPosts) {
    ManualMainQueue queue;
    std::vector<int> order;
    std::thread worker([&] {
        queue.post([&] {
            order.push_back(1);
            queue.post([&] { order.push_back(3); });
        });
    });
    worker.join();
    queue.post([&] { order.push_back(2); });
    EXPECT_EQ(queue.drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// MARK: - Timed work on the manual queue

TEST(ManualMainQueueTimers, TimedWorkRunsInDueOrderAtItsOwnTime) {
    ManualMainQueue queue;
    const Date start = queue.clock()->now();
    std::vector<std::pair<std::string, double>> ran;
    auto at = [&](std::string name) {
        // The name is captured by value because the returned closure outlives the call to at; the
        // queue, the start and the list outlive the closure.
        return [&, name] { ran.push_back({name, secondsBetween(start, queue.clock()->now())}); };
    };
    queue.postAfter(2.0, at("two"));
    queue.postAfter(0.5, at("half"));
    queue.postAfter(2.0, at("two again"));  // same due time: posting order
    queue.post(at("now"));
    // A wait of zero is due at once, so drain runs it after "now" without the clock moving.
    queue.postAfter(0, at("zero"));

    EXPECT_EQ(queue.drain(), 2);  // nothing timed is due yet
    // The clock goes to 1.0 and passes only "half". The next step goes to 6.0 and passes both
    // entries due at 2.0.
    EXPECT_EQ(queue.advance(1.0), 1);
    EXPECT_EQ(queue.advance(5.0), 2);
    const std::vector<std::pair<std::string, double>> expected{
        {"now", 0}, {"zero", 0}, {"half", 0.5}, {"two", 2.0}, {"two again", 2.0}};
    // Each entry noted its own due time, so the clock stops at each due moment on the way instead
    // of jumping to the end first.
    EXPECT_EQ(ran, expected);
    EXPECT_DOUBLE_EQ(secondsBetween(start, queue.clock()->now()), 6.0);
    EXPECT_EQ(queue.timedCount(), 0u);
}

TEST(ManualMainQueueTimers, WorkScheduledByDueWorkRunsWithinTheSameAdvance) {
    ManualMainQueue queue;
    int ticks = 0;
    RepeatingTimer timer;
    timer.start(queue, 3.0, [&] { ++ticks; });
    // 2.9 s is just short of the first tick at 3.0 s; the next 0.1 s reaches it.
    queue.advance(2.9);
    EXPECT_EQ(ticks, 0);
    queue.advance(0.1);
    EXPECT_EQ(ticks, 1);
    // From 3 s to 12 s the timer comes due at 6, 9 and 12, which makes 1 + 3 = 4 ticks. Each tick
    // schedules the next within the same advance.
    queue.advance(9.0);
    EXPECT_EQ(ticks, 4);
    timer.stop();
    queue.advance(30.0);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(timer.isRunning());
}

TEST(ManualMainQueueTimers, ATimerStoppedByItsOwnWorkDoesNotFireAgain) {
    ManualMainQueue queue;
    int ticks = 0;
    RepeatingTimer timer;
    timer.start(queue, 1.0, [&] {
        // Stops the timer from inside its own callback, so the tick under way must not schedule
        // another. Otherwise 10 s would give 10 ticks.
        if (++ticks == 2) timer.stop();
    });
    queue.advance(10);
    EXPECT_EQ(ticks, 2);
}

TEST(ManualMainQueueTimers, ScheduledWorkCanBeCancelledReplacedAndDestroyed) {
    ManualMainQueue queue;
    std::vector<int> ran;
    ScheduledWork work;
    work.schedule(queue, 1.0, [&] { ran.push_back(1); });
    EXPECT_TRUE(work.isScheduled());
    work.schedule(queue, 2.0, [&] { ran.push_back(2); });  // replaces the first
    queue.advance(3);
    EXPECT_EQ(ran, std::vector<int>{2});
    EXPECT_FALSE(work.isScheduled());

    work.schedule(queue, 1.0, [&] { ran.push_back(3); });
    work.cancel();
    {
        // Leaving the scope destroys the object with its work pending, which must cancel it just
        // as cancel does above.
        ScheduledWork scoped;
        scoped.schedule(queue, 1.0, [&] { ran.push_back(4); });
    }
    queue.advance(3);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(ManualMainQueueTimers, HugeAndNegativeWaitsNeitherOverflowNorRunEarly) {
    ManualMainQueue queue;
    int ran = 0;
    queue.postAfter(std::numeric_limits<double>::infinity(), [&] { ++ran; });
    queue.postAfter(1e300, [&] { ++ran; });
    queue.postAfter(-5, [&] { ++ran; });
    queue.postAfter(std::numeric_limits<double>::quiet_NaN(), [&] { ++ran; });
    // The negative and the NaN wait run within the hour; the infinite one and 1e300 stay pending
    // and are the two still counted below.
    EXPECT_EQ(queue.advance(3600), 2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(queue.timedCount(), 2u);
}

TEST(ManualMainQueueTimers, PostingFromAnotherThreadIsSafe) {
    ManualMainQueue queue;
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads post 100 rounds of two entries each, 800 in all. The plain int is
            // enough because the work runs only in advance, on this thread, after the joins.
            for (int i = 0; i < 100; ++i) {
                queue.post([&] { ++ran; });
                queue.postAfter(0.5, [&] { ++ran; });
            }
        });
    for (auto& thread : threads) thread.join();
    queue.advance(1);
    EXPECT_EQ(ran, 800);
}

// MARK: - Published values
