/*
 * Checks the rules behind the island's list and header as plain function calls: values go in, and
 * sizes, texts, row IDs or chosen sessions come back. No controller, queue or clock takes part, so
 * each test builds its own input and shares no state with the others. Several tests walk a table
 * of cases in a loop. The user-visible Chinese strings are compared in full, so a wording change
 * in the rules must be made here too.
 */
#include "VevivaCore/Island/IslandHeaderRules.h"
#include "VevivaCore/Island/IslandListRules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace veviva;
namespace L = IslandListRules;
using Kind = CodexAppServerPendingRequest::Kind;

TEST(IslandListRules, ScrollHeightLimits) {
    struct Case {
        std::optional<double> visible;
        int maxHeight;
        bool attention;
        double notch;
        double limit;
    };
    // The rows fit a screen cap of the visible height less 90, but at least 120: 500 gives 410,
    // while 180 gives 90 and so 120. A set height first loses the notch and 56: 400 gives 344, and
    // 150 with a notch of 37 gives 57, which is raised to 120.
    const Case cases[] = {
        {std::nullopt, 0, false, 0, 334},  // no screen: cap 510
        {std::nullopt, 0, true, 37, 507},  // 600 − 37 − 56 = 507 under the cap 510
        {1000, 0, false, 0, 334},         {1000, 0, true, 37, 507},
        {1000, 400, false, 0, 344},                                    // a set height counts without attention too
        {180, 0, false, 0, 120},                                       // cap max(120, 90)
        {180, 0, true, 0, 120},           {1000, 150, true, 37, 120},  // never below 120
        {500, 800, true, 0, 410},                                      // the screen cap wins
    };
    // A failing case prints -1 where it has no screen height.
    for (const auto& c : cases)
        EXPECT_EQ(L::scrollHeightLimit(c.visible, c.maxHeight, c.attention, c.notch), c.limit)
            << c.visible.value_or(-1) << " " << c.maxHeight << " " << c.attention;
}

// The first flag wins over the second: with both true the unavailable text appears, not the
// loading one. Only with both false do the messages matter.
TEST(IslandListRules, EmptyStates) {
    EXPECT_EQ(L::emptyState(true, true, {}).title, "AI 任务状态暂时不可用");
    EXPECT_EQ(L::emptyState(false, true, {}).title, "正在读取 AI 任务…");
    const auto quiet = L::emptyState(false, false, {});
    EXPECT_EQ(quiet, (L::EmptyState{"sparkle.magnifyingglass", "还没有可显示的任务",
                                    "在本机 Codex 或 Claude Code 中开始一个任务，进展会显示在这里。"}));
    // Of several messages only the first becomes the line.
    EXPECT_EQ(L::emptyState(false, false, {"数据库被锁定", "later"}).line, "数据库被锁定");
}

TEST(IslandListRules, ShortcutsAndRowTexts) {
    // Indexes count from zero and shortcuts from one, so index 8 gives 9, and indexes 9 to 11 get
    // none. With the flag false no row has one.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(L::shortcut(true, i), i < 9 ? std::optional<int>(i + 1) : std::nullopt) << i;
        EXPECT_FALSE(L::shortcut(false, i));
    }
    // The provider is left at its default, which the expected texts show to be Codex.
    CodingSession codex;
    codex.sessionID = "t1";
    codex.status = CodingSessionStatus::running;
    EXPECT_EQ(L::conversationHelp(codex, false), "向此会话排队下一轮消息");
    EXPECT_EQ(L::conversationHelp(codex, true), "处理这条 Codex 请求");
    CodingSession claude = codex;
    claude.provider = CodingProvider::claude;
    EXPECT_EQ(L::conversationHelp(claude, false), "在 Zadadizu 继续此会话");
    EXPECT_EQ(L::conversationAccessibility(claude), "在 Zadadizu 对话：未命名任务");

    // Only the copy gets a title, so the Codex session below still reads as an untitled task.
    claude.title = "重构";
    EXPECT_EQ(L::rowAccessibility(claude, false, false, "打开终端"), "Claude Code，重构，进行中，打开终端");
    EXPECT_EQ(L::rowAccessibility(claude, false, true, "打开终端"), "Claude Code，重构，进行中，查看待处理请求");
    // The first flag replaces both the status and the action: this session is running, yet it
    // reads as waiting for the user. The second flag, one line up, replaces the action alone.
    EXPECT_EQ(L::rowAccessibility(codex, true, false, "打开"), "Codex，未命名任务，等你处理，查看待处理请求");
}

