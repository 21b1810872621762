/*
 * Checks how provider and connection state become the texts, tones and buttons of the agents pane.
 * The row tests fill an R::Inputs by hand, take the connection part from the sample header's
 * connection(), and read back an optional row. Time enters only as plain seconds or as a fixed
 * moment, so no result depends on the real clock. An absent row or button title is an answer in
 * its own right and is compared with nullopt.
 */
#include "VevivaCore/Monitor/SetupState.h"
#include "VevivaCore/Settings/AgentsPaneRules.h"

#include "tests/VevivaCore/Monitor/SetupStateSamples.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

namespace R = AgentsPaneRules;

using P = CodingProvider;

using setupsamples::connection;

TEST(AgentsPaneRules, ListedAgentsAndTheFooter) {
    // Codex and Claude are listed even for an empty input, and the order is the function's own:
    // gemini, cursor, codex comes back as codex, claude, gemini, cursor, with codex once.
    EXPECT_EQ(R::shown({}), (std::vector<P>{P::codex, P::claude}));
    EXPECT_EQ(R::shown({P::cursor}), (std::vector<P>{P::codex, P::claude, P::cursor}));
    EXPECT_EQ(R::shown({P::gemini, P::cursor, P::codex}), (std::vector<P>{P::codex, P::claude, P::gemini, P::cursor}));
    // This hint stays while fewer than four agents are listed, so 2 and 3 keep it and 4 ends with
    // the sentence before it instead.
    const std::string tail = "也支持 Gemini CLI 和 Cursor，装好后自动出现在这里。";
    EXPECT_TRUE(R::footer(2).ends_with(tail));
    EXPECT_TRUE(R::footer(3).ends_with(tail));
    EXPECT_FALSE(R::footer(4).ends_with(tail));
    EXPECT_TRUE(R::footer(4).ends_with("记录只在本机读取，不上传。"));

    using T = R::StateWord::Tone;
    EXPECT_EQ(R::stateWord(SetupState::warning, true), (R::StateWord{"需要处理", T::orange}));
    EXPECT_EQ(R::stateWord(SetupState::missing, true), (R::StateWord{"未连接", T::secondary}));
    // The flag chooses between two words for a ready agent, live or read at intervals; the tone
    // stays green.
    EXPECT_EQ(R::stateWord(SetupState::ready, true), (R::StateWord{"实时", T::green}));
    EXPECT_EQ(R::stateWord(SetupState::ready, false), (R::StateWord{"定时读取", T::green}));
}

TEST(AgentsPaneRules, EventAgesAreFloored) {
    // Values sit on both sides of each step: 119.9 / 60 is 1.998 and still reads as one minute. A
    // negative age, an event ahead of the clock, reads as just now, and a full day stays in hours.
    const std::vector<std::pair<double, std::string>> table{
        {-5, "刚刚"},      {0, "刚刚"},         {59.9, "刚刚"},     {60, "1 分钟前"},   {119.9, "1 分钟前"},
        {300, "5 分钟前"}, {3599, "59 分钟前"}, {3600, "1 小时前"}, {7199, "1 小时前"}, {86400, "24 小时前"},
    };
    for (const auto& [seconds, wanted] : table) EXPECT_EQ(R::age(seconds), wanted) << seconds;
    const Date now = Date{} + 1000000s;
    // The text starts with a newline because hooksRow joins it straight onto the status line.
    EXPECT_EQ(R::lastEvent(std::nullopt, now), "\n本次启动后尚未收到事件");
    EXPECT_EQ(R::lastEvent(now - 300s, now), "\n最近收到事件：5 分钟前");
}

