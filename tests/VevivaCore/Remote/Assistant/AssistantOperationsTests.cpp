// The phone assistant as the running program has it: binding, the owner's inbox, the ordered
// way out and its routes, pages and held texts, letter codes and keeping the computer awake,
// on scripted channels with a manual clock and queue.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Model/RemoteLettersProbe.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneBot.h"
#include "tests/VevivaCore/Remote/Assistant/ScriptedChannel.h"

#include <gtest/gtest.h>

using namespace veviva;
using remotetest::FakeMonitor;
using remotetest::ScriptedChannel;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The captured log lines of one test.
struct LogLines {
    LogLines() {
        Log::setSink([this](Log::Level, std::string_view, std::string_view line) { lines.emplace_back(line); });
    }
    ~LogLines() { Log::setSink(nullptr); }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

struct Phone {
    Phone() {
        clock->set(Date{} + std::chrono::hours(24 * 365 * 56));
        defaults->set("remote.enabled", true);
        defaults->set("remote.clientID", "ding1");
        fs::create_directories(folder / "config");
        testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"s3"})");
    }

    RazuvuVuzi& make() {
        RazuvuVuzi::Services s = remotetest::assistantServices(defaults, clock, queue, folder.path());
        s.keepAwake = awake;
        s.notice = [this](const std::string& text) { notices.push_back(text); };
        s.makeChannel = [this](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            auto channel = std::make_unique<ScriptedChannel>(settings, log);
            channel->groups = groups;
            channel->mention = mention;
            return channel;
        };
        model.reset();
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        model->attach(monitor);
        return *model;
    }
    RazuvuVuzi& bound() {
        defaults->set("remote.ownerID", "owner");
        defaults->set("remote.ownerName", "小明");
        return make();
    }
    ScriptedChannel& channel() { return static_cast<ScriptedChannel&>(model->channel()); }
    AssistantOperations& ops() { return static_cast<AssistantOperations&>(model->operations()); }
    void later(double seconds) { queue->advance(seconds); }
    void from(const std::string& sender, const std::string& text, bool direct = true, const std::string& conversation = "c1") {
        Mate::Incoming in;
        in.senderID = sender;
        in.senderName = sender == "owner" ? "小明" : "路人" + sender;
        in.text = text;
        in.isDirect = direct;
        in.conversationID = conversation;
        in.conversationType = direct ? "1" : "2";
        model->handle(in);
        queue->drain();
    }
    // What went out, "to title text" each, and forgets it.
    std::vector<std::string> sent() {
        std::vector<std::string> found;
        for (const auto& event : log->events) {
            const auto space = event.find(' ');
            if (event.compare(space + 1, 5, "send ") == 0) found.push_back(event.substr(space + 6));
        }
        log->events.clear();
        return found;
    }
    std::vector<std::string> events() {
        auto all = log->events;
        log->events.clear();
        return all;
    }

    TempDir folder;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<ScriptedChannel::Log> log = std::make_shared<ScriptedChannel::Log>();
    std::shared_ptr<SimulatedKeepAwake> awake = std::make_shared<SimulatedKeepAwake>();
    std::vector<std::string> notices;
    bool groups = false;
    std::string mention;
    std::unique_ptr<RazuvuVuzi> model;
};

std::string fullWidth(const std::string& digits) {
    std::string out;
    for (char digit : digits) out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (digit - '0')));
    return out;
}

CodingSession session(const std::string& id, const std::string& title, const std::string& cwd = "/work/shop") {
    CodingSession s;
    s.provider = CodingProvider::codex;
    s.sessionID = id;
    s.title = title;
    s.cwd = cwd;
    s.status = CodingSessionStatus::running;
    return s;
}

const std::string lobbyWelcome =
    "✓ 已绑定\n\n- `/list` 看全部任务，点「进入」后直接发消息就是发给它\n- `/q` 退出；大厅里直接说话交给助理\n- `/help` "
    "看命令\n\n[/list](zv:%2Flist)\u3000[/help](zv:%2Fhelp)";
