// The general pane over a monitor on fakes, offscreen: the login status read back, and what the
// desktop did with each chord. Every state is rendered for a person to look at.
#include "Platform/System/LoginItem.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Settings/GeneralPane.h"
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
