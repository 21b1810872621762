// Closing tasks from the phone: one by its code, the list of those that may be closed, and
// all that have been idle long enough; running and waiting sessions are never closed.
#include "tests/VevivaCore/Remote/Commands/TasksRig.h"

#include <gtest/gtest.h>

using namespace taskstest;

namespace {

// A finished Claude session, last active at `last`. Its status alone would allow closing, so in
// the idle test age, a waiting request or a changed status decides.
CodingSession tasksIdle(const std::string& id, const std::string& title, Date last) {
    auto session = tasksSession(CodingProvider::claude, id, CodingSessionStatus::completed, title);
    session.lastActivityAt = last;
    return session;
}

}  // namespace

TEST(RemoteClosing, ClosesASettledSessionAndRefusesABusyOneEvenWhenQuiet) {
    TasksBot bot;
    auto busy = tasksSession(CodingProvider::claude, "busy", CodingSessionStatus::running);
    auto waiting = tasksSession(CodingProvider::codex, "w1", CodingSessionStatus::waiting);
    // 18 characters, the longest title the confirmation shows whole; `longer` has 19 and is
    // expected as its first 17 plus "…".
    auto done =
        tasksSession(CodingProvider::claude, "done", CodingSessionStatus::completed, "一二三四五六七八九十一二三四五六七八");
    auto longer =
        tasksSession(CodingProvider::claude, "long", CodingSessionStatus::failed, "一二三四五六七八九十一二三四五六七八九");
    bot.monitor->list = {busy, waiting, done, longer};
    // Quiet must not swallow a refusal: both ✗ messages are expected below although the flag is
    // set. It goes back to false before the closes whose confirmations are checked.
    bot.model->quiet = true;
    bot.handlers().close(busy, *bot.monitor);
    bot.handlers().close(waiting, *bot.monitor);
    bot.model->quiet = false;
    bot.handlers().close(done, *bot.monitor);
    bot.handlers().close(longer, *bot.monitor);
    bot.settle();
    auto refusal = [&](const CodingSession& s) {
        const std::string c = bot.code(s);
        return "owner ✗ ✗ " + c + " 还在跑或在等你，不能关 · 先 `/stop " + c + "` 或处理它的请求";
    };
    EXPECT_EQ(bot.events(),
              (std::vector<std::string>{
                  refusal(busy), refusal(waiting),
                  "owner closed ✓ 已关闭 " + bot.code(done) + " · 一二三四五六七八九十一二三四五六七八 · 已归档",
                  "owner closed ✓ 已关闭 " + bot.code(longer) + " · 一二三四五六七八九十一二三四五六七… · 已归档"}));
    // Archiving follows the order of the calls, and the two refused sessions never reached the
    // monitor.
    EXPECT_EQ(bot.monitor->archived, (std::vector<std::string>{done.id(), longer.id()}));
}

TEST(RemoteClosing, DisbandsTheGroupAndLeavesTheEnteredSessionOnlyFromTheLobby) {
    TasksBot bot(true);
    // The empty title makes the confirmation fall back to 未命名任务.
    auto done = tasksSession(CodingProvider::claude, "done", CodingSessionStatus::idle, "");
    auto other = tasksSession(CodingProvider::claude, "other", CodingSessionStatus::idle, "写测试");
    bot.monitor->list = {done, other};
    // Groups are keyed by session id, so only `done` has one to disband; the confirmation for
    // `other` must lack "群已解散".
    bot.model->setGroups({{"done", Mate::Group{"conv-d", "chat-d", "[C•shop] 修复"}}});

    // From inside its own group: focus stays.
    bot.model->focus = "done";
    bot.model->inGroup = true;
    bot.handlers().close(done, *bot.monitor);
    bot.model->inGroup = false;
    EXPECT_EQ(bot.model->focus, std::optional<std::string>("done"));
    // From the lobby: the owner leaves it.
    bot.model->focus = "other";
    bot.handlers().close(other, *bot.monitor);
    EXPECT_FALSE(bot.model->focus);
    bot.settle();
    // The disband shows only in the raw log, not in what events() returns. Matching the end of the
    // entry skips the channel's number in front of it.
    const auto events = bot.log->events;
    EXPECT_NE(
        std::find_if(events.begin(), events.end(), [](const std::string& e) { return e.ends_with("disband #conv-d"); }),
        events.end());
    const auto sent = bot.events();
    EXPECT_EQ(sent, (std::vector<std::string>{"owner closed ✓ 已关闭 " + bot.code(done) + " · 未命名任务 · 已归档，群已解散",
                                              "owner closed ✓ 已关闭 " + bot.code(other) + " · 写测试 · 已归档"}));
    EXPECT_TRUE(bot.model->groups().empty());
}