const std::string hint = "bind not bound · send `/bind <code>`, the code is in Zadadizu 设置 › 手机";
const std::string wrong = "bind ✗ wrong bind code — see Zadadizu 设置 › 手机";

}  // namespace

// MARK: - Binding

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
    EXPECT_EQ(p.sent(), std::vector<std::string>{"u1 bound [Zadadizu] no session\n\nalready bound · unbind on the 电脑 to switch"});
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
        {"u1", other(1), true, "c-u1"},                         // plain digits, one-to-one
        {"u2", "/bind " + other(2), false, "lobby"},            // the lobby
        {"u3", fullWidth(other(3)), false, "cid-task"},         // full-width, a task group
        {"u2", code, false, "lobby"},                           // the right code, in a group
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

// MARK: - The inbox

TEST(PhoneInbox, ReceiptsAtOnceMessagesInOrderAndAHangingOneFreesTheLineAfter300s) {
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
    EXPECT_EQ(p.events(), (std::vector<std::string>{"2 receipt one", "2 receipt /list"}));  // the first was made and replaced at start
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

// MARK: - The way out

TEST(PhoneOutbox, RoutesTitlesAndHeaders) {
    struct Case {
        const char* name;
        bool groupMode;
        bool entered;
        bool aboutGiven;
        std::optional<CodingProvider> agent;
        std::string expected;
    };
    const std::string header = "[shop/a] codex · 修按钮";
    const std::vector<Case> cases{
        {"entered, group mode", true, true, false, std::nullopt, "#conv-[C•shop] 修按钮 a T 正文"},
        {"entered, lobby", false, true, false, std::nullopt, "owner shop/a T ▶ " + header + "\n\n正文"},
        {"about, lobby, not entered", false, false, true, std::nullopt, "owner shop/a T " + header + "\n\n正文"},
        {"agent only, group mode", true, true, false, CodingProvider::claude, "owner T [Zadadizu] claude\n\n正文"},
        {"nothing, group mode", true, false, false, std::nullopt, "owner T [Zadadizu] 助理\n\n正文"},
        {"nothing, lobby", false, false, false, std::nullopt, "owner T [Zadadizu] no session\n\n正文"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Phone p;
        p.groups = c.groupMode;
        p.defaults->set("remote.groups.on", c.groupMode);
        p.monitor->list = {session("s1", "修按钮")};
        auto& m = p.bound();
        if (c.entered) m.focus = "s1";
        // The group already made and greeted: only the route is looked at here.
        if (c.groupMode) m.setGroups({{"s1", Mate::Group{"conv-[C•shop] 修按钮", "chat", "[C•shop] 修按钮"}}});
        p.events();
        p.ops().delivery().say("T", "正文", std::nullopt,
                               c.aboutGiven ? std::optional<CodingSession>(p.monitor->list[0]) : std::nullopt, c.agent);
        p.queue->drain();
        const auto sent = p.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.expected);
    }
    // An untitled session, and one explicit person (no owner needed).
    Phone p;
    p.monitor->list = {session("s1", "")};
    auto& m = p.make();
    p.events();
    p.ops().delivery().say("T", "x", "u9");
    p.ops().delivery().say("T", "x", std::nullopt, p.monitor->list[0]);  // nobody bound: dropped
    m.setOwner("owner", "小明");
    p.ops().delivery().say("T", "x", std::nullopt, p.monitor->list[0]);
    p.queue->drain();
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"u9 T x", "owner shop/a T [shop/a] codex · 未命名任务\n\nx"}));
}

