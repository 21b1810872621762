// The settings window's rules: the sidebar's vocabulary, an agent's condensed state, what
// the agents pane shows of each agent, the login switch over a login item, and what the
// island pane offers and says.
#include "Platform/System/LoginItem.h"
#include "VevivaCore/Settings/AgentsPaneRules.h"
#include "VevivaCore/Settings/IslandPaneRules.h"
#include "VevivaCore/Shell/LoginItemSwitch.h"
#include "VevivaCore/Settings/SettingsPanes.h"
#include "VevivaCore/Monitor/SetupState.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;
namespace R = AgentsPaneRules;
namespace I = IslandPaneRules;
using P = CodingProvider;

namespace {

// Builds a connection whose defaults are no issues, hooks on and no hook status, so a case names
// only what differs. The braces fill AgentConnection by position, so the argument order here has
// to follow its member order.
AgentConnection connection(std::set<P> available, std::map<P, std::string> issues = {}, bool hooks = true,
                           std::map<P, HookStatus> status = {}) {
    return {std::move(available), std::move(issues), hooks, std::move(status)};
}

}  // namespace

TEST(SettingsPanes, SidebarMarksAndNames) {
    std::vector<std::pair<MainPane, MainPanes::GroupMark>> marks;
    for (MainPane pane : MainPanes::allCases)
        if (MainPanes::groupMark(pane).kind != MainPanes::GroupMark::Kind::none)
            marks.emplace_back(pane, MainPanes::groupMark(pane));
    using K = MainPanes::GroupMark::Kind;
    // The four marks must come in this order and no other pane may carry one; the divider has
    // empty text.
    const std::vector<std::pair<MainPane, MainPanes::GroupMark>> wanted{
        {MainPane::agents, {K::label, "接入"}},
        {MainPane::island, {K::label, "AI 任务"}},
        {MainPane::menuBar, {K::label, "效率工具"}},
        {MainPane::history, {K::divider, {}}},
    };
    EXPECT_EQ(marks, wanted);
    EXPECT_EQ(MainPanes::accessibleName(MainPane::agents, false), "Agent");
    EXPECT_EQ(MainPanes::accessibleName(MainPane::agents, true), "Agent，需要处理");
    // The phone pane speaks of this computer, not of a Mac.
    EXPECT_EQ(std::string(MainPanes::subtitle(MainPane::phone)).find("Mac"), std::string::npos);
    for (MainPane pane : MainPanes::allCases) EXPECT_FALSE(MainPanes::title(pane).empty());
}

TEST(SetupState, AgentStateFirstMatchWins) {
    const HookStatus broken{false, "坏了", true}, fine{true, "好", false};
    struct Case {
        const char* name;
        AgentConnection in;
        SetupState wanted;
    };
    // The cases fix the order of precedence: availability first, then an issue, then the hook
    // status, which counts only while the hooks are on. An unavailable Codex with issue "x" is
    // therefore missing rather than warning, and a broken status with the hooks off still gives
    // ready.
    const std::vector<Case> cases{
        {"not available, even with an issue", connection({}, {{P::codex, "x"}}), SetupState::missing},
        {"an issue with the hooks off", connection({P::codex}, {{P::codex, "x"}}, false), SetupState::warning},
        {"hooks off: any hook status", connection({P::codex}, {}, false, {{P::codex, broken}}), SetupState::ready},
        {"hooks on, no status yet", connection({P::codex}), SetupState::ready},
        {"hooks on, broken (trust plays no part)", connection({P::codex}, {}, true, {{P::codex, broken}}),
         SetupState::warning},
        {"hooks on, fine", connection({P::codex}, {}, true, {{P::codex, fine}}), SetupState::ready},
    };
    for (const auto& c : cases) EXPECT_EQ(agentState(c.in, P::codex), c.wanted) << c.name;

    EXPECT_FALSE(anyAgentNeedsAttention(connection({P::codex, P::claude})));
    // One agent in the warning state is enough, even though Codex beside it is ready.
    EXPECT_TRUE(anyAgentNeedsAttention(connection({P::codex, P::claude}, {{P::claude, "读不了"}})));
    // A missing agent is no attention.
    EXPECT_FALSE(anyAgentNeedsAttention(connection({}, {{P::claude, "读不了"}})));
}

