/*
 * Checks what a task's help says and how it reaches the group. The first test is a table: for each
 * row a fresh bot is built, the row changes the session, the monitor and the waiting requests, and
 * the text from `groupHelp` is compared as a whole. The second test goes through the handlers
 * instead, posting the help as a card and then making the card fail so that a plain message has to
 * carry it. Expected texts are literal, so a change of wording in the help has to be repeated
 * here.
 */
#include "VevivaCore/Remote/Commands/RemoteHelp.h"

#include "VevivaCore/Remote/Commands/CommandOperations.h"
#include "tests/VevivaCore/Remote/Commands/CommandsBot.h"
#include "tests/VevivaCore/Remote/Reports/ReportsCards.h"

#include <gtest/gtest.h>

#include <regex>

using namespace veviva;
using namespace reportscards;
using ReportsBot = reportstest::ReportsBotOn<CommandOperations>;

TEST(RemoteHelp, TheHelpTextFollowsTheTaskItsRequestItsAgentAndThePlatform) {
    struct Case {
        std::string name;
        std::string mention;
        // Runs before the session is copied into the monitor's list, so its edits show both in the
        // list and in the session handed to `groupHelp`.
        std::function<void(CodingSession&, remotetest::FakeMonitor&, std::vector<RemoteRequest>&)> change;
        // The second flag goes with the line about the agent's own slash commands: the idle row
        // passes {false, true} and still gets that line, while rows with {} or {false, false} get
        // `noTerminal`.
        RemoteHelp::Probe probe;
        std::string text;
    };
    // Used when no request is waiting. With a request open, the rows expect the shorter hint that
    // words go to the agent and the request comes first.
    const std::string talk = " → 助理先看：问进度、要文件、批准、中断它直接办，其余原话转给它";
    const std::string claudeSlash =
        "`/rename 新名字`、`/compact` 等它自己的命令原样交给它，它停下时执行；和上面重名的多写一个斜杠，如 `//help`";
    const std::string rest =
        "\n\n<其他>\n`/show` 看现状：状态、你上一句、它最后的回复\n看全部 `/list` · 开新任务 `/new` · 问助理 → 去单聊\n"
        "<任务结束且终端关闭一小时后群自动解散（单聊发 `/list` 时立即解散）>";
    const std::string noTerminal = "<它不在终端里，自己的斜杠命令要去它的界面用>";
    auto none = [](CodingSession&, remotetest::FakeMonitor&, std::vector<RemoteRequest>&) {};
    const std::vector<Case> cases{
        {"running in a terminal on DingTalk",
         "@我 ",
         none,
         {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话 · 都要先 @我>\n@我 + 文字" + talk + "\n" + claudeSlash +
             rest},
        {"running on Feishu",
         "",
         none,
         {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话>\n直接发文字" + talk + "\n" + claudeSlash + rest},
        {"running where the phone cannot stop it",
         "",
         none,
         {false, false},
         "<现在 · 在跑 2m>\n<跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc>\n\n<说话>\n直接发文字" + talk + "\n" +
             noTerminal + rest},
        {"completed, nothing kept",
         "",
         [](CodingSession& s, auto&, auto&) { s.status = CodingSessionStatus::completed; },
         {},
         "<现在 · 已完成 2m>\n`/close` 关掉这个任务，归档并解散这个群\n\n<说话>\n直接发文字" + talk + "\n" + noTerminal +
             rest},
        {"waiting without a request",
         "",
         [](CodingSession& s, auto&, auto&) { s.status = CodingSessionStatus::waiting; },
         {},
         "<说话>\n直接发文字" + talk + "\n" + noTerminal + rest},
        {"files, a kept rest, low context",
         "",
         [](CodingSession& s, remotetest::FakeMonitor& m, auto&) {
             s.status = CodingSessionStatus::idle;
             // Three produced files give the count in `/get`.
             m.produced[s.id()] = {"/a", "/b", "/c"};
             // 14.9 has to show as 14%: the share is cut down, not rounded to 15.
             m.context[s.id()] = 14.9;
         },
         {false, true},
         "<现在 · 空闲 2m · 上下文剩 14%>\n`/get` 取文件（3 个）\n`/more` 看被截断的回复\n`/close` 关掉这个任务，归档并解散这个群\n\n"
         "<说话>\n直接发文字" +
             talk + "\n" + claudeSlash + rest},
        {"a Codex session in a terminal",
         "",
         [](CodingSession& s, auto&, auto&) { s.provider = CodingProvider::codex; },
         {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话>\n直接发文字" + talk +
             "\n`/compact`、`/status` 等它自己的命令原样交给它，它停下时执行；和上面重名的多写一个斜杠，如 `//help`" + rest},
        {"a plan",
         "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             // A waiting session with a request gets a section headed 等你处理; the row above that
             // waits without one has no 现在 section at all.
             w = {ask("hook:p", s, PushKind::plan)};
         },
         {},
         "<现在 · 等你处理>\n**计划等你批**\n`/y` 批准　`/n 原因` 退回\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"a question of eight options",
         "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             // The first label has 12 characters and stays whole. The second has 13 and is cut to
             // 11 plus an ellipsis, 12 again. Of the eight options, `/1` to `/6` are listed; g and
             // h are left out.
             w = {question("hook:q", s,
                           {"一二三四五六七八九十一二", "一二三四五六七八九十一二三", "c", "d", "e", "f", "g", "h"})};
         },
         {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1` 一二三四五六七八九十一二　`/2` 一二三四五六七八九十一…　`/3` c　`/4` d　`/5` e　`/6` f\n\n"
         "<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"a multi-select question",
         "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             // With several picks allowed the options are not listed one by one; a single example,
             // `/1 3`, shows how to combine numbers.
             w = {question("hook:q", s, {"a", "b"}, true)};
         },
         {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1 3` 选几项（按序号）\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"two questions",
         "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             // Two questions in one request cannot be answered by one option, so the help offers a
             // number for each or free text with `/ans`.
             w = {question("hook:q", s, {"a"}, false, 2)};
         },
         {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1 3` 按序号回答，或 `/ans 文字`\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"only the desktop can answer",
         "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             // The last argument marks the request as one the phone cannot answer, so neither `/y`
             // nor `/n` may appear.
             w = {ask("hook:a", s, PushKind::approval, false)};
         },
         {},
         "<现在 · 等你处理>\n**要你同意：rm -rf build（只能在电脑上处理）**\n<只能在电脑上处理>\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
    };
    for (const auto& c : cases) {
        ReportsBot t({.mention = c.mention});
        // With this on, muted parts come out in angle brackets, which the expected texts rely on.
        // The card test below leaves it alone and gets its headings without brackets.
        t.channel().mutedMarks = true;
        // The start lies 120 seconds before the model's own time, which gives the 2m in the
        // headings.
        auto session = work("s1", "修按钮", CodingSessionStatus::running, t.bot.model->now() - std::chrono::seconds(120));
        std::vector<RemoteRequest> waiting;
        c.change(session, t.monitor(), waiting);
        t.monitor().waiting = waiting;
        t.monitor().list = {session};
        // The kept reply behind `/more` is tied to the row's name; renaming that row without
        // changing this prefix would lose the line.
        if (c.name.starts_with("files")) t.ops().delivery().keepRest(session, std::string("rest"));
        const std::string& expected = c.text;
        EXPECT_EQ(t.ops().help().groupHelp(session, t.monitor(), c.probe).text(), expected) << c.name;
    }
}

TEST(RemoteHelp, TheCardGoesIntoTheGroupAndFallsBackToAMessage) {
    ReportsBot t({.groups = true, .mention = "@我 "});
    // No probe is passed in this test, so the rig itself has to say that the task can be stopped
    // and sits in a terminal; the `/esc` line in the card depends on it.
    t.stoppable = true;
    t.terminal = true;
    auto session = work("s1", "修按钮", CodingSessionStatus::running, t.bot.model->now());
    t.monitor().list = {session};
    t.bot.model->setGroups({{"s1", group("s1")}});
    // Throws away what setting the groups may have produced, so the count below is about the card
    // alone.
    t.bot.events();
    t.ops().handlers().postHelpCard(session, t.monitor());
    t.settle();
    auto events = t.bot.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with(
        "card #c-s1 这个群 = a · 修按钮 现在 · 在跑 刚刚\n`/esc` 中断这一轮（同 `/stop`）\n\n说话 · 都要先 @我\n"))
        << events[0];
    EXPECT_TRUE(events[0].ends_with(" []"));
    ASSERT_EQ(t.channel().tracks.size(), 1u);
    // The whole track id must match: the fixed prefix, eight hex digits, a dash and four more.
    EXPECT_TRUE(std::regex_match(t.channel().tracks[0], std::regex("zv-help-[0-9a-f]{8}-[0-9a-f]{4}")));

    // From here a card fails with this reason. The reason belongs in the log, while the group
    // still gets the help as text.
    t.channel().cardFailure = Mate::Failure{"卡片发不出去"};
    commandsbot::CapturedLog log;
    t.ops().handlers().postHelpCard(session, t.monitor());
    t.settle();
    events = t.bot.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(log.has("help card: 卡片发不出去"));
    EXPECT_TRUE(events[1].starts_with("send #c-s1 a help 现在 · 在跑 刚刚\n")) << events[1];
    // The failed second card had taken a track id of its own, so ids are not reused between posts.
    EXPECT_NE(t.channel().tracks[0], t.channel().tracks[1]);
}
