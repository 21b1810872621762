/*
 * Exercises the status menu, the status button and the global hot-key table by building inputs and
 * comparing the returned values. The menu tests start from a shared twelve-task fixture, change
 * one or two inputs, and rebuild, so each difference in the entries can be traced to that change.
 * Menu content is checked either by position, which pins the order, or by title lookup, which
 * survives reordering. The hot-key tests cover the round trip of binding ids: producing them in a
 * fixed order, routing registration errors back by id, and parsing launch ids into a target and an
 * access flag.
 */
#include "VevivaCore/Shell/AppHotKeys.h"
#include "VevivaCore/Shell/StatusMenu.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Row 2 gets an empty title so that the menu has to fall back to 未命名任务; other rows read "task n".
// The age and open label reappear in the row's tooltip.
StatusMenu::SessionRow row(int n, CodingSessionStatus status = CodingSessionStatus::waiting) {
    return {.identity = "claude:s" + std::to_string(n),
            .projectName = "proj" + std::to_string(n),
            .title = n == 2 ? "" : "task " + std::to_string(n),
            .status = status,
            .age = std::to_string(n) + " 分钟",
            .openLabel = "iTerm2"};
}

// The summary counts 12, 2 and 5 differ, so swapping them would change the first line. Only three
// rows accompany 12 attention sessions, which leaves 12 - 3 = 9 for the overflow line.
StatusMenu::Input twelveWaiting() {
    StatusMenu::Input input;
    StatusMenu::MonitorState monitor;
    monitor.attentionCount = 12;
    monitor.runningCount = 2;
    monitor.unreadCount = 5;
    monitor.attentionSessionCount = 12;
    monitor.firstSessions = {row(1), row(2, CodingSessionStatus::running), row(3, CodingSessionStatus::failed)};
    input.monitor = monitor;
    return input;
}

// Copies the titles out and stands in "---" for separators, so one vector comparison covers both
// grouping and order.
std::vector<std::string> titles(const std::vector<StatusMenuEntry>& menu) {
    std::vector<std::string> out;
    for (const auto& entry : menu) out.push_back(entry.separator ? "---" : entry.title);
    return out;
}

// Returns the first entry with this title as a reference into the caller's vector, so the menu
// must outlive any use of the result.
const StatusMenuEntry& find(const std::vector<StatusMenuEntry>& menu, const std::string& title) {
    for (const auto& entry : menu)
        if (entry.title == title) return entry;
    // A reference cannot express "not found", so a missing title throws and fails the test rather
    // than yielding a bogus entry.
    throw std::runtime_error("no entry " + title);
}

}  // namespace

TEST(StatusMenu, TwelveWaitingTasksShowThreeRowsAndCountTheOtherNine) {
    auto menu = StatusMenu::build(twelveWaiting());
    // Comparing the complete list also catches extra entries, missing separators and reordering,
    // which title lookups would miss.
    EXPECT_EQ(titles(menu),
              (std::vector<std::string>{"12 等你处理 · 2 运行中 · 5 新动态", "proj1 · task 1", "proj2 · 未命名任务",
                                        "proj3 · task 3", "    另有 9 个，在灵动岛中查看", "隐藏灵动岛", "新建任务…", "---",
                                        "近 7 天会话…", "还没有应用，请在设置中添加", "---", "添加新应用…", "主界面…",
                                        "设置…", "---", "退出 Zadadizu"}));
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_FALSE(menu[4].enabled);
    EXPECT_EQ(menu[4].action, StatusMenuAction::none);

    // Index 0 is the summary, so row(2) sits at index 2. It is the running row, hence the waveform
    // symbol, and its tooltip joins status word, age and open label.
    const StatusMenuEntry& second = menu[2];
    EXPECT_EQ(second.action, StatusMenuAction::openSession);
    EXPECT_EQ(second.representedObject, "claude:s2");
    EXPECT_EQ(second.indentation, 1);
    EXPECT_EQ(second.symbol, "waveform");
    EXPECT_EQ(second.symbolDescription, "进行中");
    EXPECT_EQ(second.tooltip, "进行中 · 距最近活动 2 分钟 · iTerm2");
    EXPECT_EQ(menu[3].symbol, "exclamationmark");
    EXPECT_EQ(find(menu, "设置…").keyEquivalent, ",");
    EXPECT_EQ(find(menu, "退出 Zadadizu").keyEquivalent, "q");
    EXPECT_EQ(find(menu, "退出 Zadadizu").action, StatusMenuAction::quit);
}

