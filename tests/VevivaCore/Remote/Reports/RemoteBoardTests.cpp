/*
 * Checks the task board the phone assistant sends as one card: which sessions and requests it
 * lists, and when that card is updated, replaced or frozen. A test fills the fake monitor, asks
 * for a list through the operations' handler, lets the queue settle and reads the calls the
 * scripted channel recorded. Later changes reach the card through a scan, so a test moves the
 * manual clock, edits the monitor and then calls `pass()`. Card ids and letter codes are read back
 * from the running bot instead of being written into the expected texts.
 */
#include "VevivaCore/Remote/Reports/RemoteBoard.h"

#include "tests/VevivaCore/Remote/Reports/ReportsCards.h"
#include "tests/VevivaCore/Remote/Reports/ReportsFakes.h"

#include <gtest/gtest.h>

#include <regex>

using namespace veviva;
using namespace reportscards;
using reportstest::ReportsBot;

TEST(RemoteBoard, FifteenSessionsListTwelveByGroupWithTheirRequestsAndTheRestUnderTheFooter) {
    ReportsBot t;
    // With this on, muted text is recorded between < and >, so the expected text below also pins
    // what is muted; the other tests here read the plain text.
    t.channel().mutedMarks = true;
    const Date now = t.bot.model->now();
    std::vector<CodingSession> sessions;
    for (int i = 0; i < 15; ++i)
        sessions.push_back(work("b" + std::to_string(i), "任务" + std::to_string(i), CodingSessionStatus::completed,
                                now - std::chrono::seconds(120)));
    // Each listed session falls into one group: b0 waits, b3 runs but has a decision open, so both
    // wait for the owner; b1 is unread, b2 just runs, and b4 to b11 are the other 8. That makes 2
    // + 1 + 1 + 8 = 12 and leaves b12 to b14 for the footer.
    sessions[0].status = CodingSessionStatus::waiting;
    sessions[2].status = CodingSessionStatus::running;
    sessions[3].status = CodingSessionStatus::running;
    t.monitor().list = sessions;
    // b0 is unread as well as waiting, yet it must show up only under the waiting group: the group
    // of new activity counts 1.
    t.monitor().unread = {"claude:b0", "claude:b1"};
    t.monitor().deciding = {"claude:b3"};
    t.monitor().context["claude:b2"] = 14.9;
    // One request belongs to a listed session and puts its link in that session's row. The other
    // belongs to b12, which is past the twelve, so it needs the section of its own at the top or
    // the owner would not see it.
    t.monitor().waiting = {ask("hook:p0", sessions[0], PushKind::plan), question("hook:q12", sessions[12], {"甲", "乙"})};
    t.monitor().usage = {AgentUsage{CodingProvider::claude, {{"5h", 12.4, std::nullopt}, {"7d", 40.6, std::nullopt}}, now}};
    t.ops().handlers().list(t.monitor());
    t.settle();
    ASSERT_EQ(t.channel().boards.size(), 1u);
    const std::string& sent = t.channel().boards[0];
    ASSERT_TRUE(std::regex_search(sent, std::regex("^send veviva-board-[0-9a-f]{8} to owner ")));
    auto code = [&](int i) { return t.ops().code(sessions[i]); };
    const std::string q = t.ops().code("hook:q12"), p = t.ops().code("hook:p0");
    const std::string expected =
        "Zadadizu 任务\n<等你处理（不在列表里） · 1>\n**" + q + "**　问你：选哪个？\n[1](zv:%2Fans%20" + q +
        "%201)　[2](zv:%2Fans%20" + q + "%202)\n---\n<等你处理 · 2>\n**" + code(0) +
        "　任务0**\n<shop · 计划等你批>\n[批准](zv:%2Fy%20" + p + ")　[进入](zv:%2F" + code(0) + ")\n**" + code(3) +
        "　任务3**　[进入](zv:%2F" + code(3) + ")\n<shop · 在跑 2m>\n---\n<新动态 · 1>\n**" + code(1) +
        "　任务1**　[进入](zv:%2F" + code(1) + ")\n<shop · 已完成 2m>\n---\n<进行中 · 1>\n**" + code(2) +
        "　任务2**　[进入](zv:%2F" + code(2) + ")\n<shop · 在跑 2m · 上下文剩 14%>\n---\n<其他 · 8>\n";
    EXPECT_TRUE(sent.find(expected) != std::string::npos) << sent;
    // Usage is rounded, 12.4 to 12 and 40.6 to 41, while the context left is cut down, 14.9 to 14.
    EXPECT_TRUE(sent.ends_with("\n---\n<另有 3 个较早的任务没列出\n" + hhmm(now) + " 更新 · claude 5h 12% 7d 41%>")) << sent;
    EXPECT_FALSE(contains(sent, "任务12**")) << "the 13th session is not listed";
    // What the owner saw, a typed code may now decide.
    EXPECT_TRUE(t.bot.model->shownRequests.contains("hook:q12"));
    // A request shown inside its session's row counts as seen, just like one in the section at the
    // top.
    EXPECT_TRUE(t.bot.model->shownRequests.contains("hook:p0"));
}

