// The general, agents and island panes over a monitor on fakes, offscreen: what each shows in
// each state, what its controls write, and the mends (the login status read back, the Codex
// trust failure on the Codex row only, ai.json never overwritten when unreadable and the
// switch put back when a write fails). Every state is rendered for a person to look at.
#include "Platform/System/LoginItem.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Settings/AgentsPane.h"
#include "ZizediZezi/Settings/GeneralPane.h"
#include "ZizediZezi/Settings/IslandPane.h"
#include "tests/Support/LinuxWords.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace settingstest;
using monitortest::Harness;
using P = CodingProvider;

namespace {

std::string text(const QLabel* label) { return label ? label->text().toStdString() : std::string("(none)"); }

// The pane in a window of the settings window's detail size, shown.
template <class PaneT>
void showPane(PaneT& pane, int height = 900) {
    pane.resize(640, height);
    pane.show();
    settle();
}

}  // namespace

// MARK: - General

namespace {

// Where the desktop says each chord is heard; it answers when the test says.
class PlayedReach final : public desktop::HotKeyService {
public:
    bool onlyInOurWindows = false;
    std::map<std::pair<std::uint32_t, std::uint32_t>, desktop::HotKeyReach> reaches;
    Published<int> changed{0};

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override { return nullptr; }
    bool heardOnlyInOurWindows() const override { return onlyInOurWindows; }
    desktop::HotKeyReach reach(std::uint32_t keyCode, std::uint32_t modifiers) const override {
        auto it = reaches.find({keyCode, modifiers});
        if (it != reaches.end()) return it->second;
        return onlyInOurWindows ? desktop::HotKeyReach::ourWindows : desktop::HotKeyReach::everywhere;
    }
    Subscription reachChanges(std::function<void()> then) override {
        return changed.changes([then = std::move(then)](int) { then(); });
    }
    void answer() { changed.set(changed.current() + 1); }
};

}  // namespace

struct GeneralFixture {
    QuietAnimations quiet;
    Harness h;
    CodexMonitorModel& monitor = h.make();
    std::shared_ptr<SimulatedLoginItem> item = std::make_shared<SimulatedLoginItem>();
    std::vector<bool> recordings;
    std::vector<fs::path> revealed;

    std::unique_ptr<GeneralPane> pane(std::shared_ptr<LoginItem> login,
                                      std::shared_ptr<desktop::HotKeyService> hotKeys = nullptr,
                                      std::shared_ptr<desktop::HotKeyService> cardHotKeys = nullptr) {
        GeneralPane::Services s;
        s.monitor = &monitor;
        s.hotKeys = std::move(hotKeys);
        s.cardHotKeys = std::move(cardHotKeys);
        s.loginItem = std::move(login);
        s.recording = [this](bool on) { recordings.push_back(on); };
        s.reveal = [this](const fs::path& file) { revealed.push_back(file); };
        auto made = std::make_unique<GeneralPane>(std::move(s));
        showPane(*made);
        return made;
    }
};