TEST(StatusMenu, ExactlyThreeWaitingHasNoOverflowLine) {
    auto input = twelveWaiting();
    // Three sessions minus three rows leaves nothing to count. attentionCount stays at 12, which
    // shows that the overflow line depends on the session count instead.
    input.monitor->attentionSessionCount = 3;
    // The menu passed to titles may be a temporary; the loop stays valid because titles returns
    // its own copies of the strings.
    for (const auto& title : titles(StatusMenu::build(input))) EXPECT_EQ(title.find("另有"), std::string::npos);
}

TEST(StatusMenu, ReadErrorReplacesTheSummaryButKeepsTheRows) {
    auto input = twelveWaiting();
    input.monitor->readError = "boom";
    // Switching the island off flips the toggle's title from 隐藏灵动岛 to 显示灵动岛, while its action
    // remains toggleIsland.
    input.monitor->islandEnabled = false;
    auto menu = StatusMenu::build(input);
    EXPECT_EQ(menu[0].title, "AI 任务状态读取异常 · 请在「设置 → Agent」中检查");
    EXPECT_EQ(menu[1].title, "proj1 · task 1");
    EXPECT_EQ(find(menu, "显示灵动岛").action, StatusMenuAction::toggleIsland);
}

TEST(StatusMenu, WithoutMonitorOnlyTheAlwaysAndLauncherGroups) {
    StatusMenu::Input input;
    // Set on purpose although no monitor exists: the menu must still open with a separator
    // followed directly by the sessions entry.
    input.remoteLine = "never shown without a monitor";
    auto menu = StatusMenu::build(input);
    EXPECT_EQ(menu[0].separator, true);
    EXPECT_EQ(menu[1].title, "近 7 天会话…");
}

