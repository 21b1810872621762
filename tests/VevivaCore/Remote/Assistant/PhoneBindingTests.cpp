// Binding the owner's phone: the code in its forms, the welcome, who may bind, lapsed and
// wrong codes, and what strangers hear.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneFixture.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace phonetest;
namespace fs = std::filesystem;

TEST(PhoneBinding, TheCodeBareAfterBindOrAfterTheChineseWordWithFullWidthDigits) {
    for (const std::string form : {"bare", "/bind", "绑定："}) {
        SCOPED_TRACE(form);
        Phone p;
        auto& m = p.make();
        const std::string code = m.bindCode().current();
        p.later(5);
        p.events();
        p.from("u1", form == "bare" ? code : form == "/bind" ? "/bind " + code : "绑定：" + fullWidth(code));
        EXPECT_EQ(m.ownerID(), "u1");
        EXPECT_EQ(m.ownerName().current(), "路人u1");
        EXPECT_EQ(p.defaults->stringValue("remote.ownerID"), "u1");
        EXPECT_EQ(m.bindCodeAt().current(), p.clock->now());  // a fresh code: this one worked once
        EXPECT_EQ(p.monitor->remoteEnabled.back(), true);
        EXPECT_EQ(p.notices, std::vector<std::string>{"钉钉已绑定：路人u1"});
        EXPECT_EQ(p.sent(), std::vector<std::string>{"u1 bound [Zadadizu] no session\n\n" + lobbyWelcome});
    }
}

TEST(PhoneBinding, TheWelcomeInGroupModeNamesTheMention) {
    for (const std::string mention : {"", "@我 "}) {
        Phone p;
        p.groups = true;
        p.mention = mention;
        p.defaults->set("remote.groups.on", true);
        auto& m = p.make();
        p.events();
        p.from("u1", m.bindCode().current());
        const std::string how = mention.empty() ? "在群里直接说话" : "在群里 @我 说话";
        EXPECT_EQ(p.sent(), std::vector<std::string>{
                                "u1 bound [Zadadizu] 助理\n\n✓ 已绑定\n\n- 每个任务有自己的群，审批、回复都在群里，" + how +
                                "就是发给任务\n- 这里是总控台：直接说话交给助理，`/list` 看全部任务\n- `/help` 看命令\n\n"
                                "[/list](zv:%2Flist)\u3000[/help](zv:%2Fhelp)"});
    }
}

TEST(PhoneBinding, OnlyAOneToOneChatBindsAndNobodyBindsOverTheOwner) {
    Phone p;
    auto& m = p.make();
    const std::string code = m.bindCode().current();
    p.events();
    // In a group: nothing, not even an answer.
    p.from("u1", code, false);
    p.from("u1", "/bind " + code, false);
    p.from("u1", "hello", false);
    EXPECT_EQ(m.ownerID(), "");
    EXPECT_TRUE(p.events().empty());

    p.from("u1", code);
    p.sent();
    const std::string next = m.bindCode().current();
    // The old code again: from the owner an ordinary message, from anybody else nothing.
    p.from("u2", code);
    p.from("u2", "/bind " + next);
    p.from("u2", next);
    EXPECT_EQ(m.ownerID(), "u1");
    EXPECT_TRUE(p.events().empty());  // no reply, no platform call
    p.from("u1", code);
    const auto handled = p.events();  // the receipt, then the router's answer to an ordinary text
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled[0], "2 receipt " + code);
    EXPECT_EQ(m.ownerID(), "u1");
    p.from("u1", "/bind 1234");
    EXPECT_EQ(p.sent(),
              std::vector<std::string>{"u1 bound [Zadadizu] no session\n\nalready bound · unbind on the 电脑 to switch"});
}

TEST(PhoneBinding, ALapsedCodeAndFiveWrongCodesCloseTheDoorUntilANewCode) {
    LogLines log;
    Phone p;
    auto& m = p.make();
    p.events();
    p.later(601);
    p.from("u1", "/bind " + m.bindCode().current());
    EXPECT_EQ(m.ownerID(), "");
    EXPECT_EQ(p.sent(), std::vector<std::string>{"u1 " + wrong});

    m.newBindCode();
    p.from("u1", "/bind 1a2");
    EXPECT_TRUE(log.has("bind refused: 3 characters, not all digits"));
    for (const std::string sender : {"u1", "u2", "u3", "u4"}) p.from(sender, "/bind 99999");
    EXPECT_TRUE(log.has("bind refused: 5 characters"));
    EXPECT_TRUE(m.bindClosed().current());
    p.from("u5", "/bind " + m.bindCode().current());
    EXPECT_EQ(m.ownerID(), "");
    // Each sender heard about it once today (u1 already had its answer).
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"u2 " + wrong, "u3 " + wrong, "u4 " + wrong, "u5 " + wrong}));

    m.newBindCode();  // "换一个" on the desktop
    p.from("u5", m.bindCode().current());
    EXPECT_EQ(m.ownerID(), "u5");
}

