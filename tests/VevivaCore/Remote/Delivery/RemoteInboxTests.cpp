// The owner's messages: receipts at once, handled in order, a hanging one freeing the line.
#include "VevivaCore/Remote/Delivery/RemoteInbox.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace deliverytest;
namespace fs = std::filesystem;

TEST(RemoteInbox, ReceiptsAtOnceMessagesInOrderAndAHangingOneFreesTheLineAfter300s) {
    Phone p;
    p.groups = true;
    p.defaults->set("remote.groups.on", true);
    p.defaults->set("remote.groups", nlohmann::json{{"s1", {"cid-1", "chat-1", "群"}}});
    auto& m = p.bound();
    std::vector<RemoteInbox::Message> handled;
    std::vector<std::function<void()>> finish;
    RemoteInbox inbox(m, p.ops().delivery(), p.queue,
                      {.process = [&](const RemoteInbox::Message& message, std::function<void()> done) {
                          handled.push_back(message);
                          finish.push_back(std::move(done));
                      }});
    p.events();
    auto message = [](const std::string& text, bool direct, const std::string& conversation) {
        Mate::Incoming in;
        in.senderID = "owner";
        in.text = text;
        in.isDirect = direct;
        in.conversationID = conversation;
        return in;
    };
    inbox.handle(message("one", false, "cid-1"));
    p.later(10);
    inbox.handle(message("/list", false, "other"));
    p.queue->drain();
    EXPECT_EQ(p.events(),
              (std::vector<std::string>{"2 receipt one", "2 receipt /list"}));  // the first was made and replaced at start
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].room, "s1");
    EXPECT_TRUE(handled[0].idle);  // the first message since start

    // The first one's mark comes off only after it was handled, through the outbox.
    int unmarked = 0;
    p.channel().receipts[0]([&] { ++unmarked; });
    EXPECT_EQ(unmarked, 0);
    finish[0]();
    p.queue->drain();
    EXPECT_EQ(unmarked, 1);
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[1].room, std::nullopt);  // a group that is no task group of ours
    EXPECT_FALSE(handled[1].idle);
    EXPECT_TRUE(handled[1].command && std::holds_alternative<RemoteCommand::List>(handled[1].command->value));

    // The second never finishes: the third waits 300 s from the second's start, then goes.
    inbox.handle(message("three", true, "c1"));
    p.later(299);
    EXPECT_EQ(handled.size(), 2u);
    p.later(1);
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_FALSE(handled[2].idle);
    finish[1]();  // late: changes nothing
    finish[2]();
    p.queue->drain();
    EXPECT_EQ(inbox.pending(), 0u);
    // Silent for exactly 1800 s since "three": not idle; one second more: idle.
    p.later(1500);
    inbox.handle(message("four", true, "c1"));
    ASSERT_EQ(handled.size(), 4u);
    EXPECT_FALSE(handled[3].idle);
    finish[3]();
    p.queue->drain();
    p.later(1801);
    inbox.handle(message("five", true, "c1"));
    ASSERT_EQ(handled.size(), 5u);
    EXPECT_TRUE(handled[4].idle);
}
