// Read receipts marking sessions read, on a scripted channel with a manual clock: watches asked
// on their schedule, one check at a time, and only what the owner saw marked read.
#include "VevivaCore/Remote/Delivery/ReadWatches.h"

#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using deliverytest::Bot;
using deliverytest::task;

TEST(ReadWatches, WatchesAreAskedOnTheirScheduleOneCheckAtATime) {
    Bot b;
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    b.monitor->unread = {s.id()};
    const Date sent = b.clock->now();
    b.ops().reads().delivered(s, RemoteSent{"m1", std::nullopt}, sent);
    struct Step {
        double at;  // seconds after the message was sent
        bool eager;
        bool asked;
    };
    // Young: every 30 s; from 60 s every 120 s; from 660 s every 600 s; eager every 15 s.
    const std::vector<Step> steps = {{10, false, false},   {30, false, true},   {45, true, true},    {150, false, false},
                                     {180, false, true},   {280, false, false}, {300, false, true},  {1200, false, true},
                                     {1700, false, false}, {1800, false, true}, {1810, true, false}, {1815, true, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        b.clock->set(sent + std::chrono::duration_cast<Date::duration>(Seconds(step.at)));
        b.ops().checkReads(*b.monitor, b.clock->now(), step.eager);
        const auto events = b.events();
        EXPECT_EQ(events, step.asked ? std::vector<std::string>{"read m1 by owner"} : std::vector<std::string>{});
        if (step.asked) {
            // While a check runs, calls only prune.
            b.clock->advance(100);
            b.ops().checkReads(*b.monitor, b.clock->now(), true);
            EXPECT_TRUE(b.events().empty());
        }
        for (auto& answer : std::exchange(b.channel().reads, {})) answer(false);
    }
    EXPECT_TRUE(b.monitor->markedRead.empty());
    EXPECT_EQ(b.ops().reads().watches().size(), 1u);

    // Read on the desktop: dropped without a question; a day-old watch too.
    b.monitor->unread.clear();
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    EXPECT_TRUE(b.ops().reads().watches().empty());
    b.monitor->unread = {s.id()};
    b.ops().reads().delivered(s, RemoteSent{"m2", std::nullopt}, b.clock->now());
    b.later(86000);
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    EXPECT_TRUE(b.ops().reads().watches().empty());
    EXPECT_TRUE(b.events().empty());
}

TEST(ReadWatches, OnlyASessionThatDidNotMoveOnIsMarkedReadAndFailuresWait) {
    deliverytest::CapturedLog log;
    Bot b;
    auto quiet = task("quiet", "a");
    auto busy = task("busy", "b");
    const Date sent = b.clock->now();
    quiet.lastActivityAt = sent;
    busy.lastActivityAt = sent + std::chrono::seconds(5);
    b.monitor->list = {quiet, busy};
    b.monitor->unread = {quiet.id(), busy.id()};
    b.ops().reads().delivered(quiet, RemoteSent{"mq", std::nullopt}, sent);
    b.ops().reads().delivered(busy, RemoteSent{"mb", std::nullopt}, sent);

    b.later(15);
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    ASSERT_EQ(b.channel().reads.size(), 1u);        // one question at a time
    std::exchange(b.channel().reads, {})[0](true);  // the busy one's
    ASSERT_EQ(b.channel().reads.size(), 1u);
    std::exchange(b.channel().reads, {})[0](Mate::Failure{"查不到"});
    EXPECT_FALSE(b.ops().reads().checking());
    EXPECT_TRUE(log.has("read check: 查不到"));
    EXPECT_TRUE(b.monitor->markedRead.empty());  // the busy one moved on since
    EXPECT_EQ(b.ops().reads().watches().size(), 1u);

    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    EXPECT_TRUE(b.channel().reads.empty());  // the failed one waits for its next interval
    b.later(15);
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    ASSERT_EQ(b.channel().reads.size(), 1u);
    std::exchange(b.channel().reads, {})[0](true);
    EXPECT_EQ(b.monitor->markedRead, std::vector<std::string>{quiet.id()});
    EXPECT_TRUE(log.has("read on the phone"));
}

TEST(ReadWatches, AReplacedChannelDoesNotStopTheChecks) {
    Bot b;
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    b.monitor->unread = {s.id()};
    b.ops().reads().delivered(s, RemoteSent{"m1", std::nullopt}, b.clock->now());
    b.later(15);
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    EXPECT_TRUE(b.ops().reads().checking());
    b.model->settings().setClientID("ding2");  // the question is never answered by the old channel
    b.later(2);
    EXPECT_FALSE(b.ops().reads().checking());
    b.later(15);
    b.ops().checkReads(*b.monitor, b.clock->now(), true);
    EXPECT_TRUE(b.ops().reads().checking());
}