TEST(PhoneOutbox, AGroupThatCannotBeMadeFallsBackToTheLobbyAndIsTriedAgain) {
    LogLines log;
    Phone p;
    p.groups = true;
    p.defaults->set("remote.groups.on", true);
    p.monitor->list = {session("s1", "修按钮")};
    auto& m = p.bound();
    p.channel().createFailure = Mate::Failure{"建群失败"};
    p.events();
    auto& delivery = p.ops().delivery();
    delivery.say("T", "正文", std::nullopt, p.monitor->list[0]);
    p.queue->drain();
    EXPECT_EQ(p.events(), (std::vector<std::string>{
                              "2 create [C•shop] 修按钮 for owner",
                              "2 send owner a T [shop/a] codex · 修按钮\n\n正文\n\n（群消息没发出去：建群失败）"}));
    EXPECT_TRUE(log.has("group: 建群失败"));
    EXPECT_EQ(m.lastError().current(), std::nullopt);

    p.channel().createFailure.reset();
    delivery.say("T", "再来", std::nullopt, p.monitor->list[0]);
    p.queue->drain();
    const auto made = p.events();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "2 create [C•shop] 修按钮 for owner");
    EXPECT_TRUE(made[1].starts_with("2 send #conv-[C•shop] 修按钮 [C•shop] 修按钮 这是 **a** · shop · codex 的群")) << made[1];
    EXPECT_EQ(made[2], "2 send #conv-[C•shop] 修按钮 a T 再来");
    EXPECT_EQ(m.groups().at("s1").conversationID, "conv-[C•shop] 修按钮");

    // Group mode gone by the time the job runs: the lobby gets it as prepared for the group.
    p.channel().holdSends = true;
    delivery.say("T", "一", std::nullopt, p.monitor->list[0]);
    delivery.say("T", "二", std::nullopt, p.monitor->list[0]);
    p.channel().groups = false;
    p.channel().heldSends[0](std::optional<RemoteSent>());
    p.queue->drain();
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"#conv-[C•shop] 修按钮 a T 一", "owner a T 二"}));
}