TEST(AgentsPane, ListedAgentsAndTheFooter) {
    // Codex and Claude are listed even when nothing is available; the other agents appear only
    // once they are in the set.
    EXPECT_EQ(R::shown({}), (std::vector<P>{P::codex, P::claude}));
    EXPECT_EQ(R::shown({P::cursor}), (std::vector<P>{P::codex, P::claude, P::cursor}));
    // The list has its own fixed order, and Claude keeps its place in it although the set passed
    // in lacks it.
    EXPECT_EQ(R::shown({P::gemini, P::cursor, P::codex}), (std::vector<P>{P::codex, P::claude, P::gemini, P::cursor}));
    const std::string tail = "也支持 Gemini CLI 和 Cursor，装好后自动出现在这里。";
    // The argument is the number of agents listed. The sentence about further agents stays at two
    // and three and goes at four, when all of them are already on the list.
    EXPECT_TRUE(R::footer(2).ends_with(tail));
    EXPECT_TRUE(R::footer(3).ends_with(tail));
    EXPECT_FALSE(R::footer(4).ends_with(tail));
    EXPECT_TRUE(R::footer(4).ends_with("记录只在本机读取，不上传。"));

    using T = R::StateWord::Tone;
    EXPECT_EQ(R::stateWord(SetupState::warning, true), (R::StateWord{"需要处理", T::orange}));
    EXPECT_EQ(R::stateWord(SetupState::missing, true), (R::StateWord{"未连接", T::secondary}));
    // For a ready agent the flag changes only the word, between live and timed reading; the tone
    // stays green.
    EXPECT_EQ(R::stateWord(SetupState::ready, true), (R::StateWord{"实时", T::green}));
    EXPECT_EQ(R::stateWord(SetupState::ready, false), (R::StateWord{"定时读取", T::green}));
}

TEST(AgentsPane, EventAgesAreFloored) {
    // Ages are cut down to whole units, not rounded: 119.9 seconds is still 1 minute and 7199
    // seconds still 1 hour. Anything under a minute, including a negative age from an event
    // stamped later than now, reads as just now. Hours are the largest unit, so a full day shows
    // as 24 hours.
    const std::vector<std::pair<double, std::string>> table{
        {-5, "刚刚"}, {0, "刚刚"}, {59.9, "刚刚"}, {60, "1 分钟前"}, {119.9, "1 分钟前"},
        {300, "5 分钟前"}, {3599, "59 分钟前"}, {3600, "1 小时前"}, {7199, "1 小时前"}, {86400, "24 小时前"},
    };
    for (const auto& [seconds, wanted] : table) EXPECT_EQ(R::age(seconds), wanted) << seconds;
    // A fixed time keeps the ages exact, independent of the real clock.
    const Date now = Date{} + 1000000s;
    // The text starts with a line break because it is attached directly to the status text in the
    // hooks row.
    EXPECT_EQ(R::lastEvent(std::nullopt, now), "\n本次启动后尚未收到事件");
    EXPECT_EQ(R::lastEvent(now - 300s, now), "\n最近收到事件：5 分钟前");
}

TEST(AgentsPane, HooksRows) {
    const Date now = Date{} + 1000000s;
    // Makes both agents available with the hooks on, and files the status under the same provider
    // the row is asked for. Each case below then changes one or two fields of its own copy.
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
    // With no event time set, the row still gets a second line saying that nothing has arrived
    // since launch.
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
    // 61 seconds is floored to 1 minute in the expected text below.
    failed.lastHookEvent = now - 61s;
    auto failedRow = R::hooksRow(failed);
    // The order of the lines is fixed: the status text, then the failed trust write, then the last
    // event.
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
    // The untrusted status is still in the map, so it is the switch alone that removes the row.
    off.connection.hooksEnabled = false;
    EXPECT_EQ(R::hooksRow(off), std::nullopt);
    auto none = in(P::codex, untrusted);
    // The reverse case: the hooks stay on and only the status is gone.
    none.connection.hookStatus.clear();
    EXPECT_EQ(R::hooksRow(none), std::nullopt);

    // A status line from outside shows its hidden characters.
    auto odd = R::hooksRow(in(P::claude, {false, "bad\x1b[2Jline\u202e", false}));
    EXPECT_EQ(odd->detail.find('\x1b'), std::string::npos);
    // The escape byte must come out as the four visible characters \x1B; the doubled backslash is
    // only C++ spelling.
    EXPECT_NE(odd->detail.find("\\x1B"), std::string::npos);
}

