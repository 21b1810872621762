// The channel's life: a replaced channel's late message, and the computer kept awake while tasks run.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneFixture.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace phonetest;
namespace fs = std::filesystem;

// Both tests drive a bound phone by a manual clock and queue, then check what is recorded:
// channels made, events sent, holds on the computer's sleep and log lines.
TEST(PhoneChannel, ALateMessageOfAReplacedChannelReachesNobody) {
    Phone p;
    auto& m = p.bound();
    // Taken before the settings change, since afterwards the fixture's channel is a newer one.
    auto old = p.channel().host();
    m.settings().setClientID("ding2");
    m.settings().setClientID("ding3");
    m.settings().setClientID("ding4");
    // Three quick changes make one channel, a full second later: still 2 at 0.9 s, 3 at 1.0 s.
    p.later(0.9);
    EXPECT_EQ(p.log->made, 2);  // the one made with the model, the one its start made
    p.later(0.1);
    EXPECT_EQ(p.log->made, 3);
    // Empties the record, so the check below sees only what the late message causes.
    p.events();
    Mate::Incoming late;
    late.senderID = "owner";
    late.text = "/list";
    late.isDirect = true;
    old->handle(late);
    old->channelStatus(RemoteStatus::failed("old"));
    p.queue->drain();
    EXPECT_TRUE(p.events().empty());
    EXPECT_EQ(m.status().current(), RemoteStatus::off());
}

TEST(PhoneChannel, OneHoldWhileTasksRunReleasedWhenTheyStopOrTheBotGoesOff) {
    LogLines log;
    Phone p;
    auto& m = p.bound();
    auto& ops = p.ops();
    ops.holdAwake(true);
    ops.holdAwake(true);
    EXPECT_EQ(p.awake->taken, 1);
    EXPECT_EQ(p.awake->held(), 1);
    EXPECT_EQ(p.awake->lastReason, "Zadadizu 手机远程：任务进行中");
    ops.holdAwake(false);
    ops.holdAwake(false);
    EXPECT_EQ(p.awake->held(), 0);
    // No release follows this hold; turning the bot off must drop it.
    ops.holdAwake(true);
    m.settings().setEnabled(false);
    p.later(1);
    EXPECT_EQ(p.awake->held(), 0);

    p.awake->available = false;
    ops.holdAwake(true);
    // A second failed try must not log again.
    ops.holdAwake(true);
    EXPECT_FALSE(m.awake);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "keep-awake: unavailable on this system"), 1);
}