TEST(AgentsPaneRules, HooksRows) {
    const Date now = Date{} + 1000000s;
    // Returns a fresh Inputs with no event, no trust error and no write under way, so each case
    // below changes only what it is about.
    auto in = [&](P provider, HookStatus status) {
        R::Inputs i;
        i.provider = provider;
        i.connection = connection({P::codex, P::claude}, {}, true, {{provider, status}});
        i.now = now;
        return i;
    };
    const HookStatus untrusted{false, "2 个 hook 待信任", true};

    auto codex = R::hooksRow(in(P::codex, untrusted));
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->state, SetupState::warning);
    EXPECT_EQ(codex->title, "实时接入");
    EXPECT_EQ(codex->detail, "2 个 hook 待信任\n本次启动后尚未收到事件");
    EXPECT_EQ(codex->actionTitle, "一键授权");
    EXPECT_EQ(codex->action, R::Row::Action::trust);

    // While the trust is written there is no button.
    auto writing = in(P::codex, untrusted);
    writing.codexTrusting = true;
    EXPECT_EQ(R::hooksRow(writing)->actionTitle, std::nullopt);

    // A failed trust write shows on the Codex row only, whose button then opens Codex.
    auto failed = in(P::codex, untrusted);
    failed.codexTrustError = "写入失败";
    // 61 seconds floors to one minute. The detail then stacks status, failed write and last event,
    // in that order.
    failed.lastHookEvent = now - 61s;
    auto failedRow = R::hooksRow(failed);
    EXPECT_EQ(failedRow->detail, "2 个 hook 待信任\n自动授权没成功：写入失败\n最近收到事件：1 分钟前");
    EXPECT_EQ(failedRow->actionTitle, "在 Codex 里信任");
    EXPECT_EQ(failedRow->action, R::Row::Action::trustInCodex);
    auto claude = in(P::claude, {true, "已接入", false});
    claude.codexTrustError = "写入失败";
    auto claudeRow = R::hooksRow(claude);
    EXPECT_EQ(claudeRow->state, SetupState::ready);
    EXPECT_EQ(claudeRow->detail, "已接入\n本次启动后尚未收到事件");
    EXPECT_EQ(claudeRow->actionTitle, std::nullopt);

    // No row with the hooks off or before a status arrives.
    auto off = in(P::codex, untrusted);
    // The status is still in the map, so the switch alone must remove the row; the next case does
    // the reverse.
    off.connection.hooksEnabled = false;
    EXPECT_EQ(R::hooksRow(off), std::nullopt);
    auto none = in(P::codex, untrusted);
    none.connection.hookStatus.clear();
    EXPECT_EQ(R::hooksRow(none), std::nullopt);

    // A status line from outside shows its hidden characters.
    auto odd = R::hooksRow(in(P::claude, {false, "bad\x1b[2Jline\u202e", false}));
    EXPECT_EQ(odd->detail.find('\x1b'), std::string::npos);
    EXPECT_NE(odd->detail.find("\\x1B"), std::string::npos);
}

TEST(AgentsPaneRules, DataRows) {
    R::Inputs in;
    in.provider = P::codex;
    // The trailing slash must not spoil the shortening: the folder below still shows as ~/.codex.
    in.userHome = "/home/ana/";
    in.home = "/home/ana/.codex";
    in.connection = connection({});
    auto row = R::dataRow(in);
    EXPECT_EQ(row->state, SetupState::missing);
    EXPECT_EQ(row->detail, "未找到数据 · ~/.codex");
    EXPECT_EQ(row->title, "本机记录");
    EXPECT_EQ(row->actionTitle, "更改目录…");
    EXPECT_EQ(row->action, R::Row::Action::chooseFolder);

    // A reported problem outranks being available: the row warns, and its detail is the problem
    // alone, without the path.
    in.connection = connection({P::codex}, {{P::codex, "数据库损坏"}});
    EXPECT_EQ(R::dataRow(in)->state, SetupState::warning);
    EXPECT_EQ(R::dataRow(in)->detail, "数据库损坏");

    in.connection = connection({P::codex});
    // The newline is shown as a backslash and an n, which keeps the path on one line.
    in.home = "/srv/agents/co\ndex";
    EXPECT_EQ(R::dataRow(in)->state, SetupState::ready);
    EXPECT_EQ(R::dataRow(in)->detail, "/srv/agents/co\\ndex");
    // A folder beside the home that only shares its beginning keeps its whole path.
    in.home = "/home/anabel/.codex";
    EXPECT_EQ(R::dataRow(in)->detail, "/home/anabel/.codex");

    // Only the provider changes here, so it alone decides that there is no row.
    in.provider = P::gemini;
    EXPECT_EQ(R::dataRow(in), std::nullopt);
}
