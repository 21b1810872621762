// The island pane over a monitor on fakes, offscreen: what its controls write, ai.json never
// overwritten when unreadable and the switch put back when a write fails.
#include "Platform/System/LoginItem.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Settings/IslandPane.h"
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

// Members are built in the order they are declared, so h must stay above monitor and store, which
// are made from it. A test declares its pane after the fixture, so the pane goes first; it holds
// plain pointers to monitor and aiSaved.
struct IslandFixture {
    QuietAnimations quiet;
    Harness h;
    CodexMonitorModel& monitor = h.make();
    std::shared_ptr<desktop::SimulatedScreens> screens = std::make_shared<desktop::SimulatedScreens>();
    ConfigStore store{h.dir / "config"};
    Published<std::uint64_t> aiSaved{0};
    fs::path ai() const { return AISummaryConfig::fileURL(store); }

    // Each call builds a new pane over the same monitor, screens and config directory, but with
    // fresh defaults, so nothing kept in those passes from one pane to the next.
    std::unique_ptr<IslandPane> pane() {
        IslandPane::Services s;
        s.monitor = &monitor;
        s.defaults = std::make_shared<MemoryUserDefaults>();
        s.screens = screens;
        s.clock = h.clock;
        s.store = store;
        s.aiSaved = &aiSaved;
        auto made = std::make_unique<IslandPane>(std::move(s));
        showPane(*made, 1700);
        return made;
    }
};

TEST(IslandPane, ControlsAreBoundToTheMonitor) {
    IslandFixture f;
    f.monitor.displays.set({{"A", "内建 · 系统主屏幕", false}});
    auto pane = f.pane();
    EXPECT_TRUE(shown(pane->details()));
    EXPECT_TRUE(pane->control("enabled")->isChecked());
    EXPECT_EQ(text(pane->screenFooter()), "只在所选屏幕显示一份；该屏幕断开时隐藏，重新连接后恢复。");
    expectLaidOut(*pane->content());
    saveRender(*pane, "island-default");

    // Pickers write exactly their values.
    auto choose = [&](const char* name, const QString& label) {
        auto* picker = pane->picker(name);
        const int index = picker->findText(label);
        // findText gives -1 for a missing label. An ASSERT in a lambda leaves only the lambda, so
        // the test reports the label and continues with the value unchanged.
        ASSERT_GE(index, 0) << label.toStdString();
        picker->setCurrentIndex(index);
    };
    // The label and the stored number differ: automatic is stored as 0, not as the 6 lines it
    // names. In the same way "大两号" gives 2 and "不归档" gives 0, while "800 pt" gives 800.
    choose("maxHeight", "自动（最多 6 行，默认）");
    EXPECT_EQ(f.monitor.island.maxHeight(), 0);
    choose("maxWidth", "800 pt");
    EXPECT_EQ(f.monitor.island.maxWidth(), 800);
    choose("resultHeight", "160 pt");
    EXPECT_EQ(f.monitor.island.completionCardHeight(), 160);
    choose("fontDelta", "大两号");
    EXPECT_EQ(f.monitor.island.fontDelta(), 2);
    choose("autoArchive", "不归档");
    EXPECT_EQ(f.monitor.autoArchiveMinutes(), 0);
    // The line above "不归档" is no option.
    auto* archive = pane->picker("autoArchive");
    // A separator in a combo box takes up an index of its own and has no data. With "不归档" last at
    // count() - 1, the line is at count() - 2.
    EXPECT_EQ(archive->itemData(archive->count() - 2), QVariant());
    // One pick makes one write; showing the new value must not write it a second time.
    EXPECT_EQ(f.h.defaults->writesOf("islandMaxWidth"), 1);

    // The card shortcuts' footer follows the modifier at once.
    choose("modifier", "Super");
    EXPECT_EQ(f.monitor.island.attentionShortcutModifier(), AttentionShortcutModifier::command);
    // The monitor has the new modifier already, but the footer is read only after settle(), when
    // pending updates are done.
    settle();
    EXPECT_TRUE(pane->attentionFooter()->text().startsWith("按住 Super 片刻"));
    // A value set elsewhere shows at once.
    f.monitor.island.maxWidth.set(560);
    EXPECT_EQ(pane->picker("maxWidth")->currentText(), "560 pt");

    // Dependent controls are disabled while what they depend on is off.
    f.monitor.island.showUsage.set(false);
    // The switches are all turned off before a single settle(). "previews" is the counter-check
    // below: it stays enabled, so the pane does not simply disable everything.
    f.monitor.island.autoExpandOnAttention.set(false);
    f.monitor.island.attentionShortcutsEnabled.set(false);
    settle();
    EXPECT_FALSE(pane->control("usageBridge")->isEnabled());
    EXPECT_FALSE(pane->control("smartSuppression")->isEnabled());
    EXPECT_FALSE(pane->picker("modifier")->isEnabled());
    EXPECT_TRUE(pane->control("previews")->isEnabled());

    // The style cards choose the style.
    QTest::mouseClick(pane->styleCard(IslandCompactStyle::clean), Qt::LeftButton);
    EXPECT_EQ(f.monitor.island.compactStyle(), IslandCompactStyle::clean);
    EXPECT_TRUE(pane->styleCard(IslandCompactStyle::clean)->selected());
    EXPECT_FALSE(pane->styleCard(IslandCompactStyle::detailed)->selected());

    // A failed change of the status-line wrapper shows under its switch.
    f.monitor.usageBridgeError.set(std::string("无法修改 settings.json：权限不足"));
    // The "usageBridge" switch is disabled by now, and the error must still appear under it.
    settle();
    EXPECT_EQ(text(pane->feature("usageBridge")->missingLine()), "无法修改 settings.json：权限不足");
    saveRender(*pane, "island-changed");

    // The island off: only the first section, its screen picker disabled.
    QTest::mouseClick(pane->control("enabled"), Qt::LeftButton);
    // The screen picker lies outside the details, so it stays in view and has to be disabled
    // separately.
    settle();
    EXPECT_FALSE(f.monitor.island.enabled());
    EXPECT_FALSE(shown(pane->details()));
    EXPECT_FALSE(pane->picker("screen")->isEnabled());
    saveRender(*pane, "island-off");
}