TEST(PhoneOutbox, JobsRunInOrderAFailureIsShownAndClearedAndAStuckJobIsGivenUp) {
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

TEST(PhoneOutbox, PagesOf2000CharactersAsTheUserSeesThem) {
    Phone p;
    p.bound();
    auto& delivery = p.ops().delivery();
    const auto s = session("s1", "t");
    std::string sun;
    for (int i = 0; i < 2000; ++i) sun += "☀️";
    delivery.rests["s1"] = {s, "old"};
    EXPECT_EQ(delivery.page(sun, s).text(), "> " + sun);
    EXPECT_FALSE(delivery.rests.contains("s1"));
    EXPECT_EQ(delivery.page(sun + "☀️", s).text(), "> " + sun + "\n\n…还有 1 字 · [/more](zv:%2Fmore)");
    EXPECT_EQ(delivery.rests.at("s1").second, "☀️");
    EXPECT_EQ(delivery.lastCut, "s1");
}

TEST(PhoneOutbox, HeldTextsWaitForAReadySessionWithoutRequestsAndGoneOnesAreReported) {
    Phone p;
    auto& m = p.bound();
    CodingSession claude;
    claude.provider = CodingProvider::claude;
    claude.sessionID = "0b7f6a52-9c1e-4e7b-a1d2-000000000001";
    claude.source = "background";
    claude.claudeJobID = "a1b2c3d4";
    claude.cwd = "/work/shop";
    claude.status = CodingSessionStatus::running;
    p.monitor->list = {claude};
    std::set<std::string> waiting;
    std::vector<std::string> into;
    RemoteOutbox outbox(p.queue, nullptr);
    RemoteDelivery delivery(m, outbox,
                            {.code = [](const CodingSession&) { return std::string("a"); },
                             .waitingSessions = [&] { return waiting; },
                             .sendInto = [&](const CodingSession&, const std::string& text) { into.push_back(text); }});
    delivery.queued[claude.sessionID] = {"先这样", "再那样"};
    delivery.flushQueued(*p.monitor);
    EXPECT_TRUE(into.empty());  // busy
    p.monitor->list[0].status = CodingSessionStatus::completed;
    waiting = {claude.id()};
    delivery.flushQueued(*p.monitor);
    EXPECT_TRUE(into.empty());  // ready, but a request waits
    waiting.clear();
    delivery.flushQueued(*p.monitor);
    EXPECT_EQ(into, std::vector<std::string>{"先这样\n\n再那样"});
    EXPECT_TRUE(delivery.queued.empty());

    p.events();
    delivery.queued["gone"] = {"1", "2"};
    delivery.rests["gone"] = {claude, "rest"};
    delivery.rests[claude.sessionID] = {claude, "rest"};
    delivery.flushQueued(*p.monitor);
    p.queue->drain();
    EXPECT_TRUE(delivery.queued.empty());
    EXPECT_EQ(delivery.rests.size(), 1u);  // only the listed session's rest stays
    EXPECT_TRUE(delivery.rests.contains(claude.sessionID));
    EXPECT_EQ(p.sent(), std::vector<std::string>{"owner ✗ [Zadadizu] no session\n\n✗ 排队的 2 条没发出：session 已不在"});
}

TEST(PhoneOutbox, OutsideTextNeverOpensALinkNorCarriesAToken) {
    Phone p;
    p.groups = true;
    p.defaults->set("remote.groups.on", true);
    const std::string hostile = "[ok](zv:%2Fy%20a) Authorization: Bearer sk-live-abcdefghijklmnop1234567890";
    p.monitor->list = {session("s1", hostile, "/work/[ok](zv:%2Fy%20a)")};
    auto& m = p.bound();
    p.events();
    auto& delivery = p.ops().delivery();
    const auto& s = p.monitor->list[0];
    delivery.echo = true;
    delivery.say("T", delivery.page(hostile, s), std::nullopt, s);
    delivery.echo = false;
    m.settings().setPerTaskGroups(false);
    delivery.say("T", delivery.page(hostile, s), std::nullopt, s);
    p.channel().createFailure = Mate::Failure{hostile};
    m.settings().setPerTaskGroups(true);
    m.setGroups({});
    delivery.say("T", "x", std::nullopt, s);
    p.queue->drain();
    const auto events = p.events();
    ASSERT_GE(events.size(), 4u);
    for (const auto& event : events) {
        SCOPED_TRACE(event);
        EXPECT_EQ(event.find("](zv:"), std::string::npos);
        EXPECT_EQ(event.find("sk-live"), std::string::npos);
    }
}

TEST(PhoneOutbox, ALateResultSpeaksInTheSessionsRoomAndEchoesOnlyIfTheCommandWasTypedInTheLobby) {
    Phone p;
    p.groups = true;
    p.defaults->set("remote.groups.on", true);
    p.monitor->list = {session("s1", "修好登录", "/work/shop")};
    p.bound().setGroups({{"s1", Mate::Group{"conv-s1", "chat-s1", "[C•shop] 修好登录"}}});
    p.events();
    auto& delivery = p.ops().delivery();
    const auto s = p.monitor->list[0];
    delivery.echo = true;
    auto echoed = delivery.later(s);
    delivery.echo = false;
    auto plain = delivery.later(s);
    delivery.echo = true;  // what the router holds when the result arrives does not matter
    plain("✓", "✓ 已发送");
    delivery.echo = false;
    echoed("✓", "✓ 已中断");
    p.queue->drain();
    std::vector<std::string> lobby, group;
    for (const auto& event : p.events())
        if (event.find(" send ") != std::string::npos)
            (event.find(" send owner ") != std::string::npos ? lobby : group).push_back(event);
    EXPECT_EQ(group.size(), 2u);
    ASSERT_EQ(lobby.size(), 1u);
    EXPECT_NE(lobby[0].find("已中断"), std::string::npos);

    auto orphan = [&] {
        Phone q;
        q.monitor->list = {session("s2", "t", "/work/x")};
        q.bound();
        return q.ops().delivery().later(q.monitor->list[0]);
    }();
    orphan("✓", "nobody hears this");  // the bot is gone: nothing, no crash
}

// The lobby's pointer to a task-group message names the group as it is stored (renamed since
// it was made, say) and offers its join link when the platform gives one.
TEST(PhoneOutbox, TheLobbyPointerNamesTheStoredGroupAndLinksToIt) {
    struct Case {
        const char* what;
        bool stored;
        std::optional<std::string> link;
        std::string tail;
    } cases[] = {
        {"a stored group with a link", true, "https://applink.example/chat?id=g1",
         "详情在群「旧名字」 · [进群](https://applink.example/chat?id=g1)"},
        {"a stored group without a link", true, std::nullopt, "详情在群「旧名字」"},
        {"no group yet", false, std::nullopt, "详情在群「［C•shop］ 修好登录」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Phone p;
        p.groups = true;
        p.defaults->set("remote.groups.on", true);
        p.monitor->list = {session("s1", "修好登录", "/work/shop")};
        auto& m = p.bound();
        if (c.stored) m.setGroups({{"s1", Mate::Group{"conv-s1", "chat-s1", "旧名字"}}});
        if (c.link) p.channel().groupLinks["conv-s1"] = *c.link;
        p.events();
        auto& delivery = p.ops().delivery();
        delivery.echoLine("**✓ 已中断**\n\n详情", p.monitor->list[0]);
        p.queue->drain();
        const auto events = p.events();
        const std::string code = p.ops().code(p.monitor->list[0]);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(events[0].ends_with("send owner → " + code + " ✓ 已中断 · " + c.tail)) << events[0];
    }
}

// MARK: - Letter codes

TEST(PhoneLetters, EveryCodeKeepsItsMeaningAfterARestart) {
    Phone p;
    p.monitor->list = {session("s1", "a"), session("s2", "b")};
    p.bound();
    EXPECT_EQ(p.ops().code(p.monitor->list[1]), "a");
    EXPECT_EQ(p.ops().code("hook:r"), "b");
    p.make();
    EXPECT_EQ(p.model->codes, (std::map<std::string, std::string>{{"a", "task:s2"}, {"b", "hook:r"}}));
    EXPECT_EQ(p.ops().code(p.monitor->list[1]), "a");
    EXPECT_EQ(p.ops().code(p.monitor->list[0]), "c");
}

// MARK: - Restarts and keeping awake

TEST(PhoneChannel, ALateMessageOfAReplacedChannelReachesNobody) {
    Phone p;
    auto& m = p.bound();
    auto old = p.channel().host();
    m.settings().setClientID("ding2");
    m.settings().setClientID("ding3");
    m.settings().setClientID("ding4");
    p.later(0.9);
    EXPECT_EQ(p.log->made, 2);  // the one made with the model, the one its start made
    p.later(0.1);
    EXPECT_EQ(p.log->made, 3);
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
    ops.holdAwake(true);
    m.settings().setEnabled(false);
    p.later(1);
    EXPECT_EQ(p.awake->held(), 0);

    p.awake->available = false;
    ops.holdAwake(true);
    ops.holdAwake(true);
    EXPECT_FALSE(m.awake);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "keep-awake: unavailable on this system"), 1);
}