TEST(GeneralPane, LoginSwitchShowsWhatTheSystemReports) {
    GeneralFixture f;
    f.item->setStatus(LoginItemStatus::enabled);
    auto pane = f.pane(f.item);
    EXPECT_TRUE(pane->loginSwitch()->isChecked());
    EXPECT_FALSE(shown(pane->approvalRow()));
    EXPECT_FALSE(shown(pane->loginError()));
    EXPECT_FALSE(shown(pane->unavailableNote()));
    EXPECT_EQ(pane->loginSwitch()->accessibleName(), "登录时启动 Zadadizu");
    saveRender(*pane, "general-on");

    // Turning it off unregisters; the switch reads what the item then says.
    QTest::mouseClick(pane->loginSwitch(), Qt::LeftButton);
    EXPECT_EQ(f.item->status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(pane->loginSwitch()->isChecked());
    EXPECT_FALSE(shown(pane->loginError()));

    // Turning it on while the desktop keeps the entry switched off: on, with the hint.
    f.item->setRegistrationOutcome(LoginItemStatus::requiresApproval);
    f.item->setLocation(f.h.dir / "autostart" / "zadadizu.desktop");
    QTest::mouseClick(pane->loginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(pane->loginSwitch()->isChecked());
    ASSERT_TRUE(shown(pane->approvalRow()));
    EXPECT_EQ(text(named<QLabel>(*pane, "general.login.approvalHint")), "桌面的自动启动设置停用了 Zadadizu。");
    QTest::mouseClick(pane->revealButton(), Qt::LeftButton);
    EXPECT_EQ(f.revealed, (std::vector<fs::path>{f.h.dir / "autostart" / "zadadizu.desktop"}));
    EXPECT_TRUE(pane->loginSwitch()->isChecked());  // showing the entry changes nothing here
    expectLaidOut(*pane->content());
    saveRender(*pane, "general-approval");

    // A failure says so in orange, and the switch stays where the system is.
    f.item->setStatus(LoginItemStatus::enabled);
    f.item->setUnregistrationError("只读文件系统");
    pane = f.pane(f.item);
    QTest::mouseClick(pane->loginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(pane->loginSwitch()->isChecked());
    ASSERT_TRUE(shown(pane->loginError()));
    EXPECT_EQ(text(pane->loginError()), "无法关闭登录时启动：只读文件系统");
    EXPECT_EQ(pane->loginError()->palette().color(QPalette::WindowText), kit::Palette::orange);
    saveRender(*pane, "general-error");
    // Coming back builds a new pane without the old error.
    pane = f.pane(f.item);
    EXPECT_FALSE(shown(pane->loginError()));

    f.item->setStatus(LoginItemStatus::notFound);
    f.item->setRegistrationOutcome(LoginItemStatus::enabled, "找不到程序");
    pane = f.pane(f.item);
    EXPECT_FALSE(pane->loginSwitch()->isChecked());
    QTest::mouseClick(pane->loginSwitch(), Qt::LeftButton);
    EXPECT_EQ(text(pane->loginError()), "无法开启登录时启动：找不到程序");
    EXPECT_FALSE(pane->loginSwitch()->isChecked());
}

// The general pane's texts read true here: the switcher works as Alt+Tab does on this
// desktop, and no Mac key or thing is named.
TEST(GeneralPane, ItsTextsSpeakOfThisDesktop) {
    GeneralFixture f;
    auto pane = f.pane(f.item);
    const auto texts = apptest::shownTexts(*pane);
    for (const std::string& text : texts) {
        EXPECT_EQ(testsupport::macWordsIn(text), std::vector<std::string>{}) << text;
        EXPECT_EQ(text.find("CtrlTab"), std::string::npos) << text;
    }
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("（Alt+Tab 风格）") != std::string::npos; }));
}

TEST(GeneralPane, NoLoginItemOnThisSystem) {
    GeneralFixture f;
    auto pane = f.pane(nullptr);
    EXPECT_FALSE(pane->loginSwitch()->isEnabled());
    EXPECT_FALSE(pane->loginSwitch()->isChecked());
    ASSERT_TRUE(shown(pane->unavailableNote()));
    EXPECT_EQ(text(pane->unavailableNote()), "这个系统上无法设置登录时启动 Zadadizu。");
    saveRender(*pane, "general-unavailable");
}

// Where the desktop hands keys to the program only inside its own windows (X11 grabs under a
// Wayland compositor), the shortcuts section says so; elsewhere nothing is added.
TEST(GeneralPane, SaysWhenKeysWorkOnlyInsideOurWindows) {
    GeneralFixture f;
    auto bare = f.pane(f.item);
    EXPECT_FALSE(shown(bare->keysNote()));
    for (int row = 0; row < 3; ++row) EXPECT_FALSE(shown(bare->reachNote(row)));
    auto grabs = std::make_shared<PlayedReach>();
    grabs->onlyInOurWindows = true;
    auto wayland = f.pane(f.item, grabs);
    ASSERT_TRUE(shown(wayland->keysNote()));
    EXPECT_EQ(text(wayland->keysNote()), GeneralPane::keysOnlyInOurWindowsNote);
    // Beside the key that is set (the switcher's Ctrl+G); a row without a key says nothing.
    EXPECT_FALSE(shown(wayland->reachNote(0)));
    ASSERT_TRUE(shown(wayland->reachNote(1)));
    EXPECT_EQ(text(wayland->reachNote(1)), GeneralPane::keyOnlyInOurWindowsNote);
    saveRender(*wayland, "general-keys-only-inside");
}