TEST(RemoteClosing, TheListShowsTenClosableSessions) {
    for (bool groups : {false, true}) {
        TasksBot bot(groups);
        // The running session stands first but must not be offered, so the first entry shown
        // belongs to list[1].
        std::vector<CodingSession> list{tasksSession(CodingProvider::codex, "run", CodingSessionStatus::running)};
        // Twelve closable sessions, two more than the list shows. The interrupted one reads
        // "stopped", the unknown ones "idle".
        for (int i = 0; i < 12; ++i)
            list.push_back(tasksSession(CodingProvider::claude, "s" + std::to_string(i),
                                        i == 0 ? CodingSessionStatus::interrupted : CodingSessionStatus::unknown,
                                        "任务" + std::to_string(i)));
        bot.monitor->list = list;
        const std::string text = bot.handlers().closable(*bot.monitor).text();
        const std::string head =
            std::string("**关闭哪个？** 关闭 = 在 Zadadizu 归档") + (groups ? "并解散它的群" : "") + "\n\n";
        ASSERT_TRUE(text.starts_with(head)) << text;
        const std::string c0 = bot.code(list[1]);
        EXPECT_TRUE(
            text.substr(head.size())
                .starts_with("- " + Mate::link("/close " + c0, "/close " + c0).text() + " stopped · shop · 任务0\n- "));
        // The head ends in two line breaks and ten entries are joined by nine more, with none
        // after the last: 2 + 9 = 11.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 9);
        // Counting from 任务0, 任务9 is the tenth entry and 任务10 the first one left out.
        EXPECT_NE(text.find("idle · shop · 任务9"), std::string::npos);
        EXPECT_EQ(text.find("任务10"), std::string::npos);
    }
    // With nothing but a running session the answer is one plain sentence, without the head.
    TasksBot none;
    none.monitor->list = {tasksSession(CodingProvider::codex, "run", CodingSessionStatus::running)};
    EXPECT_EQ(none.handlers().closable(*none.monitor).text(), "没有可以关闭的任务（还在跑或等你的不能关）");
}

TEST(RemoteClosingIdle, ClosesEveryIdleSessionQuietlyAndNamesTenOfThem) {
    TasksBot bot;
    const Date now = bot.clock->now();
    std::vector<CodingSession> list;
    // Session 0 is exactly three hours old and the others five minutes older, so an age equal to
    // the limit already counts. Session 3 has no title, to bring out the fallback in the summary.
    for (int i = 0; i < 11; ++i)
        list.push_back(tasksIdle("s" + std::to_string(i), i == 3 ? "" : "一个很长很长的任务标题" + std::to_string(i),
                                 now - std::chrono::hours(3) - std::chrono::minutes(i == 0 ? 0 : 5)));
    // One minute short of the limit: 179 of 180 minutes.
    auto fresh = tasksIdle("fresh", "刚动过", now - std::chrono::minutes(179));
    auto pending = tasksIdle("pending", "等你", now - std::chrono::hours(5));
    auto running = tasksIdle("running", "在跑", now - std::chrono::hours(5));
    running.status = CodingSessionStatus::running;
    list.push_back(fresh);
    list.push_back(pending);
    list.push_back(running);
    bot.monitor->list = list;
    // `pending` is completed and old enough, so this request, tied to it by its session, is the
    // only thing that keeps it open.
    RemoteRequest request;
    request.key = "app:9";
    request.session = pending;
    bot.monitor->waiting = {request};

    bot.handlers().closeIdle(3 * 3600, *bot.monitor);
    bot.settle();
    // The flag must be false again once the run ends; the eleven closes yield one summary and no
    // confirmation of their own.
    EXPECT_FALSE(bot.model->quiet);
    std::vector<std::string> closed;
    for (int i = 0; i < 11; ++i) closed.push_back(list[i].id());
    EXPECT_EQ(bot.monitor->archived, closed);
    // Ten of the eleven are named, then " 等" stands for the rest. Titles are cut shorter than in a
    // single close: the 12 characters of session 0's title become 9 and "…".
    std::string names;
    for (int i = 0; i < 10; ++i)
        names +=
            (i ? "、" : "") + bot.ops().code("task:" + list[i].id()) + " " + (i == 3 ? "未命名任务" : "一个很长很长的任务…");
    EXPECT_EQ(bot.events(), std::vector<std::string>{"owner closed ✓ 已归档 11 个超过 3h 没动的任务：" + names + " 等"});

    // The same limit again: the eleven no longer count, and the three left are too fresh, waiting
    // or running, so the owner hears that nothing qualifies.
    bot.handlers().closeIdle(3 * 3600, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.events(), std::vector<std::string>{"owner close 没有超过 3h 没动、能关的任务"});
}
