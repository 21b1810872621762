// The day's facts, the status tally and the model's recap.
#include "VevivaCore/AI/WorkRecap.h"
#include "VevivaCore/Support/DateText.h"

#include <gtest/gtest.h>

using namespace veviva;
using S = CodingSessionStatus;

namespace {

// 09:05 on some day, in UTC, and a clock face that reads UTC.
Date at(int hour, int minute) { return dateFromSeconds(1'797'120'000 + hour * 3600 + minute * 60); }

// The base in `at` is 20,800 whole days of 86,400 seconds, hence midnight UTC. Reading the clock
// in UTC too makes `at(9, 5)` print as 09:05 whatever zone the machine is in.
WorkDay::Clockface utc() {
    return [](Date date) { return datetext::clockTime(date, "UTC"); };
}

}  // namespace

TEST(WorkRecap, ParsesTheObjectInsideAReply) {
    // The object is taken from the first opening brace to the last closing one, so the prose and
    // the code fence around it do no harm. Unknown keys such as `extra` are ignored.
    auto fenced = WorkRecap::parse(
        "这是总结：\n```json\n{\"overview\":\"做了三件事\",\"projects\":[{\"name\":\"app\",\"summary\":\"修了 bug\"}],\"extra\":1}\n```");
    ASSERT_TRUE(fenced);
    EXPECT_EQ(*fenced, (WorkRecap{"做了三件事", {{"app", "修了 bug"}}}));

    // An overview of one space is not empty and is enough without projects, while "" with no
    // projects is refused below.
    auto noProjects = WorkRecap::parse(R"({"overview":" ","projects":[]})");
    ASSERT_TRUE(noProjects);
    EXPECT_TRUE(noProjects->projects.empty());

    // Two objects in a row fail because the span from first to last brace covers both and is not
    // valid JSON. The others lack a brace pair in the right order, `projects`, a project's
    // `summary`, any content at all, or an overview that is text.
    for (const char* reply : {"no braces", "} before {", R"({"overview":"a","projects":[]} {"overview":"b","projects":[]})",
                              R"({"overview":"a"})", R"({"overview":"a","projects":[{"name":"x"}]})",
                              R"({"overview":"","projects":[]})", R"({"overview":1,"projects":[]})"})
        EXPECT_EQ(WorkRecap::parse(reply), std::nullopt) << reply;
}

TEST(WorkRecap, TallyCountsAndItsLine) {
    // Completed and idle sessions count as done. Interrupted and unknown ones raise the total
    // alone, so the groups need not add up to it.
    WorkTally mixed({S::completed, S::idle, S::interrupted, S::unknown});
    EXPECT_EQ(mixed.total, 4);
    EXPECT_EQ(mixed.done, 2);
    EXPECT_EQ(mixed.running + mixed.waiting + mixed.failed, 0);
    EXPECT_EQ(mixed.line(), "4 个任务 · 2 完成");

    // Groups with a count of zero are left out of the line, the total never is.
    EXPECT_EQ(WorkTally(std::vector<CodingSessionStatus>{}).line(), "0 个任务");
    EXPECT_EQ(WorkTally({S::running, S::waiting, S::failed, S::completed, S::running}).line(),
              "5 个任务 · 1 完成 · 2 在跑 · 1 等你 · 1 失败");
}

TEST(WorkRecap, DayFacts) {
    auto clock = utc();
    EXPECT_TRUE(WorkDay::facts({}, clock).empty());
    // Dates alone make no facts: without a single session the list stays empty.
    EXPECT_TRUE(WorkDay::facts({{"a", {}, {at(9, 0)}}, {"b", {}, {at(10, 0)}}}, clock).empty());

    // With nothing completed the first sentence opens with the number started instead. No dates
    // are given, so there is no third sentence.
    EXPECT_EQ(WorkDay::facts({{"app", {S::running, S::running, S::running, S::failed}, {}}}, clock),
              (std::vector<std::string>{"开了 4 个任务，还没有完成的，3 个还在跑，1 个失败。", "都在 app。"}));

    std::vector<WorkDay::Project> five = {
        {"small", {S::completed}, {at(9, 5)}},
        {"big", {S::completed, S::waiting, S::running}, {at(11, 40)}},
        {"mid", {S::completed, S::completed}, {}},
        {"tie", {S::completed, S::idle}, {}},
        {"last", {S::interrupted}, {}},
    };
    // Done is 1 + 1 + 2 + 2 = 6, counting the idle session of `tie` but not the interrupted one.
    // `big` leads with three sessions, `mid` and `tie` follow with two each, and the 4 counts all
    // the projects besides `big`. The times are taken across projects, 09:05 from `small` and
    // 11:40 from `big`.
    EXPECT_EQ(WorkDay::facts(five, clock), (std::vector<std::string>{"完成 6 个任务，1 个还在跑，1 个等你处理。",
                                                                     "主要在 big（3 个任务），另有 mid、tie 等 4 个项目。",
                                                                     "最早 09:05 有动静，最近一次在 11:40。"}));

    // Equal sizes keep the given order; two others are named without "等".
    EXPECT_EQ(WorkDay::facts({{"first", {S::completed}, {}}, {"second", {S::completed}, {}}, {"third", {S::failed}, {}}},
                             clock)[1],
              "主要在 first（1 个任务），另有 second、third。");
    EXPECT_EQ(WorkDay::facts({{"first", {S::completed}, {}}, {"second", {S::completed}, {}}}, clock)[1],
              "主要在 first（1 个任务），另有 second。");

    // Nine minutes apart is no spread worth telling; ten is.
    EXPECT_EQ(WorkDay::facts({{"p", {S::completed}, {at(9, 5), at(9, 14)}}}, clock).size(), 2u);
    // The later time comes first here, so the earliest and latest must be searched for, not read
    // off the ends.
    EXPECT_EQ(WorkDay::facts({{"p", {S::completed}, {at(9, 15), at(9, 5)}}}, clock).back(),
              "最早 09:05 有动静，最近一次在 09:15。");
    // An undated session sits at the far end of the range without breaking the arithmetic.
    EXPECT_EQ(WorkDay::facts({{"p", {S::completed}, {Date::min(), Date::max()}}}, clock).size(), 3u);
}