TEST(IslandPane, ADisconnectedScreenStaysChosen) {
    IslandFixture f;
    // The last value of each display marks mirroring: false for A, true for B. The id "gone" below
    // matches neither, so the pane has to add an entry for it.
    f.monitor.displays.set({{"A", "内建 · 系统主屏幕", false}, {"B", "外接 · 屏幕 2", true}});
    f.monitor.island.screenID.set("gone");
    auto pane = f.pane();
    auto* screen = pane->picker("screen");
    EXPECT_EQ(screen->currentText(), "已断开的屏幕");
    EXPECT_EQ(text(pane->screenFooter()), "所选屏幕已断开，灵动岛暂时隐藏；重新连接后会自动恢复。");
    saveRender(*pane, "island-disconnected");
    screen->setCurrentIndex(screen->findText("跟随主屏幕"));
    settle();
    EXPECT_EQ(f.monitor.island.screenID(), "");
    // The extra entry exists only while the chosen id is missing. Removing it can shift the
    // others, so the next pick looks up its index by text again.
    EXPECT_EQ(screen->findText("已断开的屏幕"), -1);
    // The mirrored screen chosen: the mirroring note.
    screen->setCurrentIndex(screen->findText("外接 · 屏幕 2"));
    settle();
    EXPECT_EQ(f.monitor.island.screenID(), "B");
    EXPECT_TRUE(pane->screenFooter()->text().startsWith("当前屏幕正在镜像投屏"));
}

