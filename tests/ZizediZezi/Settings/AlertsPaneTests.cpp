// The alerts pane, offscreen: its sections, previews and the voice's settings, with renders
// saved beside the build for a person to look at.
#include "ZizediZezi/Settings/AlertsPane.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Alerts/AlertsFixture.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Settings/PaneLook.h"

#include <QCoreApplication>
#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace veviva;
using namespace alertstest;
namespace fs = std::filesystem;

namespace {

// The fixture with the alerts pane on it.
struct PaneFixture : AlertsFixture {
    std::unique_ptr<AlertsPane> pane() {
        AlertsPane::Services services;
        services.settings = &settings;
        services.playEvent = [this](AlertSound::Event e, AlertSound::Theme t, double v) { played.push_back({e, t, v}); };
        services.interfaceSound = gate.get();
        services.voice = voice.get();
        services.store = store;
        services.soundResources = fs::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds";
        services.home = dir.path();
        auto made = std::make_unique<AlertsPane>(services);
        made->resize(640, 1400);
        made->show();
        return made;
    }
};

}  // namespace

TEST(AlertsPane, SectionsFollowTheSwitches) {
    PaneFixture t;
    auto pane = t.pane();
    EXPECT_TRUE(shown(child<QWidget>(*pane, "masterSection")));
    EXPECT_FALSE(shown(child<QWidget>(*pane, "themeSection")));
    EXPECT_FALSE(shown(child<QWidget>(*pane, "interfaceSection")));
    EXPECT_FALSE(shown(child<QWidget>(*pane, "voiceSection")));

    // The voice on with no key: the warning and a disabled preview.
    child<QCheckBox>(*pane, "voiceSwitch")->click();
    EXPECT_TRUE(shown(child<QWidget>(*pane, "voiceSection")));
    EXPECT_TRUE(shown(child<QLabel>(*pane, "voiceKeyWarning")));
    auto* preview = child<QPushButton>(*pane, "previewButton");
    EXPECT_EQ(preview->text(), "试听一次提醒");
    EXPECT_FALSE(preview->isEnabled());
    EXPECT_EQ(VoiceConfig::load(t.store), (VoiceConfig{true, "", "冰糖"}));

    // The key's row says whose key it is.
    auto* key = child<KeyField>(*pane, "voiceKey")->input();
    auto* keyLabel = child<QLabel>(*pane, "voiceKeyLabel");
    EXPECT_TRUE(shown(keyLabel));
    EXPECT_EQ(keyLabel->text(), "MiMo API Key");
    EXPECT_EQ(keyLabel->buddy(), key);

    // One character, even a space, fills the key; every edit is saved.
    QTest::keyClick(key, Qt::Key_Space);
    EXPECT_FALSE(shown(child<QLabel>(*pane, "voiceKeyWarning")));
    EXPECT_TRUE(preview->isEnabled());
    QTest::keyClicks(key, "k2");
    EXPECT_EQ(VoiceConfig::load(t.store).apiKey, " k2");

    // Sounds on: the theme, interface and event sections.
    child<QCheckBox>(*pane, "soundSwitch")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.settings.enabled);
    EXPECT_TRUE(shown(child<QWidget>(*pane, "themeSection")));
    EXPECT_TRUE(shown(child<QWidget>(*pane, "eventSection-系统")));
    saveAlertsRender(*pane, "alerts-pane.png");
    // The kit's dark surface, like every other panel of the program; the switches lit when on.
    auto* masters = child<QWidget>(*pane, "masterSection");
    QLabel* soundTitle = nullptr;
    for (auto* label : masters->findChildren<QLabel*>())
        if (label->text() == "提示音") soundTitle = label;
    ASSERT_TRUE(soundTitle);
    panelook::expectDark(*pane, *masters, *soundTitle);
    panelook::expectSwitchLit(*pane, *child<QCheckBox>(*pane, "soundSwitch"), true);
    panelook::expectSwitchLit(*pane, *child<QCheckBox>(*pane, "eventSwitch-sessionStart"), false);

    // The voice off hides its section; the key and voice stay in the file.
    child<QCheckBox>(*pane, "voiceSwitch")->click();
    EXPECT_FALSE(shown(child<QWidget>(*pane, "voiceSection")));
    EXPECT_EQ(VoiceConfig::load(t.store), (VoiceConfig{false, " k2", "冰糖"}));
}