TEST(StatusMenu, ProfilesProxyPocketRemoteAndWorkMap) {
    auto input = twelveWaiting();
    input.monitor->showsWorkMap = true;
    input.remoteLine = "钉钉 · 已连接";
    input.pocketCollapsed = true;
    // A reference into input, so the later edits to launcher reach the next build without being
    // copied back.
    auto& launcher = input.launcher;
    launcher.configuration.proxy.enabled = true;
    launcher.proxySummary = "HTTP 代理";
    launcher.endpointDescription = "127.0.0.1:7890";
    AppProfile gui{.id = "a", .name = "Browser", .kind = AppKind::gui, .hotKey = HotKey{0, HotKey::command}};
    AppProfile cli{.id = "b", .name = "Tool", .kind = AppKind::cli};
    AppProfile plain{.id = "c", .name = "Plain"};
    launcher.configuration.profiles = {gui, cli, plain};
    // Errors and messages are both keyed by profile id. "a" appears in both to test precedence,
    // "b" has only a message, and "c" has neither and so gets no tooltip.
    launcher.hotKeyErrors = {{"a", "这个快捷键已被占用"}};
    launcher.lastMessages = {{"a", "launched"}, {"b", "已启动"}};
    launcher.isBusy = true;

    auto menu = StatusMenu::build(input);
    auto all = titles(menu);
    // Yields the index of the first match, or all.size() when absent, so indexing with at(...) + 1
    // requires the title to be present.
    auto at = [&](const std::string& t) { return std::find(all.begin(), all.end(), t) - all.begin(); };
    EXPECT_EQ(all[at("新建任务…") + 1], "钉钉 · 已连接");
    EXPECT_EQ(all[at("近 7 天会话…") + 1], "HTTP 代理 · 127.0.0.1:7890");
    EXPECT_EQ(all[at("近 7 天会话…") + 2], "---");

    const auto& browser = find(menu, "Browser");
    EXPECT_EQ(browser.secondary, "Super+A");
    EXPECT_EQ(browser.symbol, "app");
    EXPECT_EQ(browser.tooltip, "这个快捷键已被占用");  // the clash wins over the last launch message
    EXPECT_FALSE(browser.enabled);                     // busy
    EXPECT_EQ(browser.representedObject, "a");
    EXPECT_EQ(find(menu, "Tool").symbol, "terminal");
    EXPECT_EQ(find(menu, "Tool").tooltip, "已启动");
    EXPECT_FALSE(find(menu, "Plain").tooltip.has_value());
    EXPECT_FALSE(find(menu, "Plain").secondary.has_value());
    EXPECT_FALSE(find(menu, "App 流量：未验证").enabled);
    EXPECT_EQ(find(menu, "今日图谱").action, StatusMenuAction::showWorkMap);
    const auto& pocket = find(menu, "用口袋打开状态栏图标");
    EXPECT_EQ(pocket.checked, true);
    // Adjacent indices mean no separator stands between the traffic line and the add-app entry.
    EXPECT_EQ(at("App 流量：未验证") + 1, at("添加新应用…"));
    EXPECT_LT(at("今日图谱"), at("用口袋打开状态栏图标"));

    // Busy and unusable configuration each disable a profile on their own, so they are tried one
    // at a time before both are cleared.
    launcher.isBusy = false;
    launcher.configurationUsable = false;
    EXPECT_FALSE(find(StatusMenu::build(input), "Browser").enabled);
    launcher.configurationUsable = true;
    EXPECT_TRUE(find(StatusMenu::build(input), "Browser").enabled);
}

TEST(StatusMenu, ButtonCountTooltipAndAccessibility) {
    // With zero waiting, the button text is empty and the accessibility label is just the name,
    // yet the tooltip still reports both counts.
    EXPECT_EQ(StatusMenu::button(0, 3, std::nullopt),
              (StatusButtonState{"", "Zadadizu · 0 个等你处理 · 3 个运行中", "Zadadizu"}));
    EXPECT_EQ(StatusMenu::button(12, 1, std::nullopt),
              (StatusButtonState{"12", "Zadadizu · 12 个等你处理 · 1 个运行中", "Zadadizu，12 个任务等你处理"}));
    // A read error replaces the counts in the tooltip, and the error text "x" itself is not shown.
    EXPECT_EQ(StatusMenu::button(2, 1, std::string("x")).tooltip, "Zadadizu · AI 任务状态读取异常");
}

TEST(StatusMenu, StatusSymbolsAndWords) {
    const std::vector<std::tuple<CodingSessionStatus, std::string, std::string>> table{
        {CodingSessionStatus::running, "waveform", "进行中"},
        {CodingSessionStatus::waiting, "hand.raised.fill", "等你处理"},
        {CodingSessionStatus::completed, "checkmark", "已完成"},
        {CodingSessionStatus::failed, "exclamationmark", "执行失败"},
        {CodingSessionStatus::interrupted, "pause.fill", "已中断"},
        {CodingSessionStatus::idle, "circle.dotted", "空闲"},
        {CodingSessionStatus::unknown, "ellipsis", "状态未知"},
    };
    for (const auto& [status, symbol, word] : table)
        EXPECT_EQ(StatusMenu::statusSymbol(status), (StatusMenu::StatusSymbol{symbol, word}));
}