TEST(IslandPane, TheSummarySwitchWritesOnlyItselfToAiJson) {
    IslandFixture f;
    AISummaryConfig{.enabled = false, .endpoint = "http://local", .apiKey = "", .model = ""}.save(f.store);
    auto pane = f.pane();
    auto* summaries = pane->control("summaries");
    EXPECT_FALSE(summaries->isChecked());

    // The model pane saves an endpoint meanwhile; the switch keeps it.
    AISummaryConfig{.enabled = false, .endpoint = "https://api.example/v1/chat/completions", .apiKey = "sk-1", .model = "m"}
        .save(f.store);
    QTest::mouseClick(summaries, Qt::LeftButton);
    auto saved = AISummaryConfig::load(f.store);
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.endpoint, "https://api.example/v1/chat/completions");
    EXPECT_EQ(saved.apiKey, "sk-1");
    EXPECT_TRUE(summaries->isChecked());
    // The address read at opening was plain http, so no line here means the click also judged the
    // model by the file's current content.
    EXPECT_FALSE(shown(pane->feature("summaries")->missingLine()));
    EXPECT_FALSE(shown(pane->summaryNote()));

    // Without a usable model the orange line says so; read again after the model pane saved.
    AISummaryConfig{.enabled = true, .endpoint = "http://plain", .apiKey = "k", .model = "m"}.save(f.store);
    EXPECT_FALSE(shown(pane->feature("summaries")->missingLine()));  // not read per redraw
    // This is the signal that the settings were saved elsewhere; the pane reads the file again on
    // it, not before.
    f.aiSaved.set(1);
    settle();
    // Key and model are both filled in; the plain http address alone makes the model unusable.
    EXPECT_EQ(text(pane->feature("summaries")->missingLine()), "还没有在「AI 模型」里配置语言模型");
    f.monitor.workMapEnabled.set(true);
    settle();
    EXPECT_EQ(text(pane->feature("workMap")->missingLine()), "总结今天需要在「AI 模型」里配置语言模型");
    saveRender(*pane, "island-missing-model");
    // The switch is on at this point, so the click turns it off. With summaries off no model is
    // needed and the orange line goes.
    QTest::mouseClick(summaries, Qt::LeftButton);
    EXPECT_FALSE(AISummaryConfig::load(f.store).enabled);
    EXPECT_FALSE(shown(pane->feature("summaries")->missingLine()));
}

TEST(IslandPane, AnUndecodableAiJsonIsNeverWritten) {
    IslandFixture f;
    const std::string broken = "{\"enabled\": tru";
    testsupport::writeText(f.ai(), broken);
    auto pane = f.pane();
    auto* summaries = pane->control("summaries");
    QTest::mouseClick(summaries, Qt::LeftButton);
    // A check box flips itself when clicked, so after a refused save the pane has to set it back,
    // or it would show a state that the file does not hold.
    EXPECT_FALSE(summaries->isChecked());
    ASSERT_TRUE(shown(pane->summaryNote()));
    EXPECT_EQ(text(pane->summaryNote()), "ai.json 无法读取，未保存。");
    EXPECT_EQ(testsupport::readText(f.ai()), broken);
    saveRender(*pane, "island-ai-unreadable");

    // Broken after the pane read it: still not written.
    AISummaryConfig{}.save(f.store);
    // The new pane is built first and the assignment then destroys the old one. That leaves
    // summaries dangling, so the switch is looked up again below.
    pane = f.pane();
    // This pane read a good file when it opened, so the check has to happen at the moment of
    // writing, not rest on the earlier read.
    testsupport::writeText(f.ai(), broken);
    QTest::mouseClick(pane->control("summaries"), Qt::LeftButton);
    EXPECT_FALSE(pane->control("summaries")->isChecked());
    EXPECT_EQ(text(pane->summaryNote()), "ai.json 无法读取，未保存。");
    EXPECT_EQ(testsupport::readText(f.ai()), broken);
}

TEST(IslandPane, AFailedWritePutsTheSwitchBack) {
    IslandFixture f;
    AISummaryConfig{}.save(f.store);
    // Compared in full after the failed write: the old file must survive whole, neither emptied
    // nor half replaced.
    const std::string before = testsupport::readText(f.ai());
    auto pane = f.pane();
    {
        testsupport::WritesFailPast failing;
        // Without a real failure the click would just save, and the test would prove nothing. The
        // failing scope closes before the later click, which has to succeed.
        ASSERT_TRUE(failing.active());
        QTest::mouseClick(pane->control("summaries"), Qt::LeftButton);
    }

    EXPECT_FALSE(pane->control("summaries")->isChecked());
    ASSERT_TRUE(shown(pane->summaryNote()));
    EXPECT_TRUE(pane->summaryNote()->text().startsWith("无法保存 ai.json：")) << text(pane->summaryNote());
    EXPECT_GT(pane->summaryNote()->text().size(), QString("无法保存 ai.json：").size());
    EXPECT_EQ(testsupport::readText(f.ai()), before);
    saveRender(*pane, "island-ai-write-failed");
    // The next try works and clears the line.
    QTest::mouseClick(pane->control("summaries"), Qt::LeftButton);
    // This click turns the switch on only because the failure had put it back to off; had it
    // stayed on, the same click would turn it off.
    EXPECT_TRUE(pane->control("summaries")->isChecked());
    EXPECT_FALSE(shown(pane->summaryNote()));
    EXPECT_TRUE(AISummaryConfig::load(f.store).enabled);
}