// The running assistant: a session leaves, comes back for two days without anything of it
// shown, and leaves again; the passes over the monitor's changes saw all of it, so a request
// that comes a minute later does not get the session's letter.
TEST(PhoneLetters, ThePassSeesAHolderComeBackThoughNothingShowsIt) {
    phonebot::Bot bot;
    auto& monitor = *bot.monitor;
    const CodingSession session = phonebot::task("s1", "修登录");
    auto request = [](const std::string& key) {
        RemoteRequest made;
        made.key = key;
        return made;
    };
    monitor.list = {session};
    EXPECT_EQ(bot.ops().code(session), "a");
    monitor.list = {};
    monitor.waiting = {request("hook:r1")};
    RemoteLettersProbe::nextLetter(bot.ops().letters()) = 0;
    bot.pass();
    EXPECT_EQ(bot.ops().code("hook:r1"), "b");

    bot.later(3600);
    monitor.list = {session};
    bot.pass();
    bot.later(46 * 3600);
    monitor.list = {};
    bot.pass();
    bot.later(60);
    monitor.waiting.push_back(request("hook:r2"));
    RemoteLettersProbe::nextLetter(bot.ops().letters()) = 0;
    bot.pass();
    EXPECT_NE(bot.ops().code("hook:r2"), "a");
}
