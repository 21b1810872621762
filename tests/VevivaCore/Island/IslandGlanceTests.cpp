/*
 * Checks how the island's inputs are reduced to one small summary: counts, an error flag, usage
 * and at most one session in focus. Each test fills an Inputs value, calls IslandGlance::make with
 * a title limit and a fixed time, and compares the result, so no clock, monitor or controller is
 * involved. Several tests change the same Inputs step by step, which makes the order of their
 * statements matter.
 */
#include "VevivaCore/Island/IslandGlance.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

// A fixed moment 400 days after the clock's epoch, so ages are exact and do not depend on when the
// test runs.
const Date now = Date{} + std::chrono::hours(24 * 400);

CodingSession make(std::string id, CodingSessionStatus status, Date activity, std::string title = "Task") {
    CodingSession s;
    s.sessionID = std::move(id);
    // The provider is part of a session's key, which is why the unread and tool maps below use
    // names such as "claude:U".
    s.provider = CodingProvider::claude;
    s.status = status;
    s.lastActivityAt = activity;
    s.title = std::move(title);
    return s;
}

}  // namespace

TEST(IslandGlance, AgeLabels) {
    // Values sit on both sides of each unit change, and the remainder is dropped: 3599 s is 59m,
    // 3600 s is 1h, and 200000 / 86400 gives 2d. An activity time in the future counts as zero.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {-5s, "0m"}, {59s, "0m"}, {3599s, "59m"}, {3600s, "1h"}, {86399s, "23h"}, {86400s, "1d"}, {200000s, "2d"}};
    for (const auto& [age, label] : cases) EXPECT_EQ(IslandGlance::ageLabel(now - age, now), label) << label;
}

TEST(IslandGlance, CountsWithoutAFocus) {
    IslandGlance::Inputs in;
    AgentUsage usage{.provider = CodingProvider::codex};
    in.displayedUsage = {usage};
    const auto glance = IslandGlance::make(in, 7, now);
    // With no sessions, every field but the usage keeps its default, including an empty focus.
    EXPECT_EQ(glance, (IslandGlance{.usage = {usage}}));

    // Waiting requests without a listed session: counted, no waiting focus.
    in.attentionCount = 2;
    in.readError = "读取失败";
    // The waiting count comes from attentionCount, while a waiting focus needs longestWaiting.
    // With that unset the running session takes the focus although two requests wait.
    in.sessions = {make("R", CodingSessionStatus::running, now - 10s)};
    const auto other = IslandGlance::make(in, 7, now);
    EXPECT_TRUE(other.error);
    EXPECT_EQ(other.waiting, 2);
    ASSERT_TRUE(other.focus);
    EXPECT_EQ(other.focus->status, CodingSessionStatus::running);
}

TEST(IslandGlance, TheFocusPrefersWaitingThenRunningThenUnread) {
    IslandGlance::Inputs in;
    auto waiting = make("W", CodingSessionStatus::waiting, now - 125s, "Fix login");
    waiting.terminalProcessID = 77;
    in.longestWaiting = waiting;
    in.sessions = {waiting, make("R", CodingSessionStatus::running, now), make("U", CodingSessionStatus::completed, now)};
    in.unreadIDs = {"claude:U"};
    // "Fix login" is exactly 9 characters, so a limit of 9 leaves it whole. The wait of 125 s
    // shows as 2m.
    auto glance = IslandGlance::make(in, 9, now);
    ASSERT_TRUE(glance.focus);
    EXPECT_EQ(glance.focus->status, CodingSessionStatus::waiting);
    EXPECT_EQ(glance.focus->detail, "等你 2m");
    EXPECT_EQ(glance.focus->title, "Fix login");
    EXPECT_EQ(glance.focus->hostPID, 77);
    EXPECT_EQ(glance.unread, 1);

    // The waiting session stays in the list; clearing longestWaiting alone is enough to pass the
    // focus on.
    in.longestWaiting.reset();
    glance = IslandGlance::make(in, 9, now);
    EXPECT_EQ(glance.focus->status, CodingSessionStatus::running);

    // Index 1 is the running session. What remains is the waiting one, which no longer qualifies,
    // and the unread completed one.
    in.sessions.erase(in.sessions.begin() + 1);
    glance = IslandGlance::make(in, 9, now);
    EXPECT_EQ(glance.focus->status, CodingSessionStatus::completed);
    EXPECT_EQ(glance.focus->detail, "完成 0m");
}

TEST(IslandGlance, RunningDetailShowsAFreshToolOrTheRunningTime) {
    IslandGlance::Inputs in;
    in.sessions = {make("A", CodingSessionStatus::running, now - 30s, "first"),
                   make("B", CodingSessionStatus::running, now - 30s, "second")};
    // Equal activity: the first in the list.
    EXPECT_EQ(IslandGlance::make(in, 9, now).focus->title, "first");
    // A tool counts as fresh for less than 120 s: at 119 s its name and text are shown, and at
    // exactly 120 s the detail falls back to the running time.
    in.toolActivities["claude:A"] = {"Bash", "npm test", now - 119s};
    EXPECT_EQ(IslandGlance::make(in, 9, now).focus->detail, "Bash npm test");
    in.toolActivities["claude:A"].at = now - 120s;
    EXPECT_EQ(IslandGlance::make(in, 9, now).focus->detail, "运行 0m");
    in.runningSince["claude:A"] = now - 7200s;
    EXPECT_EQ(IslandGlance::make(in, 9, now).focus->detail, "运行 2h");
}

TEST(IslandGlance, UnreadSessionsAreCompletedOrFailed) {
    IslandGlance::Inputs in;
    // An unread interrupted session is presented as completed, and an empty title gets a
    // placeholder.
    in.sessions = {make("I", CodingSessionStatus::interrupted, now - 3600s, ""),
                   make("F", CodingSessionStatus::failed, now - 7200s)};
    in.unreadIDs = {"claude:I", "claude:F"};
    auto glance = IslandGlance::make(in, 7, now);
    EXPECT_EQ(glance.focus->status, CodingSessionStatus::completed);
    EXPECT_EQ(glance.focus->detail, "完成 1h");
    EXPECT_EQ(glance.focus->title, "未命名任务");
    in.unreadIDs = {"claude:F"};
    glance = IslandGlance::make(in, 7, now);
    EXPECT_EQ(glance.focus->status, CodingSessionStatus::failed);
    EXPECT_EQ(glance.focus->detail, "失败 2h");
}

TEST(IslandGlance, TitlesAreCutByTheShortTitleRule) {
    EXPECT_EQ(IslandGlance::plainShortTitle("  修复   登录 ", 7), "修复 登录");
    // Ten characters against a limit of 7: six are kept and the ellipsis takes the seventh place.
    EXPECT_EQ(IslandGlance::plainShortTitle("重构会话监视器的排序", 7), "重构会话监视…");
    EXPECT_EQ(IslandGlance::plainShortTitle("abc", 1), "a…");  // at least one character
    IslandGlance::Inputs in;
    in.sessions = {make("A", CodingSessionStatus::running, now, "A long title")};
    // A caller's own shortening function replaces the default and receives the full title with the
    // limit, here 9.
    const auto glance =
        IslandGlance::make(in, 9, now, [](const std::string& t, int limit) { return t + "/" + std::to_string(limit); });
    EXPECT_EQ(glance.focus->title, "A long title/9");
}