TEST(AppHotKeys, BindingsInOrderWithTheirIdsNamesAndChords) {
    TaskHotKeys chords;
    chords.nextTask = HotKey{45, HotKey::command | HotKey::option};
    // Launch chords are stored without the "launch." prefix that the binding ids carry.
    chords.launch["newTaskCommand.codexITerm.fullAccess"] = HotKey{8, HotKey::control};
    AppProfile withChord{.id = "p1", .name = "Browser", .hotKey = HotKey{0, HotKey::command}};
    AppProfile without{.id = "p2", .name = "Tool"};
    // Profiles come first, then three task commands, then four launch commands. Entries without a
    // chord are still listed, so with two profiles the last launch command is at 2 + 3 + 3 = 8.
    auto list = AppHotKeys::bindings({withChord, without}, chords);
    std::vector<std::pair<std::string, std::string>> idsAndNames;
    for (const auto& b : list) idsAndNames.emplace_back(b.id, b.name);
    EXPECT_EQ(idsAndNames, (std::vector<std::pair<std::string, std::string>>{
                               {"p1", "Browser"},
                               {"p2", "Tool"},
                               {"veviva.next-task", "跳到下一个任务"},
                               {"veviva.new-task", "新建任务"},
                               {"veviva.switcher", "打开切换器"},
                               {"launch.newTaskCommand.claudeITerm", "在终端启动 Claude Code"},
                               {"launch.newTaskCommand.claudeITerm.fullAccess", "在终端启动 Claude Code（完全访问）"},
                               {"launch.newTaskCommand.codexITerm", "在终端启动 Codex"},
                               {"launch.newTaskCommand.codexITerm.fullAccess", "在终端启动 Codex（完全访问）"},
                           }));
    EXPECT_EQ(list[0].hotKey, withChord.hotKey);
    EXPECT_FALSE(list[1].hotKey.has_value());
    EXPECT_EQ(list[2].hotKey, chords.nextTask);
    EXPECT_FALSE(list[3].hotKey.has_value());
    EXPECT_EQ(list[8].hotKey, (HotKey{8, HotKey::control}));
    // Index 7 is the same Codex command without full access; it must not pick up the chord set for
    // the full-access variant.
    EXPECT_FALSE(list[7].hotKey.has_value());
}

TEST(AppHotKeys, ErrorsGoToTheMonitorUnderCommandKeysAndTheRestToProfiles) {
    // Launch errors lose their "launch." prefix on the way to the monitor. "launchpad" shares only
    // the letters, not the dot, so it must stay a profile id.
    auto routed = AppHotKeys::route({{"veviva.next-task", "占用"},
                                     {"veviva.switcher", "不支持"},
                                     {"launch.newTaskCommand.claudeITerm", "被占用"},
                                     {"p1", "冲突"},
                                     {"launchpad", "profile whose id merely starts alike"}});
    EXPECT_EQ(routed.monitor.nextTask, "占用");
    EXPECT_FALSE(routed.monitor.newTask.has_value());
    EXPECT_EQ(routed.monitor.switcher, "不支持");
    EXPECT_EQ(routed.monitor.launch, (std::map<std::string, std::string>{{"newTaskCommand.claudeITerm", "被占用"}}));
    EXPECT_EQ(routed.profiles,
              (std::map<std::string, std::string>{{"p1", "冲突"}, {"launchpad", "profile whose id merely starts alike"}}));
    EXPECT_EQ(AppHotKeys::route({}), AppHotKeys::RoutedErrors{});
}

TEST(AppHotKeys, LaunchIdsMatchExactly) {
    EXPECT_EQ(AppHotKeys::launch("launch.newTaskCommand.codexITerm.fullAccess"),
              std::make_optional(std::pair{TaskTarget::codexITerm, true}));
    EXPECT_EQ(AppHotKeys::launch("launch.newTaskCommand.claudeITerm"),
              std::make_optional(std::pair{TaskTarget::claudeITerm, false}));
    // The prefix is required, a codexApp target is rejected even with it, and a trailing space is
    // not trimmed.
    EXPECT_FALSE(AppHotKeys::launch("newTaskCommand.claudeITerm").has_value());
    EXPECT_FALSE(AppHotKeys::launch("launch.newTaskCommand.codexApp").has_value());
    EXPECT_FALSE(AppHotKeys::launch("launch.newTaskCommand.claudeITerm ").has_value());
}
