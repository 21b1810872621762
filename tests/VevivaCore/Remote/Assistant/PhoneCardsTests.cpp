// The group top cards, the session board and the group help card on a scripted channel with a
// manual clock: what each shows, when it is sent, updated, frozen or made anew, and that an
// unchanged pass costs no platform call.
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Remote/Commands/RemoteHelp.h"
#include "VevivaCore/Remote/Reports/TopCards.h"

#include "tests/VevivaCore/Remote/Assistant/ReportsFixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

using namespace veviva;
using reportstest::ReportsBot;
using reportstest::ReportsOptions;

namespace reportscards {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes local time as HH:MM, the form the board's clock line takes. Expected texts are built from
// the bot's manual clock in the zone of the machine running the test, so they hold in any zone.
std::string hhmm(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

// The time passed as `at` gives the age printed after the state: 120 seconds before the bot's
// clock reads as "2m", the clock's own time as "刚刚".
CodingSession work(const std::string& id, const std::string& title, CodingSessionStatus status, Date at) {
    CodingSession s = phonebot::task(id, title);
    s.status = status;
    s.lastActivityAt = at;
    return s;
}

// Makes a request that the phone may answer, holding `count` copies of the same question with the
// same options. `multi` and `count` exist because a multi-select or a second question rules out
// one-tap answers, which the board and help cases below rely on.
RemoteRequest question(const std::string& key, const CodingSession& session, std::vector<std::string> options,
                       bool multi = false, int count = 1) {
    RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = true;
    r.tool = "AskUserQuestion";
    r.kind = PushKind::question;
    for (int q = 0; q < count; ++q) {
        AgentQuestion question;
        question.text = "选哪个？";
        question.multiSelect = multi;
        for (const auto& option : options) question.options.push_back({option, ""});
        r.questions.push_back(question);
    }
    return r;
}

// Serves for both plans and approvals. The command is filled in for both, but the help text quotes
// it for an approval alone; a plan reads "计划等你批". With `actionable` false the request can be
// handled on the desktop and nowhere else.
RemoteRequest ask(const std::string& key, const CodingSession& session, PushKind kind, bool actionable = true) {
    RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = actionable;
    r.tool = "Bash";
    r.command = "rm -rf build";
    r.kind = kind;
    return r;
}

// The first member is the conversation the channel prints after "#", so the group of s1 shows up
// as "#c-s1" in the expected pins and cards.
Mate::Group group(const std::string& id) { return Mate::Group{"c-" + id, "h-" + id, "g-" + id}; }

}  // namespace reportscards

using namespace reportscards;

// MARK: - Top cards

TEST(TopCards, ChangesAreSentAtMostOnceAMinuteWithTheTextCurrentThen) {
    ReportsBot t({.groups = true});
    auto session = reportstest::running("s1", "修按钮");
    session.lastPrompt = "把按钮改成蓝色";
    session.preview = "在改 CSS";
    t.monitor().list = {session};
    t.bot.model->setGroups({{"s1", group("s1")}});
    // Moves the clock by `after` seconds, runs one pass, then hands over and empties the channel's
    // record, so each check sees what its own pass sent. The steps add up: 0, 30, 20 and 10 reach
    // 60 seconds after the first pin.
    auto pins = [&](double after) {
        t.bot.later(after);
        t.pass();
        auto out = t.channel().pins;
        t.channel().pins.clear();
        return out;
    };
    EXPECT_EQ(pins(0), (std::vector<std::string>{
                           "pin zv-top-s1 #c-s1 a · 修按钮 · 在跑 · shop · claude | 你：把按钮改成蓝色\n\nclaude：在改 CSS"}));
    // The id is also stored in the defaults. That record is what makes a card known after a
    // restart, so that it is updated and not pinned a second time.
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"), std::optional<std::vector<std::string>>(std::vector<std::string>{"s1"}));
    t.monitor().list[0].preview = "改完 CSS";
    EXPECT_TRUE(pins(30).empty());
    t.monitor().list[0].preview = "跑测试";
    EXPECT_TRUE(pins(20).empty());
    // The 60 seconds since the pin are now over. The text is read at this moment, so "跑测试" goes
    // out and "改完 CSS", which came and went in between, is never sent.
    EXPECT_EQ(pins(10), (std::vector<std::string>{
                            "update zv-top-s1 #c-s1 a · 修按钮 · 在跑 · shop · claude | 你：把按钮改成蓝色\n\nclaude：跑测试"}));
    EXPECT_TRUE(pins(200).empty()) << "an unchanged card is never sent again";

    // The group goes: so does the record of its card.
    t.bot.model->setGroups({});
    // This pass is run for its effect on the record; what it returns is not looked at. The stored
    // list must become an empty list and not a missing value, as the check below tells the two
    // apart.
    pins(60);
    EXPECT_TRUE(t.bot.model->topCards.empty());
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

// A failed pin must not leave the card recorded, or the next attempt would be an update of a card
// that does not exist. The retry is therefore expected as "pin" and not "update", at 599 + 1 = 600
// seconds and not a second sooner.
TEST(TopCards, AFailedFirstPinIsMadeAnewTenMinutesLater) {
    ReportsBot t({.groups = true});
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.bot.model->setGroups({{"s1", group("s1")}});
    // The channel records an attempt in `pins` even when it fails, so the size of 1 after this
    // pass counts the failed try.
    t.channel().pinFailure = Mate::Failure{"置顶失败"};
    phonebot::CapturedLog log;
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 1u);
    EXPECT_TRUE(log.has("top card: 置顶失败"));
    EXPECT_TRUE(t.bot.model->topCards.empty());
    EXPECT_EQ(t.bot.defaults->stringArrayValue("remote.topCards"), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    t.channel().pinFailure.reset();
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
    phonebot::CapturedLog log;
    // The steps add up to 0, 61, 661 and 4261 seconds. They go past both the one-minute limit on
    // changes and the ten-minute wait after a failure, so neither of these can be the reason that
    // nothing is sent.
    for (double after : {0.0, 61.0, 600.0, 3600.0}) {
        t.bot.later(after);
        t.pass();
    }
    EXPECT_TRUE(t.channel().pins.empty());
    EXPECT_FALSE(log.has("top card:"));
    EXPECT_TRUE(t.bot.model->topCards.empty());
    t.channel().pinnable = true;
    // One second is enough: passes on a channel that cannot pin do not count as failures and start
    // no ten-minute wait.
    t.bot.later(1);
    t.pass();
    ASSERT_EQ(t.channel().pins.size(), 1u);
    EXPECT_TRUE(t.channel().pins[0].starts_with("pin zv-top-s1 ")) << t.channel().pins[0];
}

TEST(TopCards, AfterARestartTheKnownCardIsUpdatedNotPinnedAgain) {
    // The record and the group are put in the defaults, not set on the model, so the card is known
    // purely from what was stored. The card's id is "zv-top-" plus the session id, which lets a
    // new run address the card of an earlier one.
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
    // `change` edits a copy of the base session and the shared monitor, while `waiting` goes
    // straight to `card`. No pass runs, so neither the one-minute limit nor the groups play a part
    // here.
    struct Case {
        std::string name;
        std::function<void(CodingSession&, remotetest::FakeMonitor&)> change;
        std::vector<RemoteRequest> waiting;
        std::string title;
        std::string markdown;
    };
    // A waiting request turns the state into "等你处理" even though the session itself is still
    // running. Context is shown below 15 percent and cut, not rounded: 14.6 reads as 14%, and 15
    // shows nothing. A preview equal to the prompt is left out, so the same words do not appear
    // twice.
    const std::vector<Case> cases{
        {"question", [](CodingSession&, auto&) {}, {question("hook:q", base, {"红", "蓝"})},
         "a · 修按钮 · 等你处理 · shop · claude", "问你：选哪个？ · 看下面的卡片\n\n你：继续"},
        {"preview equals prompt", [](CodingSession& s, auto&) { s.preview = "继续"; }, {},
         "a · 修按钮 · 在跑 · shop · claude", "你：继续"},
        {"low context", [](CodingSession&, auto& m) { m.context["claude:s1"] = 14.6; }, {},
         "a · 修按钮 · 在跑 · 上下文剩 14% · shop · claude", "你：继续"},
        {"enough context", [](CodingSession&, auto& m) { m.context["claude:s1"] = 15; }, {},
         "a · 修按钮 · 在跑 · shop · claude", "你：继续"},
        {"no title, outside text",
         [](CodingSession& s, auto&) {
             // An empty title gets a placeholder. Brackets and the colon after "zv" in the preview
             // come out full-width, so text from a session cannot turn into a link that runs a
             // command such as `/close`.
             s.title = "";
             s.status = CodingSessionStatus::interrupted;
             s.preview = "看 [这里](zv:/close)";
         },
         {}, "a · 未命名任务 · 已中断 · shop · claude", "你：继续\n\nclaude：看 ［这里］(zv：/close)"},
    };
    for (const auto& c : cases) {
        auto session = base;
        // The monitor is shared by the cases, so the context left by "low context" has to go
        // before the next one.
        t.monitor().context.clear();
        c.change(session, t.monitor());
        const auto [title, markdown] = t.ops().topCards().card(session, t.monitor(), c.waiting);
        EXPECT_EQ(title, c.title) << c.name;
        EXPECT_EQ(markdown.text(), c.markdown) << c.name;
    }
}

// The model has a group and a known card here, but groups were not switched on in the options. The
// pass must leave the record alone as well: if it were dropped, the card would count as new and be
// pinned again later.
TEST(TopCards, WithoutReadyGroupsNothingIsPinned) {
    ReportsBot t;
    t.monitor().list = {reportstest::running("s1", "修按钮")};
    t.bot.model->setGroups({{"s1", group("s1")}});
    t.bot.model->topCards = {"s1"};
    t.pass();
    EXPECT_TRUE(t.channel().pins.empty());
    EXPECT_EQ(t.bot.model->topCards, std::set<std::string>{"s1"});
}

// MARK: - Board

TEST(RemoteBoard, FifteenSessionsListTwelveByGroupWithTheirRequestsAndTheRestUnderTheFooter) {
    ReportsBot t;
    t.channel().mutedMarks = true;
    const Date now = t.bot.model->now();
    std::vector<CodingSession> sessions;
    // The last activity of all fifteen lies 120 seconds back, hence "2m" in each row. The changes
    // below spread the first twelve over the groups: 0 and 3 waiting, 1 new, 2 running, 4 to 11
    // other, which makes 2 + 1 + 1 + 8 = 12.
    for (int i = 0; i < 15; ++i)
        sessions.push_back(work("b" + std::to_string(i), "任务" + std::to_string(i), CodingSessionStatus::completed,
                                now - std::chrono::seconds(120)));
    sessions[0].status = CodingSessionStatus::waiting;
    sessions[2].status = CodingSessionStatus::running;
    sessions[3].status = CodingSessionStatus::running;
    t.monitor().list = sessions;
    // Session 0 is both unread and waiting. It must be listed once, under waiting, so the group of
    // new activity counts 1 and not 2.
    t.monitor().unread = {"claude:b0", "claude:b1"};
    // Session 3 counts as waiting through this set although its status is running and it has no
    // request. Its row therefore offers the link to enter it but no link to answer.
    t.monitor().deciding = {"claude:b3"};
    t.monitor().context["claude:b2"] = 14.9;
    // One request belongs to a listed session and is answered in that session's row. The other
    // belongs to session 12, which falls outside the twelve, so it gets a section of its own at
    // the top; otherwise the owner would not see it on the board.
    t.monitor().waiting = {ask("hook:p0", sessions[0], PushKind::plan),
                           question("hook:q12", sessions[12], {"甲", "乙"})};
    // Usage is rounded, 12.4 to 12% and 40.6 to 41%, whereas the context left is cut, 14.9 to 14%.
    t.monitor().usage = {AgentUsage{CodingProvider::claude, {{"5h", 12.4, std::nullopt}, {"7d", 40.6, std::nullopt}}, now}};
    t.ops().handlers().list(t.monitor());
    t.settle();
    ASSERT_EQ(t.channel().boards.size(), 1u);
    const std::string& sent = t.channel().boards[0];
    ASSERT_TRUE(std::regex_search(sent, std::regex("^send veviva-board-[0-9a-f]{8} to owner ")));
    auto code = [&](int i) { return t.ops().code(sessions[i]); };
    const std::string q = t.ops().code("hook:q12"), p = t.ops().code("hook:p0");
    // The fragment ends at the heading of the last group, so its eight rows are not spelled out.
    // Links carry a percent-encoded command: "zv:%2Fans%20", the request's code, then "%201"
    // stands for `/ans`, that code and option 1.
    const std::string expected =
        "Zadadizu 任务\n<等你处理（不在列表里） · 1>\n**" + q + "**　问你：选哪个？\n[1](zv:%2Fans%20" + q + "%201)　[2](zv:%2Fans%20" + q +
        "%202)\n---\n<等你处理 · 2>\n**" + code(0) + "　任务0**\n<shop · 计划等你批>\n[批准](zv:%2Fy%20" + p + ")　[进入](zv:%2F" +
        code(0) + ")\n**" + code(3) + "　任务3**　[进入](zv:%2F" + code(3) + ")\n<shop · 在跑 2m>\n---\n<新动态 · 1>\n**" + code(1) +
        "　任务1**　[进入](zv:%2F" + code(1) + ")\n<shop · 已完成 2m>\n---\n<进行中 · 1>\n**" + code(2) + "　任务2**　[进入](zv:%2F" +
        code(2) + ")\n<shop · 在跑 2m · 上下文剩 14%>\n---\n<其他 · 8>\n";
    EXPECT_TRUE(sent.find(expected) != std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with("\n---\n<另有 3 个较早的任务没列出\n" + hhmm(now) + " 更新 · claude 5h 12% 7d 41%>")) << sent;
    EXPECT_FALSE(contains(sent, "任务12**")) << "the 13th session is not listed";
    // What the owner saw, a typed code may now decide.
    EXPECT_TRUE(t.bot.model->shownRequests.contains("hook:q12"));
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
    // All the cases use the key "hook:r", so this one code fits each expected link.
    const std::string c = t.ops().code("hook:r");
    struct Case {
        std::string name;
        RemoteRequest request;
        std::string links;
    };
    // One-tap links need a single question with a single choice, and they stop at four: six
    // options give links 1 to 4. Several questions or a multi-select get a hint to type `/ans`
    // instead. A plan has a link to approve but none to refuse, and a request for the desktop has
    // no links.
    const std::vector<Case> cases{
        {"six options", question("hook:r", session, {"1", "2", "3", "4", "5", "6"}),
         "[1](zv:%2Fans%20" + c + "%201) [2](zv:%2Fans%20" + c + "%202) [3](zv:%2Fans%20" + c + "%203) [4](zv:%2Fans%20" + c + "%204)"},
        {"two questions", question("hook:r", session, {"a", "b"}, false, 2), "回 /ans " + c + " 序号"},
        {"multi-select", question("hook:r", session, {"a", "b"}, true), "回 /ans " + c + " 序号"},
        {"plan", ask("hook:r", session, PushKind::plan), "[批准](zv:%2Fy%20" + c + ")"},
        {"approval", ask("hook:r", session, PushKind::approval), "[同意](zv:%2Fy%20" + c + ") [拒绝](zv:%2Fn%20" + c + ")"},
        {"only on the desktop", ask("hook:r", session, PushKind::approval, false), ""},
    };
    for (const auto& k : cases) EXPECT_EQ(links(k.request), k.links) << k.name;

    auto& board = t.ops().board();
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
    // The clock has not moved since the list was sent, so the same time can be worked out here.
    // Matching the end of the text leaves out the card's id, which differs from board to board.
    EXPECT_TRUE(t.channel().boards[0].ends_with(" to owner Zadadizu 任务\n现在没有任务 · 点下方 /new 开一个\n---\n" +
                                                hhmm(t.bot.model->now()) + " 更新"))
        << t.channel().boards[0];
}

// The 30 seconds run from the last time content was put on the card, not from the last change.
// That update goes out at 120; changes at 125 and 135 are held back and go out together at 150,
// with the title as it is by then.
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
    // 5 + 10 + 14 = 29 seconds since the last update. No pass is run from here on, so the update
    // held back has to go out without another scan.
    t.bot.later(14);
    t.settle();
    EXPECT_EQ(boards.size(), 2u) << "not before 30 s";
    t.bot.later(1);
    t.settle();
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_TRUE(contains(boards[2], "四")) << boards[2];
    EXPECT_FALSE(contains(boards[2], "三"));
}

// The board is sent at 0, and the change at 5 leaves an update due at 30. The new list at 10 must
// cancel it, or it would write over the expiry note on the old card. The expiry comes first, then
// the new card under a new id.
TEST(RemoteBoard, ANewListExpiresTheOldCardAndItsPendingUpdateStops) {
    ReportsBot t;
    t.monitor().list = {work("s1", "一", CodingSessionStatus::running, t.bot.model->now())};
    t.ops().handlers().list(t.monitor());
    t.settle();
    const std::string first = t.ops().board().board()->id;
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
    // At 40 seconds both the old due time and the new board's first 30 seconds are over. The new
    // board already shows "二", so there is nothing to send.
    t.bot.later(30);
    t.pass();
    EXPECT_EQ(boards.size(), 3u);

    // A refused expiry does not keep the new board back.
    t.channel().boardFailure = Mate::Failure{"过期"};
    t.ops().handlers().list(t.monitor());
    t.settle();
    // The failed expiry is recorded too: 3 + 1 expiry + 1 new board = 5.
    EXPECT_EQ(boards.size(), 5u);
}

TEST(RemoteBoard, HalfAnHourAfterSendingTheBoardFreezesOnceWithANote) {
    ReportsBot t;
    t.monitor().refreshed = t.bot.model->now();
    // Neither group has a session in the list, so asking for the list dissolves both. The note
    // about it belongs to that one card text and must be gone at the next update.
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

    // 60 + 1740 = 1800 seconds since the board was sent; the update at 60 does not extend the half
    // hour. The last update still carries the newest title along with the note, and later changes
    // leave the card as it is.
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
    // Each session has a group of its own and each group a session, so the first pass pins twenty
    // cards and dissolves nothing. The records are then emptied, and the hundred passes cover 100
    // × 0.5 = 50 seconds. The month's call count is compared as well, to catch calls that leave no
    // trace in the channel's lists.
    ReportsBot t({.groups = true});
    std::map<std::string, Mate::Group> groups;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "g" + std::to_string(i);
        auto session = reportstest::running(id, "任务" + std::to_string(i));
        session.preview = "在改";
        t.monitor().list.push_back(session);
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
    const int calls = static_cast<int>(t.bot.model->callsThisMonth().current());
    for (int i = 0; i < 100; ++i) {
        t.bot.later(0.5);
        t.pass();
    }
    EXPECT_TRUE(t.channel().pins.empty());
    EXPECT_TRUE(t.channel().boards.empty());
    EXPECT_TRUE(t.bot.events().empty());
    EXPECT_EQ(t.bot.model->callsThisMonth().current(), calls);
}

// MARK: - Group help

TEST(RemoteHelp, TheHelpTextFollowsTheTaskItsRequestItsAgentAndThePlatform) {
    struct Case {
        std::string name;
        std::string mention;
        std::function<void(CodingSession&, remotetest::FakeMonitor&, std::vector<RemoteRequest>&)> change;
        // The first flag says whether the phone can interrupt the running turn, the second whether
        // the session runs in a terminal and so takes slash commands of its own.
        RemoteHelp::Probe probe;
        std::string text;
    };
    // Used when no request is waiting: the assistant reads the message first. With a request open
    // the text goes directly to the task, and those cases spell out that other wording. The
    // request decides this, not the status, as "waiting without a request" shows.
    const std::string talk = " → 助理先看：问进度、要文件、批准、中断它直接办，其余原话转给它";
    const std::string claudeSlash =
        "`/rename 新名字`、`/compact` 等它自己的命令原样交给它，它停下时执行；和上面重名的多写一个斜杠，如 `//help`";
    const std::string rest =
        "\n\n<其他>\n`/show` 看现状：状态、你上一句、它最后的回复\n看全部 `/list` · 开新任务 `/new` · 问助理 → 去单聊\n"
        "<任务结束且终端关闭一小时后群自动解散（单聊发 `/list` 时立即解散）>";
    const std::string noTerminal = "<它不在终端里，自己的斜杠命令要去它的界面用>";
    auto none = [](CodingSession&, remotetest::FakeMonitor&, std::vector<RemoteRequest>&) {};
    const std::vector<Case> cases{
        {"running in a terminal on DingTalk", "@我 ", none, {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话 · 都要先 @我>\n@我 + 文字" + talk + "\n" + claudeSlash + rest},
        {"running on Feishu", "", none, {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话>\n直接发文字" + talk + "\n" + claudeSlash + rest},
        {"running where the phone cannot stop it", "", none, {false, false},
         "<现在 · 在跑 2m>\n<跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc>\n\n<说话>\n直接发文字" + talk + "\n" +
             noTerminal + rest},
        {"completed, nothing kept", "",
         [](CodingSession& s, auto&, auto&) { s.status = CodingSessionStatus::completed; }, {},
         "<现在 · 已完成 2m>\n`/close` 关掉这个任务，归档并解散这个群\n\n<说话>\n直接发文字" + talk + "\n" + noTerminal + rest},
        {"waiting without a request", "",
         [](CodingSession& s, auto&, auto&) { s.status = CodingSessionStatus::waiting; }, {},
         "<说话>\n直接发文字" + talk + "\n" + noTerminal + rest},
        {"files, a kept rest, low context", "",
         [](CodingSession& s, remotetest::FakeMonitor& m, auto&) {
             // Each line needs its own source: `/get` the three produced files, `/more` a kept
             // rest of a reply, `/close` a session that is not running. The kept rest is added in
             // the loop below, as this function has no access to the bot.
             s.status = CodingSessionStatus::idle;
             m.produced[s.id()] = {"/a", "/b", "/c"};
             m.context[s.id()] = 14.9;
         },
         {false, true},
         "<现在 · 空闲 2m · 上下文剩 14%>\n`/get` 取文件（3 个）\n`/more` 看被截断的回复\n`/close` 关掉这个任务，归档并解散这个群\n\n"
         "<说话>\n直接发文字" + talk + "\n" + claudeSlash + rest},
        {"a Codex session in a terminal", "",
         [](CodingSession& s, auto&, auto&) { s.provider = CodingProvider::codex; }, {true, true},
         "<现在 · 在跑 2m>\n`/esc` 中断这一轮（同 `/stop`）\n\n<说话>\n直接发文字" + talk +
             "\n`/compact`、`/status` 等它自己的命令原样交给它，它停下时执行；和上面重名的多写一个斜杠，如 `//help`" + rest},
        {"a plan", "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             // The status is set before the request is built because the request takes a copy of
             // the session.
             s.status = CodingSessionStatus::waiting;
             w = {ask("hook:p", s, PushKind::plan)}; }, {},
         "<现在 · 等你处理>\n**计划等你批**\n`/y` 批准　`/n 原因` 退回\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" + noTerminal +
             rest},
        {"a question of eight options", "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             // Six of the eight options are shown. A label may take 12 characters, counted as
             // characters and not bytes: the first has exactly 12 and stays whole, the second has
             // 13 and becomes 11 plus an ellipsis.
             s.status = CodingSessionStatus::waiting;
             w = {question("hook:q", s, {"一二三四五六七八九十一二", "一二三四五六七八九十一二三", "c", "d", "e", "f", "g", "h"})};
         },
         {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1` 一二三四五六七八九十一二　`/2` 一二三四五六七八九十一…　`/3` c　`/4` d　`/5` e　`/6` f\n\n"
         "<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" + noTerminal + rest},
        {"a multi-select question", "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             w = {question("hook:q", s, {"a", "b"}, true)}; }, {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1 3` 选几项（按序号）\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"two questions", "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             // One option per question would fit a single tap, but with two questions one number
             // is not a full answer, so numbers in order or free text are offered.
             s.status = CodingSessionStatus::waiting;
             w = {question("hook:q", s, {"a"}, false, 2)}; }, {},
         "<现在 · 等你处理>\n**问你：选哪个？**\n`/1 3` 按序号回答，或 `/ans 文字`\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
        {"only the desktop can answer", "",
         [](CodingSession& s, auto&, std::vector<RemoteRequest>& w) {
             s.status = CodingSessionStatus::waiting;
             w = {ask("hook:a", s, PushKind::approval, false)}; },
         {},
         "<现在 · 等你处理>\n**要你同意：rm -rf build（只能在电脑上处理）**\n<只能在电脑上处理>\n\n<说话>\n直接发文字 → 发给它（先处理上面的请求）\n" +
             noTerminal + rest},
    };
    for (const auto& c : cases) {
        // Each case gets a new bot, since the mention is fixed when it is made, and requests,
        // files and context of one case must not show up in the next.
        ReportsBot t({.mention = c.mention});
        t.channel().mutedMarks = true;
        auto session = work("s1", "修按钮", CodingSessionStatus::running, t.bot.model->now() - std::chrono::seconds(120));
        std::vector<RemoteRequest> waiting;
        // This has to run before the session and requests are given to the monitor, which would
        // otherwise hold the state from before the change.
        c.change(session, t.monitor(), waiting);
        t.monitor().waiting = waiting;
        t.monitor().list = {session};
        // Tied to the start of the case's name: renaming that case would drop its kept rest, and
        // with it the expected `/more` line.
        if (c.name.starts_with("files")) t.ops().delivery().keepRest(session, std::string("rest"));
        const std::string& expected = c.text;
        EXPECT_EQ(t.ops().help().groupHelp(session, t.monitor(), c.probe).text(), expected) << c.name;
    }
}

// Unlike the cases above, the text is reached through the handler, so the two flags come from the
// fixture. Muted marks are not switched on here, hence the expected text without angle brackets.
TEST(RemoteHelp, TheCardGoesIntoTheGroupAndFallsBackToAMessage) {
    ReportsBot t({.groups = true, .mention = "@我 "});
    t.stoppable = true;
    t.terminal = true;
    auto session = work("s1", "修按钮", CodingSessionStatus::running, t.bot.model->now());
    t.monitor().list = {session};
    t.bot.model->setGroups({{"s1", group("s1")}});
    t.bot.events();
    t.ops().handlers().postHelpCard(session, t.monitor());
    t.settle();
    auto events = t.bot.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].starts_with("card #c-s1 这个群 = a · 修按钮 现在 · 在跑 刚刚\n`/esc` 中断这一轮（同 `/stop`）\n\n说话 · 都要先 @我\n"))
        << events[0];
    EXPECT_TRUE(events[0].ends_with(" []"));
    ASSERT_EQ(t.channel().tracks.size(), 1u);
    EXPECT_TRUE(std::regex_match(t.channel().tracks[0], std::regex("zv-help-[0-9a-f]{8}-[0-9a-f]{4}")));

    t.channel().cardFailure = Mate::Failure{"卡片发不出去"};
    phonebot::CapturedLog log;
    t.ops().handlers().postHelpCard(session, t.monitor());
    t.settle();
    events = t.bot.events();
    // The refused card counts as the first event and the plain message as the second. The same
    // help then reaches the group as a message, so a failing card does not leave the owner without
    // an answer.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(log.has("help card: 卡片发不出去"));
    EXPECT_TRUE(events[1].starts_with("send #c-s1 a help 现在 · 在跑 刚刚\n")) << events[1];
    // Each card gets a fresh random id, even one that fails to send, so a later help card cannot
    // be taken for an earlier one.
    EXPECT_NE(t.channel().tracks[0], t.channel().tracks[1]);
}
