// The agents pane over a monitor on fakes, offscreen: each agent's state, and the Codex trust
// failure on the Codex row only. Every state is rendered for a person to look at.
#include "Platform/System/LoginItem.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Settings/AgentsPane.h"
#include "tests/Support/LinuxWords.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace settingstest;
using monitortest::Harness;
using P = CodingProvider;

struct AgentsFixture {
    QuietAnimations quiet;
    Harness h;
    CodexMonitorModel& monitor;
    AgentsFixture() : monitor(h.make()) {
        monitor.availableProviders.set({P::codex, P::claude});
        monitor.hooksEnabled.initialize(true);
    }
    std::unique_ptr<AgentsPane> pane() {
        auto made = std::make_unique<AgentsPane>(AgentsPane::Services{&monitor, h.clock, h.userHome(), nullptr});
        showPane(*made, 1000);
        return made;
    }
};

TEST(AgentsPane, ListsTheAgentsWithTheirState) {
    AgentsFixture f;
    auto pane = f.pane();
    EXPECT_TRUE(pane->hooksSwitch()->isChecked());
    EXPECT_TRUE(pane->section(P::codex));
    EXPECT_TRUE(pane->section(P::claude));
    EXPECT_FALSE(pane->section(P::gemini));
    EXPECT_FALSE(pane->section(P::cursor));
    EXPECT_TRUE(pane->footerLabel()->text().endsWith("也支持 Gemini CLI 和 Cursor，装好后自动出现在这里。"));
    // Hooks on without a status yet: live, and no hooks row.
    EXPECT_EQ(text(pane->stateWord(P::codex)), "实时");
    EXPECT_EQ(pane->hooksRow(P::codex), nullptr);
    ASSERT_TRUE(pane->dataRow(P::codex));
    EXPECT_EQ(pane->dataRow(P::codex)->detail()->fullText().toStdString(),
              AgentsPaneRules::displayedFolder(f.h.codexHome(), f.h.userHome()));
    EXPECT_EQ(pane->dataRow(P::codex)->button()->text(), "更改目录…");

    // The disclosure of the files starts closed.
    EXPECT_FALSE(shown(pane->filesText()));
    QTest::mouseClick(pane->filesDisclosure(), Qt::LeftButton);
    EXPECT_TRUE(shown(pane->filesText()));
    saveRender(*pane, "agents-live");

    // A hook-only agent appears once installed; both there: the footer loses its sentence.
    f.monitor.availableProviders.set({P::codex, P::claude, P::gemini, P::cursor});
    settle();
    EXPECT_TRUE(pane->section(P::gemini));
    EXPECT_FALSE(pane->footerLabel()->text().contains("Gemini CLI 和 Cursor，装好后"));
    EXPECT_EQ(pane->dataRow(P::gemini), nullptr);
    // With the hooks off a hook-only agent has no row at all, and the others read on the timer.
    QTest::mouseClick(pane->hooksSwitch(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(f.monitor.hooksEnabled());
    EXPECT_EQ(text(pane->stateWord(P::claude)), "定时读取");
    EXPECT_EQ(pane->hooksRow(P::gemini), nullptr);
    EXPECT_FALSE(shown(named<QWidget>(*pane, "agents.gemini.card")));
    saveRender(*pane, "agents-polling");
}

TEST(AgentsPane, ProblemsTrustAndTheDataFolder) {
    AgentsFixture f;
    f.monitor.hookStatus.set({{P::codex, HookStatus{false, "2 个 Zadadizu hook 尚未信任", true}},
                              {P::claude, HookStatus{true, "已接入 Claude Code", false}}});
    f.monitor.lastHookEvent.set({{P::claude, f.h.clock->now() - std::chrono::seconds(300)}});
    f.monitor.providerIssues.set({{P::claude, "无法读取 projects：权限不足"}});
    auto pane = f.pane();
    EXPECT_EQ(text(pane->stateWord(P::codex)), "需要处理");
    EXPECT_EQ(pane->stateWord(P::codex)->palette().color(QPalette::WindowText), kit::Palette::orange);
    auto* codex = pane->hooksRow(P::codex);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->state(), SetupState::warning);
    ASSERT_TRUE(shown(codex->button()));
    EXPECT_EQ(codex->button()->text(), "一键授权");
    EXPECT_EQ(pane->hooksRow(P::claude)->detail()->fullText(), "已接入 Claude Code\n最近收到事件：5 分钟前");
    EXPECT_EQ(pane->dataRow(P::claude)->state(), SetupState::warning);
    EXPECT_EQ(pane->dataRow(P::claude)->detail()->fullText(), "无法读取 projects：权限不足");
    expectLaidOut(*pane->content());
    saveRender(*pane, "agents-needs-trust");

    // The ages move on while the pane is shown (a redraw each minute).
    f.h.clock->advance(3600);
    pane->refresh();
    EXPECT_EQ(pane->hooksRow(P::claude)->detail()->fullText(), "已接入 Claude Code\n最近收到事件：1 小时前");

    // "一键授权" starts the trust write; while it runs there is no button.
    QTest::mouseClick(codex->button(), Qt::LeftButton);
    EXPECT_TRUE(f.monitor.codexTrusting());
    settle();
    EXPECT_FALSE(shown(pane->hooksRow(P::codex)->button()));

    // A failed write: on the Codex row only, whose button then opens Codex itself.
    f.monitor.codexTrusting.set(false);
    f.monitor.codexTrustError.set(std::string("Codex 拒绝写入"));
    settle();
    EXPECT_TRUE(pane->hooksRow(P::codex)->detail()->fullText().contains("\n自动授权没成功：Codex 拒绝写入"));
    EXPECT_FALSE(pane->hooksRow(P::claude)->detail()->fullText().contains("自动授权没成功"));
    EXPECT_EQ(pane->hooksRow(P::codex)->button()->text(), "在 Codex 里信任");
    saveRender(*pane, "agents-trust-failed");

    // "更改目录…" asks for a folder and reads it.
    const fs::path other = f.h.dir / "other-codex";
    fs::create_directories(other);
    f.h.folders->answer = other;
    QTest::mouseClick(pane->dataRow(P::codex)->button(), Qt::LeftButton);
    ASSERT_EQ(f.h.folders->asked.size(), 1u);
    EXPECT_EQ(f.h.folders->asked[0].startFolder, f.h.codexHome());
    EXPECT_EQ(f.monitor.codexHome(), other);
    f.h.finishReads();
    settle();
    EXPECT_TRUE(pane->dataRow(P::codex)->detail()->fullText().endsWith(
        QString::fromStdString(AgentsPaneRules::displayedFolder(other, f.h.userHome()))));
}

TEST(AgentsPane, AMissingDataFolder) {
    AgentsFixture f;
    f.monitor.availableProviders.set({P::claude});
    auto pane = f.pane();
    EXPECT_EQ(text(pane->stateWord(P::codex)), "未连接");
    EXPECT_EQ(pane->dataRow(P::codex)->state(), SetupState::missing);
    EXPECT_TRUE(pane->dataRow(P::codex)->detail()->fullText().startsWith("未找到数据 · "));
    saveRender(*pane, "agents-missing");
}