// The desktop's portal answers after the pane opened: a key it bound says nothing more, one it
// declined or left without a key says, beside that key, where it still works; a key that failed
// to register keeps its own error alone.
TEST(GeneralPane, SaysBesideEachKeyWhatTheDesktopDidWithIt) {
    GeneralFixture f;
    const HotKey newTask{45, HotKey::command};
    f.monitor.newTaskHotKey.set(newTask);
    const HotKey switcher = *f.monitor.switcherHotKey();
    auto portal = std::make_shared<PlayedReach>();
    portal->onlyInOurWindows = true;  // on the grab until the portal answers
    auto pane = f.pane(f.item, portal);
    EXPECT_TRUE(shown(pane->reachNote(1)));
    EXPECT_TRUE(shown(pane->reachNote(2)));

    portal->onlyInOurWindows = false;
    portal->reaches[{newTask.keyCode, newTask.modifiers}] = desktop::HotKeyReach::ourWindowsDeclined;
    portal->answer();
    EXPECT_FALSE(shown(pane->keysNote()));
    EXPECT_FALSE(shown(pane->reachNote(1)));
    ASSERT_TRUE(shown(pane->reachNote(2)));
    EXPECT_EQ(text(pane->reachNote(2)), GeneralPane::keyDeclinedNote);
    saveRender(*pane, "general-key-declined");

    portal->reaches[{switcher.keyCode, switcher.modifiers}] = desktop::HotKeyReach::nowhere;
    portal->answer();
    EXPECT_EQ(text(pane->reachNote(1)), GeneralPane::keyDeclinedNowhereNote);
    f.monitor.switcherHotKeyError.set(std::string("Ctrl+G 已被其他快捷键占用，请换一个组合。"));
    EXPECT_FALSE(shown(pane->reachNote(1)));
    EXPECT_TRUE(shown(pane->shortcutError(1)));
}

// Where the cards' chords go their own way (sway's bindings) the note says the cards' keys work
// in every window; where the desktop declined some of them (asked while a card waited), the pane
// names them, with the modifier the settings hold, and only while the card shortcuts are on.
TEST(GeneralPane, SaysWhichOfTheCardsChordsWorkOnlyInsideOurWindows) {
    GeneralFixture f;
    auto grabs = std::make_shared<PlayedReach>();
    grabs->onlyInOurWindows = true;
    auto sway = std::make_shared<PlayedReach>();
    auto swayPane = f.pane(f.item, grabs, sway);
    ASSERT_TRUE(shown(swayPane->keysNote()));
    EXPECT_EQ(text(swayPane->keysNote()), GeneralPane::keysOnlyInOurWindowsButCardsNote);
    EXPECT_FALSE(shown(swayPane->cardChordsNote()));
    saveRender(*swayPane, "general-keys-cards-everywhere");

    auto portal = std::make_shared<PlayedReach>();
    auto pane = f.pane(f.item, portal);
    EXPECT_FALSE(shown(pane->cardChordsNote()));
    portal->reaches[{45, HotKey::control}] = desktop::HotKeyReach::ourWindowsDeclined;  // N
    portal->reaches[{18, HotKey::control}] = desktop::HotKeyReach::nowhere;             // 1
    portal->reaches[{0, HotKey::control}] = desktop::HotKeyReach::ourWindowsDeclined;   // A: never global
    portal->answer();
    ASSERT_TRUE(shown(pane->cardChordsNote()));
    EXPECT_EQ(text(pane->cardChordsNote()),
              std::string(GeneralPane::cardChordsDeclinedBefore) + "Ctrl+N、Ctrl+1" + GeneralPane::cardChordsDeclinedAfter);
    saveRender(*pane, "general-card-chords-declined");
    f.monitor.island.attentionShortcutsEnabled.set(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(pane->cardChordsNote()); }));
}

TEST(GeneralPane, ShortcutsAreTheMonitorsAndRecordingIsReported) {
    GeneralFixture f;
    f.monitor.newTaskHotKey.set(HotKey{45, HotKey::command});
    auto pane = f.pane(f.item);
    pane->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane->window()));
    // The rows in order, each showing the monitor's chord (the switcher's default Ctrl+G).
    EXPECT_EQ(pane->recorder(0)->objectName(), "general.shortcut.nextTask");
    EXPECT_EQ(pane->recorder(0)->hotKey(), std::nullopt);
    EXPECT_EQ(pane->recorder(1)->hotKey(), f.monitor.switcherHotKey());
    EXPECT_EQ(pane->recorder(1)->button()->text(), "Ctrl+G");
    EXPECT_EQ(pane->recorder(2)->button()->text(), "Super+N");
    EXPECT_EQ(pane->recorder(2)->button()->accessibleName(), "新建任务");

    // Recording reports itself and writes the chord into the monitor.
    auto* button = pane->recorder(0)->button();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(f.recordings, (std::vector<bool>{true}));
    QTest::keyClick(button, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.recordings, (std::vector<bool>{true, false}));
    ASSERT_TRUE(f.monitor.nextTaskHotKey());
    EXPECT_EQ(f.monitor.nextTaskHotKey()->modifiers, HotKey::control | HotKey::option);
    EXPECT_EQ(f.h.defaults->writesOf("nextTaskHotKey"), 1);

    // A chord the shell could not register shows under its row.
    EXPECT_FALSE(shown(pane->shortcutError(1)));
    f.monitor.switcherHotKeyError.set(std::string("已被其他应用占用"));
    EXPECT_TRUE(shown(pane->shortcutError(1)));
    EXPECT_EQ(text(pane->shortcutError(1)), "已被其他应用占用");
    // A chord set elsewhere shows at once.
    f.monitor.switcherHotKey.set(std::nullopt);
    EXPECT_EQ(pane->recorder(1)->button()->text(), "录制快捷键");
    expectLaidOut(*pane->content());
    saveRender(*pane, "general-shortcut-error");

    // Leaving the pane while recording ends the recording.
    QTest::mouseClick(pane->recorder(2)->button(), Qt::LeftButton);
    pane.reset();
    EXPECT_EQ(f.recordings, (std::vector<bool>{true, false, true, false}));
}