TEST(AlertsPane, PreviewsOfEverySound) {
    PaneFixture t;
    t.settings.enabled = true;
    t.settings.theme = AlertSound::Theme::crystal;
    t.settings.events.erase(AlertSound::Event::usageReset);
    auto pane = t.pane();

    // The selected card plays again and changes nothing else.
    child<ThemeCard>(*pane, "themeCard-crystal")->click();
    child<ThemeCard>(*pane, "themeCard-wood")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::completed, AlertSound::Theme::crystal, 0.7},
                                             {AlertSound::Event::completed, AlertSound::Theme::wood, 0.7}}));
    EXPECT_TRUE(child<ThemeCard>(*pane, "themeCard-wood")->isChecked());
    EXPECT_FALSE(child<ThemeCard>(*pane, "themeCard-crystal")->isChecked());

    // An event whose switch is off still plays; the switches assign the whole set.
    t.played.clear();
    child<QToolButton>(*pane, "eventPlay-usageReset")->click();
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::usageReset, AlertSound::Theme::wood, 0.7}}));
    auto* toggle = child<QCheckBox>(*pane, "eventSwitch-usageReset");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(t.settings.events.contains(AlertSound::Event::usageReset));
    toggle->click();
    EXPECT_FALSE(t.settings.events.contains(AlertSound::Event::usageReset));
    EXPECT_EQ(t.settings.eventAssignments, 2);

    // The volume: one preview when the drag ends, never below 0.1.
    t.played.clear();
    auto* volume = child<QSlider>(*pane, "volumeSlider");
    volume->setSliderDown(true);
    volume->setValue(400);
    EXPECT_TRUE(t.played.empty());
    volume->setSliderDown(false);
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::completed, AlertSound::Theme::wood, 0.4}}));
    volume->setValue(0);
    EXPECT_DOUBLE_EQ(t.settings.volume, 0.1);

    // Interface sounds on: the card sound through the gate; off: silence.
    auto* interface = child<QCheckBox>(*pane, "interfaceSwitch");
    interface->click();  // off
    EXPECT_TRUE(t.interfacePlayed.empty());
    interface->click();  // on
    ASSERT_EQ(t.interfacePlayed.size(), 1u);
    EXPECT_EQ(t.interfacePlayed[0].first, AlertSound::Interface::card);

    // The outline: 22 bars per theme, kept once computed.
    const auto& bars =
        ThemeCard::outline(AlertSound::Theme::droplet, fs::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds");
    EXPECT_EQ(bars.size(), 22u);
    EXPECT_EQ(&bars, &ThemeCard::outline(AlertSound::Theme::droplet, {}));
}

TEST(AlertsPane, VoicePreviewSpeaksTheGreetingAndShowsItsOutcome) {
    PaneFixture t;
    VoiceConfig{true, "key", "茉莉"}.save(t.store);
    auto pane = t.pane();
    auto* preview = child<QPushButton>(*pane, "previewButton");
    EXPECT_EQ(child<QComboBox>(*pane, "voicePicker")->currentText(), "茉莉");
    preview->click();
    EXPECT_EQ(preview->text(), "播放中…");
    EXPECT_FALSE(preview->isEnabled());
    EXPECT_EQ(t.voice->speaking().current()->session.cwd, (t.dir.path() / "veviva").string());
    t.settle();
    EXPECT_EQ(t.spokenLines, std::vector<std::string>{AlertsPane::greeting});
    EXPECT_EQ(pane->voiceTest(), TestState::passed(AlertsPane::greeting));
    EXPECT_EQ(child<TestResult>(*pane, "previewResult")->text(), QString("✓ ") + AlertsPane::greeting);
    EXPECT_EQ(preview->text(), "试听一次提醒");

    t.speechFailure = "MiMo API Key 无效";
    preview->click();
    t.settle();
    EXPECT_EQ(pane->voiceTest(), TestState::failed("失败：MiMo API Key 无效"));
    EXPECT_TRUE(preview->isEnabled());
}

TEST(AlertsPane, AnUnreadableVoiceFileIsKept) {
    PaneFixture t;
    testsupport::writeText(t.dir / "voice.json", "{not json");
    auto pane = t.pane();
    EXPECT_FALSE(pane->voiceSettings().enabled);
    child<QCheckBox>(*pane, "voiceSwitch")->click();
    EXPECT_EQ(testsupport::readText(t.dir / "voice.json"), "{not json");
    EXPECT_TRUE(shown(child<QLabel>(*pane, "unreadableNote")));
}

// Turning the voice on or off, a write that fails is said in the voice card, which stays in
// sight; the next change that is written takes the line away.
TEST(AlertsPane, AVoiceChangeThatCannotBeWrittenIsShown) {
    PaneFixture t;
    auto pane = t.pane();
    auto* voiceSwitch = child<QCheckBox>(*pane, "voiceSwitch");
    auto* note = child<QLabel>(*pane, "unreadableNote");
    for (bool on : {true, false}) {
        {
            testsupport::WritesFailPast failing;
            ASSERT_TRUE(failing.active());
            voiceSwitch->click();
        }
        EXPECT_EQ(voiceSwitch->isChecked(), on);
        ASSERT_TRUE(shown(note)) << on;
        EXPECT_TRUE(note->text().startsWith("无法保存 voice.json：")) << note->text().toStdString();
    }
    saveAlertsRender(*pane, "alerts-voice-unsaved.png");
    voiceSwitch->click();
    EXPECT_FALSE(shown(note));
    EXPECT_TRUE(VoiceConfig::load(t.store).enabled);
}