TEST(RemoteBoard, AnswerLinksAndStatesFollowTheRequestAndTheSession) {
    ReportsBot t;
    auto session = work("s1", "x", CodingSessionStatus::running, t.bot.model->now());
    auto links = [&](const RemoteRequest& request) {
        std::string out;
        for (const auto& link : t.ops().board().answerLinks(request)) out += (out.empty() ? "" : " ") + link.text();
        return out;
    };
    const std::string c = t.ops().code("hook:r");
    struct Case {
        std::string name;
        RemoteRequest request;
        std::string links;
    };
    // The links depend on the shape of the request: one single-choice question gets a link per
    // option, four at most, while several questions or a multi-select get the command to type,
    // since one tap could not carry the whole answer. A plan has only an approving link, and a
    // request that can be answered only on the desktop has none.
    const std::vector<Case> cases{
        {"six options", question("hook:r", session, {"1", "2", "3", "4", "5", "6"}),
         "[1](zv:%2Fans%20" + c + "%201) [2](zv:%2Fans%20" + c + "%202) [3](zv:%2Fans%20" + c + "%203) [4](zv:%2Fans%20" +
             c + "%204)"},
        {"two questions", question("hook:r", session, {"a", "b"}, false, 2), "回 /ans " + c + " 序号"},
        {"multi-select", question("hook:r", session, {"a", "b"}, true), "回 /ans " + c + " 序号"},
        {"plan", ask("hook:r", session, PushKind::plan), "[批准](zv:%2Fy%20" + c + ")"},
        {"approval", ask("hook:r", session, PushKind::approval), "[同意](zv:%2Fy%20" + c + ") [拒绝](zv:%2Fn%20" + c + ")"},
        {"only on the desktop", ask("hook:r", session, PushKind::approval, false), ""},
    };
    for (const auto& k : cases) EXPECT_EQ(links(k.request), k.links) << k.name;

    auto& board = t.ops().board();
    // The context left is told only below 15. 14.9 is still below it and reads 14%, where rounding
    // would print 15%; exactly 15 says nothing.
    t.monitor().context["claude:s1"] = 14.9;
    EXPECT_EQ(board.sessionState(session, t.monitor(), t.bot.model->now(), false), "在跑 · 上下文剩 14%");
    t.monitor().context["claude:s1"] = 15;
    EXPECT_EQ(board.sessionState(session, t.monitor(), t.bot.model->now(), false), "在跑");
}

TEST(RemoteBoard, AnEmptyMonitorShowsOneLineAndTheClock) {
    ReportsBot t;
    t.ops().handlers().list(t.monitor());
    t.settle();
    ASSERT_EQ(t.channel().boards.size(), 1u);
    EXPECT_TRUE(t.channel().boards[0].ends_with(" to owner Zadadizu 任务\n现在没有任务 · 点下方 /new 开一个\n---\n" +
                                                hhmm(t.bot.model->now()) + " 更新"))
        << t.channel().boards[0];
}

TEST(RemoteBoard, ChangesTenSecondsApartMakeOneUpdateThirtySecondsAfterTheLast) {
    ReportsBot t;
    t.monitor().list = {work("s1", "一", CodingSessionStatus::running, t.bot.model->now())};
    t.ops().handlers().list(t.monitor());
    t.settle();
    auto& boards = t.channel().boards;
    ASSERT_EQ(boards.size(), 1u);
    const std::string id = t.ops().board().board()->id;

    t.bot.later(120);  // the clock alone changes nothing
    t.pass();
    EXPECT_EQ(boards.size(), 1u);
    // This change goes out at 120 s, and the next 30 s are counted from there: the edits at 125 s
    // and 135 s wait together until 150 s, and the title in between is never sent.
    t.monitor().list[0].title = "二";
    t.pass();  // the content was last put on the card 120 s ago: at once
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_TRUE(boards[1].starts_with("update " + id + " ")) << boards[1];

    t.bot.later(5);
    t.monitor().list[0].title = "三";
    t.pass();
    t.bot.later(10);
    t.monitor().list[0].title = "四";
    t.pass();
    EXPECT_EQ(boards.size(), 2u);
    t.bot.later(14);
    t.settle();
    EXPECT_EQ(boards.size(), 2u) << "not before 30 s";
    t.bot.later(1);
    t.settle();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_TRUE(contains(boards[2], "四")) << boards[2];
    EXPECT_FALSE(contains(boards[2], "三"));
}

