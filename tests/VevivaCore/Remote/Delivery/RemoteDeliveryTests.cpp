// Where each of the bot's messages goes and how it looks: routes, titles and headers, pages,
// held texts and late results, on scripted channels with a manual clock and queue.
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Delivery/DeliveryFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace deliverytest;
namespace fs = std::filesystem;

// MARK: - Binding

// MARK: - The inbox

// MARK: - The way out

TEST(RemoteDelivery, RoutesTitlesAndHeaders) {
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

TEST(RemoteDelivery, AGroupThatCannotBeMadeFallsBackToTheLobbyAndIsTriedAgain) {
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
    EXPECT_TRUE(made[1].starts_with("2 send #conv-[C•shop] 修按钮 [C•shop] 修按钮 这是 **a** · shop · codex 的群"))
        << made[1];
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

TEST(RemoteDelivery, PagesOf2000CharactersAsTheUserSeesThem) {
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

TEST(RemoteDelivery, HeldTextsWaitForAReadySessionWithoutRequestsAndGoneOnesAreReported) {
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

TEST(RemoteDelivery, OutsideTextNeverOpensALinkNorCarriesAToken) {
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

TEST(RemoteDelivery, ALateResultSpeaksInTheSessionsRoomAndEchoesOnlyIfTheCommandWasTypedInTheLobby) {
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
TEST(RemoteDelivery, TheLobbyPointerNamesTheStoredGroupAndLinksToIt) {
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

// MARK: - Restarts and keeping awake
