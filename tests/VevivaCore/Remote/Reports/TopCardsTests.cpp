/*
 * Checks when the card at the top of a session's group is pinned, updated, held back or forgotten.
 * Most tests put sessions on the fake monitor, move the bot's clock, run `pass()` and read the
 * strings the fake channel recorded: "pin" starts a new card, "update" changes a known one. Which
 * of the two is sent depends on `topCards`, the ids whose card is up, which is also stored under
 * "remote.topCards" and so outlives a restart. The card's text is tested apart, by calling `card`
 * directly.
 */
#include "VevivaCore/Remote/Reports/TopCards.h"

#include "tests/VevivaCore/Remote/Reports/ReportsCards.h"
#include "tests/VevivaCore/Remote/Reports/ReportsFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace reportscards;
using reportstest::ReportsBot;

TEST(TopCards, ChangesAreSentAtMostOnceAMinuteWithTheTextCurrentThen) {
    ReportsBot t({.groups = true});
    auto session = reportstest::running("s1", "修按钮");
    session.lastPrompt = "把按钮改成蓝色";
    session.preview = "在改 CSS";
    t.monitor().list = {session};
    t.bot.model->setGroups({{"s1", group("s1")}});
    // Moves the clock on, runs one pass and returns what was sent; emptying the record afterwards
    // lets each call show its own pass alone.
    auto pins = [&](double after) {
        t.bot.later(after);
        t.pass();
        auto out = t.channel().pins;
        t.channel().pins.clear();
        return out;
    };
    EXPECT_EQ(pins(0),
              (std::vector<std::string>{
                  "pin zv-top-s1 #c-s1 a · 修按钮 · 在跑 · shop · claude | 你：把按钮改成蓝色\n\nclaude：在改 CSS"}));
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"),
              std::optional<std::vector<std::string>>(std::vector<std::string>{"s1"}));
    t.monitor().list[0].preview = "改完 CSS";
    EXPECT_TRUE(pins(30).empty());
    // The text set before second 30 is replaced before second 50, still within a minute of the pin
    // at 0. At second 60 the update carries the newer text, so the one in between is skipped, not
    // queued.
    t.monitor().list[0].preview = "跑测试";
    EXPECT_TRUE(pins(20).empty());
    EXPECT_EQ(pins(10),
              (std::vector<std::string>{
                  "update zv-top-s1 #c-s1 a · 修按钮 · 在跑 · shop · claude | 你：把按钮改成蓝色\n\nclaude：跑测试"}));
    EXPECT_TRUE(pins(200).empty()) << "an unchanged card is never sent again";

    // The group goes: so does the record of its card.
    t.bot.model->setGroups({});
    pins(60);
    EXPECT_TRUE(t.bot.model->topCards.empty());
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"),
              std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST(TopCards, AFailedFirstPinIsMadeAnewTenMinutesLater) {
    ReportsBot t({.groups = true});
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.bot.model->setGroups({{"s1", group("s1")}});
    t.channel().pinFailure = Mate::Failure{"置顶失败"};
    remotetest::CapturedLog log;
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 1u);
    EXPECT_TRUE(log.has("top card: 置顶失败"));
    // A failed pin leaves no id behind, which is why the retry below starts with "pin" and not
    // "update".
    EXPECT_TRUE(t.bot.model->topCards.empty());
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"),
              std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    t.channel().pinFailure.reset();
    // At 599 seconds after the failure the pass still holds back; one second more completes the
    // ten minutes and brings the second attempt.
    t.bot.later(599);
    t.pass();
    EXPECT_EQ(t.channel().pins.size(), 1u);
    t.bot.later(1);
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 2u);
    EXPECT_TRUE(t.channel().pins[1].starts_with("pin zv-top-s1 ")) << t.channel().pins[1];
}