// A request gets a row of its own only when nothing else on the island already stands for it.
TEST(IslandListRules, OrphanedRequests) {
    CodingSession listed;
    listed.sessionID = "listed";
    CodingSession claudeSameID;
    claudeSameID.sessionID = "claude-thread";
    claudeSameID.provider = CodingProvider::claude;
    std::set<std::string> appServerThreads{"busy"};
    std::set<std::string> hookThreads{"hooked"};
    L::OrphanSources sources;
    sources.attentionRowID = "head";
    sources.sessions = {listed, claudeSameID};
    // a1 drops out because its thread is a listed session, and head because its row is the
    // attention row. a3 stays although a listed session has the same ID: that session is Claude's,
    // so the ID alone is no match.
    sources.appServer = {{"a1", "listed", Kind::commandApproval},
                         {"a2", "stray", Kind::userInput, "Ship it?"},
                         {"head", "stray2", Kind::commandApproval},
                         {"a3", "claude-thread", Kind::fileChangeApproval}};
    // Each of the first three falls to a different rule: d1 to an app-server request on its
    // thread, d2 to a hook approval, d3 to a listed session.
    sources.desktop = {{"d1", "busy", Kind::commandApproval},
                       {"d2", "hooked", Kind::commandApproval},
                       {"d3", "listed", Kind::commandApproval},
                       {"d4", "lonely", Kind::permissionsApproval}};
    // Both lambdas hold their sets by reference, so the sets must outlive the calls below.
    sources.hasAppServerRequest = [&](const std::string& t) { return appServerThreads.count(t) > 0; };
    sources.hasHookApproval = [&](const std::string& t) { return hookThreads.count(t) > 0; };

    std::vector<std::string> ids;
    for (const auto& r : L::orphanedAppServerRows(sources)) ids.push_back(r.rowID);
    EXPECT_EQ(ids, (std::vector<std::string>{"a2", "a3"}));
    ids.clear();
    for (const auto& r : L::orphanedDesktopRows(sources)) ids.push_back(r.rowID);
    EXPECT_EQ(ids, (std::vector<std::string>{"d4"}));

    struct Title {
        L::OrphanRequest request;
        bool desktop;
        const char* title;
    };
    // The same kind reads differently by source: a user input shows its question, or a general
    // text without one, from the app server, but asks to confirm an operation from the desktop.
    const Title titles[] = {
        {{"r", "t", Kind::commandApproval}, false, "正在请求权限：执行命令"},
        {{"r", "t", Kind::permissionsApproval}, false, "正在请求权限：本回合所请求的权限"},
        {{"r", "t", Kind::userInput, "Ship it?"}, false, "正在问你：Ship it?"},
        {{"r", "t", Kind::userInput}, false, "正在问你：Codex 提问"},
        {{"r", "t", Kind::permissionsApproval}, true, "正在请求审批：访问权限"},
        {{"r", "t", Kind::userInput}, true, "正在请求审批：确认操作"},
        {{"r", "t", Kind::fileChangeApproval}, true, "正在请求审批：修改文件"},
    };
    for (const auto& t : titles) EXPECT_EQ(L::orphanTitle(t.request, t.desktop), t.title);
    EXPECT_EQ(L::orphanDetail({"r", "019a-thread"}), "Codex · 019a-thread");
    EXPECT_EQ(L::orphanAccessibility(false), "Codex 任务等你处理，查看待处理请求");
    EXPECT_EQ(L::orphanAccessibility(true), "Codex 等待审批，查看待处理请求");
}