TEST(RemoteBoard, ANewListExpiresTheOldCardAndItsPendingUpdateStops) {
    ReportsBot t;
    t.monitor().list = {work("s1", "一", CodingSessionStatus::running, t.bot.model->now())};
    t.ops().handlers().list(t.monitor());
    t.settle();
    const std::string first = t.ops().board().board()->id;
    // The change comes 5 s after sending, too early for an update, so it stays pending when the
    // next list replaces the card at 10 s.
    t.bot.later(5);
    t.monitor().list[0].title = "二";
    t.pass();
    EXPECT_TRUE(t.ops().board().updatePending());
    t.bot.later(5);
    t.ops().handlers().list(t.monitor());
    t.settle();
    const std::string second = t.ops().board().board()->id;
    EXPECT_NE(first, second);
    auto& boards = t.channel().boards;
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[1], "update " + first + " Zadadizu 任务\n已过期 · 看下面新的看板");
    EXPECT_TRUE(boards[2].starts_with("send " + second + " to owner ")) << boards[2];
    // Now at 40 s, past the 30 s mark where the first card's pending update would have gone out.
    t.bot.later(30);
    t.pass();
    EXPECT_EQ(boards.size(), 3u);

    // A refused expiry does not keep the new board back.
    t.channel().boardFailure = Mate::Failure{"过期"};
    t.ops().handlers().list(t.monitor());
    t.settle();
    // The refused update is recorded too, so one expiry and one send take the count from 3 to 5.
    EXPECT_EQ(boards.size(), 5u);
}

TEST(RemoteBoard, HalfAnHourAfterSendingTheBoardFreezesOnceWithANote) {
    ReportsBot t;
    t.monitor().refreshed = t.bot.model->now();
    // Neither group has a session in the monitor's list, so asking for the list dissolves both.
    // The footer tells it once, and the next update drops the line.
    t.bot.model->setGroups({{"gone1", group("gone1")}, {"gone2", group("gone2")}});
    t.monitor().list = {work("s1", "一", CodingSessionStatus::running, t.bot.model->now())};
    t.ops().handlers().list(t.monitor());
    t.settle();
    auto& boards = t.channel().boards;
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_TRUE(contains(boards[0], " 更新\n已解散 2 个不在列表里的任务群")) << boards[0];
    t.bot.later(60);
    t.monitor().list[0].title = "二";
    t.pass();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_FALSE(contains(boards[1], "已解散"));

    // 60 + 1740 = 1800 s since sending. The update at 60 s does not prolong the half hour, and the
    // last one still carries the newest title along with the note.
    t.bot.later(1740);
    t.monitor().list[0].title = "三";
    t.pass();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_TRUE(boards[2].ends_with(" 更新\n已停止实时更新 · 点下方 /list 刷新")) << boards[2];
    EXPECT_TRUE(contains(boards[2], "三"));
    t.bot.later(600);
    t.monitor().list[0].title = "四";
    t.pass();
    EXPECT_EQ(boards.size(), 3u);
    EXPECT_TRUE(t.ops().board().closed());
}

// MARK: - Cost

TEST(RemoteBoard, UnchangedScansWithALiveBoardAndTwentyGroupsMakeNoPlatformCall) {
    ReportsBot t({.groups = true});
    std::map<std::string, Mate::Group> groups;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "g" + std::to_string(i);
        auto session = reportstest::running(id, "任务" + std::to_string(i));
        session.preview = "在改";
        t.monitor().list.push_back(session);
        // Each group has its session in the list, so none is dissolved and each gets its pin on
        // the first pass.
        groups[id] = group(id);
    }
    t.bot.model->setGroups(groups);
    t.ops().handlers().list(t.monitor());
    t.pass();
    EXPECT_EQ(t.channel().pins.size(), 20u);
    EXPECT_EQ(t.channel().boards.size(), 1u);
    t.channel().pins.clear();
    t.channel().boards.clear();
    t.bot.events();
    // Taken after the first pass, whose pins and board are real calls; only what the idle scans
    // add may fail the test.
    const int calls = static_cast<int>(t.bot.model->callsThisMonth().current());
    // 100 scans half a second apart cover 50 s: longer than the 30 s an update may wait, so a
    // pending one would show, and well within the half hour in which the board is live.
    for (int i = 0; i < 100; ++i) {
        t.bot.later(0.5);
        t.pass();
    }
    EXPECT_TRUE(t.channel().pins.empty());
    EXPECT_TRUE(t.channel().boards.empty());
    EXPECT_TRUE(t.bot.events().empty());
    EXPECT_EQ(t.bot.model->callsThisMonth().current(), calls);
}