TEST(AgentsPane, DataRows) {
    R::Inputs in;
    in.provider = P::codex;
    // The trailing slash is deliberate input: the folder below must still shorten to "~/.codex",
    // with exactly one slash after the tilde.
    in.userHome = "/home/ana/";
    in.home = "/home/ana/.codex";
    in.connection = connection({});
    auto row = R::dataRow(in);
    EXPECT_EQ(row->state, SetupState::missing);
    EXPECT_EQ(row->detail, "未找到数据 · ~/.codex");
    EXPECT_EQ(row->title, "本机记录");
    EXPECT_EQ(row->actionTitle, "更改目录…");
    EXPECT_EQ(row->action, R::Row::Action::chooseFolder);

    in.connection = connection({P::codex}, {{P::codex, "数据库损坏"}});
    EXPECT_EQ(R::dataRow(in)->state, SetupState::warning);
    // An issue takes the place of the folder path in the detail; the two are not joined.
    EXPECT_EQ(R::dataRow(in)->detail, "数据库损坏");

    in.connection = connection({P::codex});
    in.home = "/srv/agents/co\ndex";
    EXPECT_EQ(R::dataRow(in)->state, SetupState::ready);
    // A path outside the home is shown in full, and its line break becomes a visible backslash and
    // n, so the detail stays on one line.
    EXPECT_EQ(R::dataRow(in)->detail, "/srv/agents/co\\ndex");
    // A folder beside the home that only shares its beginning keeps its whole path.
    in.home = "/home/anabel/.codex";
    EXPECT_EQ(R::dataRow(in)->detail, "/home/anabel/.codex");

    // Gemini gets no row at all, not a missing one, although a folder is still set in the input.
    in.provider = P::gemini;
    EXPECT_EQ(R::dataRow(in), std::nullopt);
}

TEST(LoginItemSwitch, OutcomesFollowWhatTheItemReports) {
    using S = LoginItemStatus;
    // The first fields script the simulated item: its status before, the status a successful
    // registration leads to, and the errors either direction returns. The last three are what the
    // switch must then report.
    struct Case {
        const char* name;
        S before;
        bool turnOn;
        S afterRegistration;
        std::optional<std::string> registrationError, unregistrationError;
        bool on;
        std::optional<std::string> error;
        bool approval;
    };
    // A failed change leaves the switch where it was: registering from not found with an error
    // stays off, and the scripted enabled status is not reached. The error shown is a prefix
    // chosen by the direction of the change, followed by the item's own message. In the last case
    // registration works but the item reports that approval is needed, which counts as on, without
    // an error.
    const std::vector<Case> cases{
        {"off → on", S::notRegistered, true, S::enabled, {}, {}, true, {}, false},
        {"on → off", S::enabled, false, S::enabled, {}, {}, false, {}, false},
        {"not found → on fails", S::notFound, true, S::enabled, "没有权限", {}, false, "无法开启登录时启动：没有权限", false},
        {"on → off fails", S::enabled, false, S::enabled, {}, "只读", true, "无法关闭登录时启动：只读", false},
        {"switched off by the desktop", S::notRegistered, true, S::requiresApproval, {}, {}, true, {}, true},
    };
    for (const auto& c : cases) {
        auto item = std::make_shared<SimulatedLoginItem>();
        // The item is scripted before the switch is built over it, so the first isOn check answers
        // for the starting status.
        item->setStatus(c.before);
        item->setRegistrationOutcome(c.afterRegistration, c.registrationError);
        item->setUnregistrationError(c.unregistrationError);
        LoginItemSwitch login(item);
        // Waiting for approval counts as on here too, the same as enabled.
        EXPECT_EQ(login.isOn(), c.before == S::enabled || c.before == S::requiresApproval) << c.name;
        login.set(c.turnOn);
        EXPECT_EQ(login.isOn(), c.on) << c.name;
        EXPECT_EQ(login.error(), c.error) << c.name;
        EXPECT_EQ(login.needsApproval(), c.approval) << c.name;
        // The status shown is read back from the item.
        EXPECT_EQ(login.status(), item->status()) << c.name;
    }
    // A null item is allowed: the switch reports itself unavailable and off, and setting it does
    // nothing and leaves no error.
    LoginItemSwitch none(nullptr);
    EXPECT_FALSE(none.isAvailable());
    EXPECT_FALSE(none.isOn());
    none.set(true);
    EXPECT_EQ(none.error(), std::nullopt);
}

