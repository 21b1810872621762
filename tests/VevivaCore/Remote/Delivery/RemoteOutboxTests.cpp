// The bot's way out: jobs in order, a failure shown and cleared, a stuck job given up.
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace deliverytest;

TEST(RemoteOutbox, JobsRunInOrderAFailureIsShownAndClearedAndAStuckJobIsGivenUp) {
    Phone p;
    auto& m = p.bound();
    std::vector<std::optional<std::string>> errors;
    auto watch = m.lastError().changes([&](const std::optional<std::string>& error) { errors.push_back(error); });
    p.channel().failTitlesWith = "two";
    p.events();
    auto& delivery = p.ops().delivery();
    delivery.say("one", "1");
    delivery.say("two", "2");
    delivery.say("three", "3");
    p.queue->drain();
    EXPECT_EQ(p.sent().size(), 3u);
    EXPECT_EQ(errors, (std::vector<std::optional<std::string>>{"发送失败", std::nullopt}));

    p.channel().holdSends = true;
    delivery.say("four", "4");
    delivery.say("five", "5");
    p.queue->drain();
    EXPECT_EQ(p.sent().size(), 1u);
    p.later(149);
    EXPECT_TRUE(p.sent().empty());
    p.later(1);
    EXPECT_EQ(p.sent().size(), 1u);  // five goes after four was given up
    EXPECT_EQ(m.lastError().current(), "发送超时");
    p.channel().heldSends[0](Mate::Failure{"late"});  // four's late answer changes nothing
    EXPECT_EQ(m.lastError().current(), "发送超时");
    p.channel().heldSends[1](std::optional<RemoteSent>());
    EXPECT_EQ(m.lastError().current(), std::nullopt);

    // A restart while a send is out: that one failed, the next goes through the new channel at once.
    delivery.say("six", "6");
    delivery.say("seven", "7");
    p.queue->drain();
    EXPECT_EQ(p.sent().size(), 1u);
    m.restart();
    EXPECT_EQ(m.lastError().current(), "发送中断：连接已重启");
    EXPECT_EQ(p.sent(), std::vector<std::string>{"owner seven [Zadadizu] no session\n\n7"});
}