// MARK: - Agents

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

// MARK: - Island

struct IslandFixture {
    QuietAnimations quiet;
    Harness h;
    CodexMonitorModel& monitor = h.make();
    std::shared_ptr<desktop::SimulatedScreens> screens = std::make_shared<desktop::SimulatedScreens>();
    ConfigStore store{h.dir / "config"};
    Published<std::uint64_t> aiSaved{0};
    fs::path ai() const { return AISummaryConfig::fileURL(store); }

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
        ASSERT_GE(index, 0) << label.toStdString();
        picker->setCurrentIndex(index);
    };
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
    EXPECT_EQ(archive->itemData(archive->count() - 2), QVariant());
    EXPECT_EQ(f.h.defaults->writesOf("islandMaxWidth"), 1);

    // The card shortcuts' footer follows the modifier at once.
    choose("modifier", "Super");
    EXPECT_EQ(f.monitor.island.attentionShortcutModifier(), AttentionShortcutModifier::command);
    settle();
    EXPECT_TRUE(pane->attentionFooter()->text().startsWith("按住 Super 片刻"));
    // A value set elsewhere shows at once.
    f.monitor.island.maxWidth.set(560);
    EXPECT_EQ(pane->picker("maxWidth")->currentText(), "560 pt");

    // Dependent controls are disabled while what they depend on is off.
    f.monitor.island.showUsage.set(false);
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
    settle();
    EXPECT_EQ(text(pane->feature("usageBridge")->missingLine()), "无法修改 settings.json：权限不足");
    saveRender(*pane, "island-changed");

    // The island off: only the first section, its screen picker disabled.
    QTest::mouseClick(pane->control("enabled"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(f.monitor.island.enabled());
    EXPECT_FALSE(shown(pane->details()));
    EXPECT_FALSE(pane->picker("screen")->isEnabled());
    saveRender(*pane, "island-off");
}

TEST(IslandPane, ADisconnectedScreenStaysChosen) {
    IslandFixture f;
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
    EXPECT_FALSE(shown(pane->feature("summaries")->missingLine()));
    EXPECT_FALSE(shown(pane->summaryNote()));

    // Without a usable model the orange line says so; read again after the model pane saved.
    AISummaryConfig{.enabled = true, .endpoint = "http://plain", .apiKey = "k", .model = "m"}.save(f.store);
    EXPECT_FALSE(shown(pane->feature("summaries")->missingLine()));  // not read per redraw
    f.aiSaved.set(1);
    settle();
    EXPECT_EQ(text(pane->feature("summaries")->missingLine()), "还没有在「AI 模型」里配置语言模型");
    f.monitor.workMapEnabled.set(true);
    settle();
    EXPECT_EQ(text(pane->feature("workMap")->missingLine()), "总结今天需要在「AI 模型」里配置语言模型");
    saveRender(*pane, "island-missing-model");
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
    EXPECT_FALSE(summaries->isChecked());
    ASSERT_TRUE(shown(pane->summaryNote()));
    EXPECT_EQ(text(pane->summaryNote()), "ai.json 无法读取，未保存。");
    EXPECT_EQ(testsupport::readText(f.ai()), broken);
    saveRender(*pane, "island-ai-unreadable");

    // Broken after the pane read it: still not written.
    AISummaryConfig{}.save(f.store);
    pane = f.pane();
    testsupport::writeText(f.ai(), broken);
    QTest::mouseClick(pane->control("summaries"), Qt::LeftButton);
    EXPECT_FALSE(pane->control("summaries")->isChecked());
    EXPECT_EQ(text(pane->summaryNote()), "ai.json 无法读取，未保存。");
    EXPECT_EQ(testsupport::readText(f.ai()), broken);
}

TEST(IslandPane, AFailedWritePutsTheSwitchBack) {
    IslandFixture f;
    AISummaryConfig{}.save(f.store);
    const std::string before = testsupport::readText(f.ai());
    auto pane = f.pane();
    {
        testsupport::WritesFailPast failing;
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
    EXPECT_TRUE(pane->control("summaries")->isChecked());
    EXPECT_FALSE(shown(pane->summaryNote()));
    EXPECT_TRUE(AISummaryConfig::load(f.store).enabled);
}