TEST(IslandPane, ScreensAndTheirFooter) {
    const std::vector<IslandDisplayOption> displays{{"A", "内建 · 系统主屏幕", false}, {"B", "外接", true}};
    auto labels = [](const std::vector<I::Option<std::string>>& options) {
        std::vector<std::string> out;
        for (const auto& o : options) out.push_back(o.label + "=" + o.value);
        return out;
    };
    // The first row has an empty value, which is how following the main screen is expressed; the
    // displays come after it in the order given.
    EXPECT_EQ(labels(I::screenOptions(displays, "")),
              (std::vector<std::string>{"跟随主屏幕=", "内建 · 系统主屏幕=A", "外接=B"}));
    EXPECT_EQ(labels(I::screenOptions(displays, "B")), labels(I::screenOptions(displays, "")));
    // "gone" matches neither display, so a fourth row labelled as disconnected carries that id and
    // the selection is not lost from the list.
    EXPECT_EQ(labels(I::screenOptions(displays, "gone")),
              (std::vector<std::string>{"跟随主屏幕=", "内建 · 系统主屏幕=A", "外接=B", "已断开的屏幕=gone"}));
    EXPECT_EQ(I::screenFooter(std::nullopt), "只在所选屏幕显示一份；该屏幕断开时隐藏，重新连接后恢复。");
    // A given message is returned unchanged in place of the standing text.
    EXPECT_EQ(I::screenFooter(std::string("所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。")),
              "所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。");
}

TEST(IslandPane, PickerValues) {
    auto pairs = [](const std::vector<I::Option<std::int64_t>>& options) {
        std::vector<std::string> out;
        // Label, value and divider go into one string, so the literals below also state that a row
        // has no divider.
        for (const auto& o : options) out.push_back(o.label + "=" + std::to_string(o.value) + (o.dividerBefore ? "|" : ""));
        return out;
    };
    // The font values are steps above the default, from 0 to 2, not point sizes.
    EXPECT_EQ(pairs(I::fontOptions()), (std::vector<std::string>{"默认=0", "大一号=1", "大两号=2"}));
    EXPECT_EQ(pairs(I::maxWidthOptions()), (std::vector<std::string>{"560 pt=560", "620 pt=620", "680 pt（默认）=680",
                                                                      "740 pt=740", "800 pt=800"}));
    // Height 0 stands for automatic, whereas every other value here equals the points in its
    // label.
    EXPECT_EQ(pairs(I::maxHeightOptions()),
              (std::vector<std::string>{"自动（最多 6 行，默认）=0", "400 pt=400", "500 pt=500", "600 pt=600",
                                        "700 pt=700", "800 pt=800"}));
    EXPECT_EQ(pairs(I::resultHeightOptions()),
              (std::vector<std::string>{"160 pt=160", "240 pt（默认）=240", "320 pt=320", "400 pt=400"}));
    // Values are minutes, so 24 hours is 24 × 60 = 1440. Zero means not archiving rather than
    // archiving at once; it sits last and is the one row with a divider.
    EXPECT_EQ(pairs(I::archiveOptions()),
              (std::vector<std::string>{"30 分钟=30", "1 小时=60", "2 小时（默认）=120", "4 小时=240", "8 小时=480",
                                        "24 小时=1440", "不归档=0|"}));
    std::vector<std::string> modifiers;
    // The label names the key while the raw value keeps its own word, so Alt pairs with "option"
    // and Super with "command".
    for (const auto& o : I::modifierOptions()) modifiers.push_back(o.label + "=" + std::string(rawValue(o.value)));
    EXPECT_EQ(modifiers, (std::vector<std::string>{"Ctrl（默认）=control", "Alt=option", "Super=command"}));
}