// Whatever a stranger writes that could be the code is a guess at it, whichever form and
// chat: four digits alone, after "/bind" or "绑定", full-width or after a mention, in the
// one-to-one chat, the lobby or a task group, the right code said in a group too. Five
// wrong guesses from anyone close binding, the count kept with the code across a restart;
// after that the right code binds nobody until the desktop draws a new one. Only one-to-one
// chats hear back, each sender once.
TEST(PhoneBinding, EveryPossibleCodeIsAGuessAndTheFifthWrongOneClosesBindingAcrossARestart) {
    Phone p;
    p.defaults->set("remote.groups", nlohmann::json{{"s1", {"cid-task", "chat-task", "任务群"}}});
    auto& first = p.make();
    const std::string code = first.bindCode().current();
    auto other = [&](int step) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", (std::stoi(code) + step) % 10000);
        return std::string(text);
    };
    p.events();

    // Texts that cannot be a code cost nothing.
    for (const std::string text : {"hello", "12345", "my code is 1234", "/list", "/bind", "12 34"})
        p.from("u0", text, false, "lobby");
    EXPECT_EQ(first.bindGuesses(), 0);

    struct Guess {
        std::string sender;
        std::string text;
        bool direct;
        std::string conversation;
    };
    const std::vector<Guess> beforeRestart = {
        {"u1", other(1), true, "c-u1"},                  // plain digits, one-to-one
        {"u2", "/bind " + other(2), false, "lobby"},     // the lobby
        {"u3", fullWidth(other(3)), false, "cid-task"},  // full-width, a task group
        {"u2", code, false, "lobby"},                    // the right code, in a group
    };
    for (const auto& guess : beforeRestart) p.from(guess.sender, guess.text, guess.direct, guess.conversation);
    EXPECT_EQ(first.bindGuesses(), 4);
    EXPECT_FALSE(first.bindClosed().current());
    EXPECT_EQ(first.ownerID(), "");
    EXPECT_EQ(p.sent(), std::vector<std::string>{"u1 " + wrong});

    // A restart keeps the code and its guesses; the fifth closes binding.
    auto& second = p.make();
    EXPECT_EQ(second.bindCode().current(), code);
    EXPECT_EQ(second.bindGuesses(), 4);
    p.events();
    p.from("u4", "@Zadadizu " + other(4), false, "lobby");
    EXPECT_TRUE(second.bindClosed().current());
    p.from("u5", "绑定 " + code);
    p.from("u5", code);  // one answer a day
    p.from("u6", "/bind " + code);
    EXPECT_EQ(second.ownerID(), "");
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"u5 " + wrong, "u6 " + wrong}));

    // Still closed after another restart, even with the flag taken out of the defaults.
    p.defaults->remove("remote.bindClosed");
    auto& third = p.make();
    EXPECT_TRUE(third.bindClosed().current());
    p.from("u7", third.bindCode().current());
    EXPECT_EQ(third.ownerID(), "");

    third.newBindCode();  // "换一个" on the desktop
    EXPECT_EQ(third.bindGuesses(), 0);
    EXPECT_FALSE(p.defaults->value("remote.bindGuesses"));
    p.from("u7", third.bindCode().current());
    EXPECT_EQ(third.ownerID(), "u7");
}

TEST(PhoneBinding, StrangersHearTheHintOnceADayAndNothingWhenUnconfigured) {
    Phone p;
    auto& m = p.make();
    p.events();
    p.from("u1", "hi");
    p.from("u1", "hi again");
    p.from("u2", "hi");
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"u1 " + hint, "u2 " + hint}));
    p.later(86400);
    p.from("u1", "hi");
    EXPECT_EQ(p.sent(), std::vector<std::string>{"u1 " + hint});

    m.settings().setSecret("");
    p.from("u3", "hi");
    p.from("u3", "/bind 0000");
    EXPECT_TRUE(p.sent().empty());
}