// Where the channel cannot pin (DingTalk without a card template), no pin is tried, now or
// at any later pass; once it can, the card is pinned at the next pass.
TEST(TopCards, NothingIsTriedWhereTheChannelCannotPin) {
    ReportsBot t({.groups = true});
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.bot.model->setGroups({{"s1", group("s1")}});
    t.channel().pinnable = false;
    remotetest::CapturedLog log;
    // The steps add up, so the passes run at 0, 61, 661 and 4261 seconds. The pin one second after
    // `pinnable` turns true shows that these passes started no ten-minute wait.
    for (double after : {0.0, 61.0, 600.0, 3600.0}) {
        t.bot.later(after);
        t.pass();
    }
    EXPECT_TRUE(t.channel().pins.empty());
    EXPECT_FALSE(log.has("top card:"));
    EXPECT_TRUE(t.bot.model->topCards.empty());
    t.channel().pinnable = true;
    t.bot.later(1);
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 1u);
    EXPECT_TRUE(t.channel().pins[0].starts_with("pin zv-top-s1 ")) << t.channel().pins[0];
}

TEST(TopCards, AfterARestartTheKnownCardIsUpdatedNotPinnedAgain) {
    // The id and the group are in the defaults before the bot runs, as an earlier run would leave
    // them; without the stored id the first pass would send "pin".
    ReportsBot t({.groups = true, .stored = [](UserDefaults& d) {
                      d.set("remote.topCards", std::vector<std::string>{"s1"});
                      d.set("remote.groups", Json{{"s1", {"c-s1", "h-s1", "g-s1"}}});
                  }});
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 1u);
    EXPECT_TRUE(t.channel().pins[0].starts_with("update zv-top-s1 #c-s1 ")) << t.channel().pins[0];
}

TEST(TopCards, TheCardShowsWhatWaitsTheStateAndTheLastWords) {
    ReportsBot t({.groups = true});
    const Date now = t.bot.model->now();
    auto base = work("s1", "修按钮", CodingSessionStatus::running, now);
    base.lastPrompt = "继续";
    struct Case {
        std::string name;
        std::function<void(CodingSession&, remotetest::FakeMonitor&)> change;
        std::vector<RemoteRequest> waiting;
        std::string title;
        std::string markdown;
    };
    // A waiting request replaces the running state in the title and puts its question ahead of the
    // prompt. A preview equal to the prompt is not repeated. Context left is shown as a whole
    // number, cut and not rounded (14.6 gives 14), and is left out at 15.
    const std::vector<Case> cases{
        {"question",
         [](CodingSession&, auto&) {},
         {question("hook:q", base, {"红", "蓝"})},
         "a · 修按钮 · 等你处理 · shop · claude",
         "问你：选哪个？ · 看下面的卡片\n\n你：继续"},
        {"preview equals prompt",
         [](CodingSession& s, auto&) { s.preview = "继续"; },
         {},
         "a · 修按钮 · 在跑 · shop · claude",
         "你：继续"},
        {"low context",
         [](CodingSession&, auto& m) { m.context["claude:s1"] = 14.6; },
         {},
         "a · 修按钮 · 在跑 · 上下文剩 14% · shop · claude",
         "你：继续"},
        {"enough context",
         [](CodingSession&, auto& m) { m.context["claude:s1"] = 15; },
         {},
         "a · 修按钮 · 在跑 · shop · claude",
         "你：继续"},
        {"no title, outside text",
         [](CodingSession& s, auto&) {
             s.title = "";
             s.status = CodingSessionStatus::interrupted;
             // Brackets and the colon after `zv` come out full-width, so words from a session
             // cannot form a working markdown link in the card.
             s.preview = "看 [这里](zv:/close)";
         },
         {},
         "a · 未命名任务 · 已中断 · shop · claude",
         "你：继续\n\nclaude：看 ［这里］(zv：/close)"},
    };
    for (const auto& c : cases) {
        auto session = base;
        // The cases share one monitor, so a context value left from one would show in the next
        // title.
        t.monitor().context.clear();
        c.change(session, t.monitor());
        const auto [title, markdown] = t.ops().topCards().card(session, t.monitor(), c.waiting);
        EXPECT_EQ(title, c.title) << c.name;
        EXPECT_EQ(markdown.text(), c.markdown) << c.name;
    }
}

TEST(TopCards, WithoutReadyGroupsNothingIsPinned) {
    ReportsBot t;
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.bot.model->setGroups({{"s1", group("s1")}});
    t.bot.model->topCards = {"s1"};
    t.pass();
    EXPECT_TRUE(t.channel().pins.empty());
    // Groups that are not ready differ from a group that is gone: the id must stay, or the card
    // would later be pinned a second time.
    EXPECT_EQ(t.bot.model->topCards, std::set<std::string>{"s1"});
}