// The header's attention chip: the session that has waited longest, whatever the list's order.
TEST(IslandListRules, LongestWaitFirst) {
    // Times count back from a fixed point, so a larger minutesAgo means an older activity and the
    // result never depends on the real clock.
    auto session = [](const char* id, CodingSessionStatus status, int minutesAgo) {
        CodingSession s;
        s.sessionID = id;
        s.status = status;
        s.lastActivityAt = Date{} + std::chrono::hours(1) - std::chrono::minutes(minutesAgo);
        return s;
    };
    using S = CodingSessionStatus;
    struct Case {
        std::vector<CodingSession> sessions;
        std::optional<std::string> chosen;
    };
    // Only waiting sessions compete: the one running for 40 minutes loses to the one waiting for
    // 20. On a tie the earlier in the list wins.
    const Case cases[] = {
        {{}, std::nullopt},
        {{session("busy", S::running, 30), session("done", S::completed, 50)}, std::nullopt},
        {{session("recent", S::waiting, 2), session("old", S::waiting, 20), session("older-busy", S::running, 40)}, "old"},
        {{session("first", S::waiting, 5), session("second", S::waiting, 5)}, "first"},
    };
    for (const auto& c : cases) {
        const auto chosen = L::longestWait(c.sessions);
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->sessionID) : std::nullopt, c.chosen)
            << c.sessions.size() << " sessions";
    }
}

TEST(IslandListRules, HeaderActions) {
    using K = L::HeaderAction::Kind;
    auto kinds = [](const std::vector<L::HeaderAction>& actions) {
        std::vector<K> k;
        for (const auto& a : actions) k.push_back(a.kind);
        return k;
    };
    // The second flag adds the work map between sound and new task; the order of the others stays.
    EXPECT_EQ(kinds(L::headerActions(true, false)), (std::vector<K>{K::sound, K::newTask, K::settings}));
    const auto all = L::headerActions(false, true);
    EXPECT_EQ(kinds(all), (std::vector<K>{K::sound, K::workMap, K::newTask, K::settings}));
    // With sound off the icon shows the present state, while the text names what a click will do.
    EXPECT_EQ(all[0], (L::HeaderAction{K::sound, "speaker.slash.fill", "开启提示音", "开启提示音"}));
    EXPECT_EQ(L::headerActions(true, false)[0].help, "关闭提示音");
    EXPECT_EQ(all[3].accessibility, "打开 Zadadizu 设置");
}

TEST(IslandHeaderRules, HelpTextsAndBreakdown) {
    CodingSession longest;
    longest.title = "迁移数据库";
    EXPECT_EQ(IslandHeaderRules::attentionHelp(3, longest, "1h"),
              "3 个任务等你处理，等得最久的「迁移数据库」已等 1h，点击先处理它");
    // Without a session the wait is left out, even though a duration is passed.
    EXPECT_EQ(IslandHeaderRules::attentionHelp(2, std::nullopt, "1h"), "2 个任务等你处理");
    longest.title.clear();
    EXPECT_EQ(IslandHeaderRules::attentionHelp(1, longest, "5m"),
              "1 个任务等你处理，等得最久的「未命名任务」已等 5m，点击先处理它");
    EXPECT_EQ(IslandHeaderRules::runningHelp(4), "4 个任务进行中");

    using P = CodingProvider;
    using S = CodingSessionStatus;
    struct Case {
        std::map<std::pair<P, S>, int> counts;
        const char* text;
    };
    // The result has one line per provider, with Codex ahead of Claude Code although the case
    // names Claude first. Completed sessions add nothing, so a provider with only those gets no
    // line and the text stays empty.
    const Case cases[] = {
        {{{{P::claude, S::running}, 1}, {{P::codex, S::waiting}, 2}}, "Codex：2 等你\nClaude Code：1 运行"},
        {{{{P::gemini, S::waiting}, 1}, {{P::gemini, S::running}, 1}}, "Gemini CLI：1 等你，1 运行"},
        {{{{P::cursor, S::completed}, 4}}, ""},
    };
    for (const auto& c : cases) {
        const auto text = IslandHeaderRules::providerBreakdown([&](P p, S s) {
            const auto it = c.counts.find({p, s});
            // A pair absent from the table counts as zero, so a case names only the counts it
            // needs.
            return it == c.counts.end() ? 0 : it->second;
        });
        EXPECT_EQ(text, c.text);
    }
    // With the flag false and both counts zero there is no lead; the flag alone, or a last count
    // of 1, is enough to show it.
    EXPECT_FALSE(IslandHeaderRules::showsLead(false, 0, 0));
    EXPECT_TRUE(IslandHeaderRules::showsLead(true, 0, 0));
    EXPECT_TRUE(IslandHeaderRules::showsLead(false, 0, 1));
}