TEST(IslandPane, AttentionFooterPerModifier) {
    const std::vector<std::pair<AttentionShortcutModifier, std::string>> table{
        {AttentionShortcutModifier::control, "Ctrl"},
        {AttentionShortcutModifier::option, "Alt"},
        {AttentionShortcutModifier::command, "Super"},
    };
    for (const auto& [modifier, s] : table) {
        const std::string footer = I::attentionFooter(modifier);
        // The modifier is named in the opening phrase and again before each key, so both places
        // have to follow the argument.
        EXPECT_TRUE(footer.starts_with("按住 " + s + " 片刻，")) << s;
        for (const char* key : {"N、", "Y、", "A、", "B、", "T、", "1–9、", "↩。"})
            EXPECT_NE(footer.find(s + "+" + key), std::string::npos) << s << key;
        // No other modifier's name may be left in the text: the footer for Alt must contain
        // neither "Ctrl" nor "Super".
        for (const auto& [other, glyph] : table) {
            if (other != modifier) {
                EXPECT_EQ(footer.find(glyph), std::string::npos) << s;
            }
        }
    }
}

TEST(IslandPane, MissingModelLines) {
    // The summary and the work map use the same two flags but different sentences, so each
    // function is checked for its own wording.
    EXPECT_EQ(I::summaryMissing(true, false), "还没有在「AI 模型」里配置语言模型");
    EXPECT_EQ(I::summaryMissing(false, false), std::nullopt);
    EXPECT_EQ(I::summaryMissing(true, true), std::nullopt);
    EXPECT_EQ(I::workMapMissing(true, false), "总结今天需要在「AI 模型」里配置语言模型");
    EXPECT_EQ(I::workMapMissing(false, false), std::nullopt);
}

TEST(IslandPane, PreviewGeometry) {
    desktop::ScreenInfo plain{.id = "A"}, notched{.id = "B"};
    // Only this screen has a top inset, and that is what makes it count as notched.
    notched.safeAreaTop = 32;
    const std::vector<desktop::ScreenInfo> screens{plain, notched};
    // Without a display there is nothing to look up, and the answer is no notch.
    EXPECT_FALSE(I::notched(std::nullopt, screens));
    EXPECT_FALSE(I::notched(IslandDisplayOption{"A", "", false}, screens));
    // The screen is found by id; the display's name is empty here and plays no part.
    EXPECT_TRUE(I::notched(IslandDisplayOption{"B", "", false}, screens));
    struct Case {
        bool notched;
        IslandCompactStyle style;
        double width;
        int limit;
    };
    // Each row follows one path: the notch flag gives a width of 185 or 0, and that width then
    // feeds both the strip width and the title limit. With a notch the detailed strip grows by 105
    // and the clean one by 181, while the title limit drops from 9 to 7 in both styles.
    for (const Case& c : {Case{false, IslandCompactStyle::detailed, 330, 9}, Case{false, IslandCompactStyle::clean, 128, 9},
                          Case{true, IslandCompactStyle::detailed, 435, 7}, Case{true, IslandCompactStyle::clean, 309, 7}}) {
        const double notch = I::previewNotchWidth(c.notched);
        EXPECT_EQ(notch, c.notched ? 185 : 0);
        EXPECT_EQ(I::previewStripWidth(c.style, notch), c.width);
        EXPECT_EQ(I::previewTitleLimit(notch), c.limit);
    }
}
