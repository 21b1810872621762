// The speaking bubble, the mute chip and the alerts pane, offscreen: their parts, texts
// and actions, with renders saved beside the build for a person to look at.
#include "ZizediZezi/Settings/AlertsPane.h"
#include "ZizediZezi/Alerts/SpeakingBubble.h"
#include "ZizediZezi/Kit/Animation.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"
#include "tests/ZizediZezi/Settings/PaneLook.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QTest>
#include <QLayout>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

void saveRender(QWidget& widget, const std::string& name) {
    fs::path folder = fs::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    fs::create_directories(folder);
    EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / name).string())));
}

// Stands in for the stored settings. The fields are public: a test that writes one directly
// bypasses change() and so tells no observer, while the setters do.
class MemorySettings final : public AlertSettings {
public:
    bool soundEnabled() const override { return enabled; }
    void setSoundEnabled(bool on) override { change([&] { enabled = on; }); }
    AlertSound::Theme soundTheme() const override { return theme; }
    void setSoundTheme(AlertSound::Theme t) override { change([&] { theme = t; }); }
    double soundVolume() const override { return volume; }
    void setSoundVolume(double v) override { change([&] { volume = v; }); }
    bool interfaceSounds() const override { return interface; }
    void setInterfaceSounds(bool on) override { change([&] { interface = on; }); }
    std::set<AlertSound::Event> soundEvents() const override { return events; }
    void setSoundEvents(std::set<AlertSound::Event> e) override {
        ++eventAssignments;
        change([&] { events = std::move(e); });
    }
    // Observers are only ever added, since the empty handle cannot remove them. The pane must
    // therefore be gone, or the settings left alone, before a setter could reach a dead callback.
    Subscriptions observe(std::function<void()> changed) override {
        observers.push_back(std::move(changed));
        return {};
    }

    bool enabled = false;
    AlertSound::Theme theme = AlertSound::Theme::zezurizu;
    double volume = 0.7;
    bool interface = true;
    std::set<AlertSound::Event> events = AlertSound::defaultEnabled();
    int eventAssignments = 0;
    std::vector<std::function<void()>> observers;

private:
    // The value is stored first and the observers run after it on the same call, so a view that
    // reads the settings back sees the new state without any settling.
    void change(const std::function<void()>& work) {
        work();
        for (auto& observer : observers) observer();
    }
};

// Equality is memberwise and compares the volume exactly, so an expected 0.7 matches only if the
// value passes through unrounded.
struct Played {
    AlertSound::Event event;
    AlertSound::Theme theme;
    double volume;
    bool operator==(const Played&) const = default;
};

// Member order matters: the store needs the folder, the queue needs the clock, and the voice and
// gate come after what their callbacks write to, so they are destroyed before it. The callbacks
// capture this, so the fixture must stay where it was built.
struct AlertsFixture {
    testsupport::TempDir dir;
    ConfigStore store{dir.path()};
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::optional<std::string> speechFailure;
    std::vector<std::string> spokenLines;
    std::unique_ptr<VoiceAssistant> voice;
    MemorySettings settings;
    std::vector<Played> played;
    std::vector<std::pair<AlertSound::Interface, double>> interfacePlayed;
    std::unique_ptr<InterfaceSound> gate;

    AlertsFixture() {
        apptest::application();
        // With animations off, a state change takes effect at once and the checks need no waiting.
        kit::AnimationClock::shared().setDisabled(true);
        voice = std::make_unique<VoiceAssistant>(VoiceAssistant::Services{
            store, defaults, clock, queue, executor, nullptr,
            [this](const std::string& line, const std::string&, const VoiceConfig&, SpeechCancellation&) {
                // The line is noted whether or not speaking it then fails. A failure is thrown as
                // a SpeechError carrying the chosen message, which is how the pane gets its text.
                spokenLines.push_back(line);
                if (speechFailure) throw SpeechError(401, *speechFailure);
            },
            nullptr});
        defaults->set("codexSoundEnabled", true);
        gate = std::make_unique<InterfaceSound>(
            defaults, [this](AlertSound::Interface s, double v) { interfacePlayed.emplace_back(s, v); });
    }
    // The pane receives pointers and callbacks into this fixture, so it must be destroyed first;
    // the tests ensure that by declaring it after the fixture. Settings and files it should start
    // from have to be in place before this call.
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
        // Size and show come before any check, so that sections have real geometry for the
        // rendered pictures.
        made->resize(640, 1400);
        made->show();
        return made;
    }
    // Runs the executor, then the queue, then Qt's events, in that order, because each can hand
    // work to the next. Five rounds cover chains in which a callback starts new work; a longer
    // chain would be left unfinished.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            executor->runAll();
            queue->drain();
            QCoreApplication::processEvents();
        }
    }
    // The fixed provider and id together give the session id "claude:s1" that a tap on the bubble
    // reports. An empty title is allowed and leads to the placeholder name.
    CodingSession session(std::string title) {
        CodingSession s;
        s.sessionID = "s1";
        s.provider = CodingProvider::claude;
        s.title = std::move(title);
        s.isProjectless = true;
        return s;
    }
};

template <class T>
T* child(QWidget& parent, const char* name) {
    auto* found = parent.findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

// Null counts as not shown, so a failed lookup through child() does not crash here.
bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

}  // namespace

TEST(SpeakingBubble, ShowsTheLineAndItsControlsAct) {
    AlertsFixture t;
    std::vector<std::string> opened;
    // The third argument supplies one fixed color for whatever it is asked. The clock is the
    // voice's own, so both agree on the time.
    SpeakingBubble bubble(*t.voice, [&](const CodingSession& s) { opened.push_back(s.id()); },
                          [](const std::string&) { return QColor(115, 184, 255); }, t.clock);
    bubble.show();
    EXPECT_FALSE(bubble.isVisible());  // nothing spoken: no card

    std::string line = "登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了，还补了两个截图对比，等你看一眼再合并到主分支";
    // The empty title shows as "未命名任务", and the projectless flag gives "临时会话" in place of a
    // project name.
    t.voice->preview(line, t.session(""), nullptr);
    ASSERT_TRUE(bubble.isVisible());
    // The card of 440 x 64 plus 10 on every side: 440 + 20 = 460 and 64 + 20 = 84.
    EXPECT_EQ(bubble.size(), QSize(460, 84));
    EXPECT_TRUE(bubble.titleLabel()->text().contains("临时会话"));
    EXPECT_TRUE(bubble.titleLabel()->text().contains("未命名任务"));
    // One line break at most means two lines at most; the rest is cut and marked with "…".
    EXPECT_LE(bubble.lineLabel()->text().count('\n'), 1);
    EXPECT_TRUE(bubble.lineLabel()->text().endsWith("…"));
    // Assistive tools get the whole line, not the shortened one on the card.
    EXPECT_EQ(bubble.mainButton()->accessibleName(),
              QString::fromStdString("Zadadizu 正在播报 未命名任务：" + line + "，点按回到任务"));
    EXPECT_EQ(bubble.stopButton()->toolTip(), "停止这条播报");
    // Both rows lie inside the card and the line has room for its two lines.
    QRect card(10, 10, 440, 64);
    for (QWidget* part : {static_cast<QWidget*>(bubble.titleLabel()), static_cast<QWidget*>(bubble.lineLabel())}) {
        // A label's own position is relative to its parent, so it is mapped to the bubble before
        // being compared with the card.
        QRect placed(part->mapTo(&bubble, QPoint(0, 0)), part->size());
        EXPECT_TRUE(card.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_GT(placed.width(), 200);
    }
    EXPECT_GE(bubble.lineLabel()->height(), 2 * QFontMetrics(bubble.lineLabel()->font()).lineSpacing());
    saveRender(bubble, "speaking-bubble.png");
    QImage image = bubble.grab().toImage();
    // Row 12 lies just inside the card, which starts at 10, and the middle column stays clear of
    // its corners. The image is addressed in device pixels, so this assumes a pixel ratio of 1: at
    // 2, row 12 would be at height 6, outside the card.
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 12)), 255);  // the black card
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);                       // outside it

    // A tap goes back to the task and leaves the speech running.
    bubble.mainButton()->click();
    EXPECT_EQ(opened, std::vector<std::string>{"claude:s1"});
    // The executor has not run yet, so the speech is still the current one unless the tap itself
    // ended it.
    EXPECT_TRUE(t.voice->speaking().current());

    // Stop: the card leaves, nothing is muted.
    bubble.stopButton()->click();
    EXPECT_FALSE(bubble.isVisible());
    EXPECT_FALSE(t.voice->isMuted());

    // Mute: an hour from now, the card leaves and the chip shows until clicked.
    VoiceMuteChip chip(*t.voice);
    chip.show();
    // Calling show() is not enough: without a mute in force the chip keeps itself hidden, as the
    // bubble does without speech.
    EXPECT_FALSE(chip.isVisible());
    t.voice->preview("再来一句", t.session("任务"), nullptr);
    bubble.muteButton()->click();
    EXPECT_FALSE(bubble.isVisible());
    // The exact comparison works because the clock is manual and does not advance between the
    // click and this check.
    EXPECT_EQ(t.voice->mutedUntil().current(), t.clock->now() + std::chrono::seconds(3600));
    EXPECT_TRUE(chip.isVisible());
    EXPECT_TRUE(chip.labelText().startsWith("静音至 "));
    saveRender(chip, "voice-mute-chip.png");
    chip.click();
    EXPECT_EQ(t.voice->mutedUntil().current(), std::nullopt);
    EXPECT_FALSE(chip.isVisible());
    // Runs what the stopped and muted previews left queued while the bubble, the chip and the
    // voice still exist.
    t.settle();
}

// The spoken line lies inside the card, its lines take no more height than its label has,
// and a line that goes on past what fits ends in "…".
TEST(SpeakingBubble, TheLineFitsTheCard) {
    AlertsFixture t;
    SpeakingBubble bubble(*t.voice, [](const CodingSession&) {}, [](const std::string&) { return QColor(115, 184, 255); },
                          t.clock);
    bubble.show();
    // cut tells whether the line is too long for the card and has to end in "…".
    struct Case {
        std::string line;
        bool cut;
    };
    const std::string longLine = "登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了，还补了两个截图对比，等你看一眼再合并到主分支";
    // From a line that fits easily, through one that still fits whole, to ones that do not. The
    // run of 300 letters has no space to break at, so it must be broken inside the word.
    for (const auto& c : std::vector<Case>{{"好了。", false},
                                           {"登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了", false},
                                           {longLine, true},
                                           {longLine + longLine, true},
                                           {std::string(300, 'w'), true}}) {
        // Each preview takes over from the one before without a stop in between, so the loop also
        // checks that the label is refitted for the new text.
        t.voice->preview(c.line, t.session("任务"), nullptr);
        ASSERT_TRUE(bubble.isVisible()) << c.line;
        QLabel* line = bubble.lineLabel();
        const QString shown = line->text();
        EXPECT_EQ(shown.endsWith("…"), c.cut) << c.line;
        EXPECT_LE(shown.count('\n'), 1) << c.line;
        EXPECT_FALSE(shown.isEmpty());
        // Every line drawn fits the label's width, and all of them its height.
        const QFontMetricsF metrics(line->font());
        double height = 0;
        for (const QString& part : shown.split('\n')) {
            // The half pixel allows for fractional text widths measured against a label's
            // whole-number width.
            EXPECT_LE(metrics.horizontalAdvance(part), line->width() + 0.5) << part.toStdString();
            // The height comes from a real layout, because glyphs taken from a fallback font can
            // make a line taller than the label font's own metrics say.
            QTextLayout layout(part, line->font());
            layout.beginLayout();
            QTextLine one = layout.createLine();
            // Far wider than any part, so the text stays on one line and its full height is
            // measured.
            one.setLineWidth(1e6);
            layout.endLayout();
            height += one.height();
        }
        EXPECT_LE(height, line->height() + 0.5) << c.line;
        // The title and the line lie inside the card, one above the other.
        const QRect card = SpeakingBubble::cardRect();
        const QRect title(bubble.titleLabel()->mapTo(&bubble, QPoint(0, 0)), bubble.titleLabel()->size());
        const QRect text(line->mapTo(&bubble, QPoint(0, 0)), line->size());
        EXPECT_TRUE(card.contains(title)) << c.line;
        EXPECT_TRUE(card.contains(text)) << c.line;
        EXPECT_LE(title.bottom(), text.top()) << c.line;
        // The label is as wide as the width used for fitting; were it narrower, lines broken for
        // that width would overflow.
        EXPECT_EQ(line->width(), SpeakingBubble::spokenLineWidth());
        if (c.line == longLine) saveRender(bubble, "speaking-bubble-cut.png");
    }
    t.voice->stop();

    // Room for one line only: one line, cut.
    const QFont font = bubble.lineLabel()->font();
    const double one = QFontMetricsF(font).lineSpacing();
    // One and a half line spacings leave room for one line but not two: at a spacing of 20 the
    // limit is 30, and two lines would take 40.
    auto fitted = SpeakingBubble::fitSpokenLine(QString::fromStdString(longLine), font, 200, int(one * 1.5));
    EXPECT_EQ(fitted.text.count('\n'), 0);
    EXPECT_TRUE(fitted.text.endsWith("…"));
    // The height may reach the limit but not exceed it, hence the + 1 beside the strict
    // comparison.
    EXPECT_LT(fitted.height, int(one * 1.5) + 1);
    t.settle();
}

TEST(SpeakingWave, BarHeights) {
    // A fixed argument gives fixed heights, so they can be compared with constants; the tolerance
    // matches the three decimals written out.
    auto heights = SpeakingWave::heights(0);
    EXPECT_NEAR(heights[0], 3, 1e-3);
    EXPECT_NEAR(heights[1], 10.708, 1e-3);
    EXPECT_NEAR(heights[2], 7.124, 1e-3);
    EXPECT_NEAR(heights[3], 8.502, 1e-3);
}

TEST(AlertsPane, SectionsFollowTheSwitches) {
    AlertsFixture t;
    auto pane = t.pane();
    // Sounds start switched off in the memory settings and the temporary folder holds no voice
    // file, so the master switches are all there is to show.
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
    // The click alone has written the file: the voice is on, the key empty and the voice name at
    // its default.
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
    // The leading space is still there: the key is stored as typed, without trimming, and " k2"
    // proves that the earlier space was kept.
    EXPECT_EQ(VoiceConfig::load(t.store).apiKey, " k2");

    // Sounds on: the theme, interface and event sections.
    child<QCheckBox>(*pane, "soundSwitch")->click();
    // Newly shown sections are laid out through posted events, so these are processed before the
    // picture is taken.
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.settings.enabled);
    EXPECT_TRUE(shown(child<QWidget>(*pane, "themeSection")));
    EXPECT_TRUE(shown(child<QWidget>(*pane, "eventSection-系统")));
    saveRender(*pane, "alerts-pane.png");
    // The kit's dark surface, like every other panel of the program; the switches lit when on.
    auto* masters = child<QWidget>(*pane, "masterSection");
    // The title is found by its text among the section's labels. It stays null if the wording
    // changes, and the assertion below then stops the test before the pointer is used.
    QLabel* soundTitle = nullptr;
    for (auto* label : masters->findChildren<QLabel*>())
        if (label->text() == "提示音") soundTitle = label;
    ASSERT_TRUE(soundTitle);
    panelook::expectDark(*pane, *masters, *soundTitle);
    panelook::expectSwitchLit(*pane, *child<QCheckBox>(*pane, "soundSwitch"), true);
    // An unlit switch is needed for contrast; this event is not in the default set that the
    // settings start with.
    panelook::expectSwitchLit(*pane, *child<QCheckBox>(*pane, "eventSwitch-sessionStart"), false);

    // The voice off hides its section; the key and voice stay in the file.
    child<QCheckBox>(*pane, "voiceSwitch")->click();
    EXPECT_FALSE(shown(child<QWidget>(*pane, "voiceSection")));
    // Only the flag differs from what was saved before, so switching the voice on again brings
    // back the same key and voice.
    EXPECT_EQ(VoiceConfig::load(t.store), (VoiceConfig{false, " k2", "冰糖"}));
}

TEST(AlertsPane, PreviewsOfEverySound) {
    AlertsFixture t;
    // These fields are written directly and notify nobody, so it has to happen before the pane is
    // made and reads them.
    t.settings.enabled = true;
    t.settings.theme = AlertSound::Theme::crystal;
    t.settings.events.erase(AlertSound::Event::usageReset);
    auto pane = t.pane();

    // The selected card plays again and changes nothing else.
    child<ThemeCard>(*pane, "themeCard-crystal")->click();
    // The first click hits the theme already selected, the second changes it. Both play, each with
    // its own theme and the stored volume of 0.7.
    child<ThemeCard>(*pane, "themeCard-wood")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::completed, AlertSound::Theme::crystal, 0.7},
                                             {AlertSound::Event::completed, AlertSound::Theme::wood, 0.7}}));
    // The cards exclude one another: choosing wood unchecks crystal.
    EXPECT_TRUE(child<ThemeCard>(*pane, "themeCard-wood")->isChecked());
    EXPECT_FALSE(child<ThemeCard>(*pane, "themeCard-crystal")->isChecked());

    // An event whose switch is off still plays; the switches assign the whole set.
    t.played.clear();
    // The button plays with the current theme, now wood, and does not look at the event's switch.
    child<QToolButton>(*pane, "eventPlay-usageReset")->click();
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::usageReset, AlertSound::Theme::wood, 0.7}}));
    auto* toggle = child<QCheckBox>(*pane, "eventSwitch-usageReset");
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(t.settings.events.contains(AlertSound::Event::usageReset));
    toggle->click();
    EXPECT_FALSE(t.settings.events.contains(AlertSound::Event::usageReset));
    // Two clicks, two assignments: each passes the complete set once instead of editing it in
    // place.
    EXPECT_EQ(t.settings.eventAssignments, 2);

    // The volume: one preview when the drag ends, never below 0.1.
    t.played.clear();
    auto* volume = child<QSlider>(*pane, "volumeSlider");
    // Holding the slider down imitates a drag: the value changes but nothing plays until it is
    // released.
    volume->setSliderDown(true);
    volume->setValue(400);
    EXPECT_TRUE(t.played.empty());
    volume->setSliderDown(false);
    // Slider position 400 becomes a volume of 0.4, so positions count thousandths.
    EXPECT_EQ(t.played, (std::vector<Played>{{AlertSound::Event::completed, AlertSound::Theme::wood, 0.4}}));
    // The lowest position is raised to 0.1 when stored.
    volume->setValue(0);
    EXPECT_DOUBLE_EQ(t.settings.volume, 0.1);

    // Interface sounds on: the card sound through the gate; off: silence.
    auto* interface = child<QCheckBox>(*pane, "interfaceSwitch");
    // Interface sounds start on, so the first click turns them off and must stay silent; the
    // second turns them on and plays one sound.
    interface->click();  // off
    EXPECT_TRUE(t.interfacePlayed.empty());
    interface->click();  // on
    ASSERT_EQ(t.interfacePlayed.size(), 1u);
    EXPECT_EQ(t.interfacePlayed[0].first, AlertSound::Interface::card);

    // The outline: 22 bars per theme, kept once computed.
    const auto& bars = ThemeCard::outline(AlertSound::Theme::droplet, fs::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds");
    EXPECT_EQ(bars.size(), 22u);
    // The second call names no folder, so there is nothing to read the sound from, yet it returns
    // the very same object: the outline is kept by theme and the reference stays valid between
    // calls.
    EXPECT_EQ(&bars, &ThemeCard::outline(AlertSound::Theme::droplet, {}));
}

TEST(AlertsPane, VoicePreviewSpeaksTheGreetingAndShowsItsOutcome) {
    AlertsFixture t;
    // Written before the pane exists, so the pane loads this key and voice and the preview button
    // is usable from the start.
    VoiceConfig{true, "key", "茉莉"}.save(t.store);
    auto pane = t.pane();
    auto* preview = child<QPushButton>(*pane, "previewButton");
    EXPECT_EQ(child<QComboBox>(*pane, "voicePicker")->currentText(), "茉莉");
    preview->click();
    // Nothing has run yet, so the busy state can be seen: other text, and a disabled button that
    // prevents a second preview meanwhile.
    EXPECT_EQ(preview->text(), "播放中…");
    EXPECT_FALSE(preview->isEnabled());
    // The preview session points at "veviva" under the home folder, which the fixture sets to its
    // temporary directory.
    EXPECT_EQ(t.voice->speaking().current()->session.cwd, (t.dir.path() / "veviva").string());
    t.settle();
    EXPECT_EQ(t.spokenLines, std::vector<std::string>{AlertsPane::greeting});
    EXPECT_EQ(pane->voiceTest(), TestState::passed(AlertsPane::greeting));
    EXPECT_EQ(child<TestResult>(*pane, "previewResult")->text(), QString("✓ ") + AlertsPane::greeting);
    EXPECT_EQ(preview->text(), "试听一次提醒");

    t.speechFailure = "MiMo API Key 无效";
    // The same button starts another preview, and this time the speaker throws. The message
    // reaches the result behind "失败：", and the button is enabled again for another try.
    preview->click();
    t.settle();
    EXPECT_EQ(pane->voiceTest(), TestState::failed("失败：MiMo API Key 无效"));
    EXPECT_TRUE(preview->isEnabled());
}

TEST(AlertsPane, AnUnreadableVoiceFileIsKept) {
    AlertsFixture t;
    // The broken file must be there before the pane loads it. The pane then starts with the voice
    // off.
    testsupport::writeText(t.dir / "voice.json", "{not json");
    auto pane = t.pane();
    EXPECT_FALSE(pane->voiceSettings().enabled);
    // This click would normally save the settings. With an unreadable file nothing is written, so
    // its contents survive, and the note says why.
    child<QCheckBox>(*pane, "voiceSwitch")->click();
    EXPECT_EQ(testsupport::readText(t.dir / "voice.json"), "{not json");
    EXPECT_TRUE(shown(child<QLabel>(*pane, "unreadableNote")));
}

// Turning the voice on or off, a write that fails is said in the voice card, which stays in
// sight; the next change that is written takes the line away.
TEST(AlertsPane, AVoiceChangeThatCannotBeWrittenIsShown) {
    AlertsFixture t;
    auto pane = t.pane();
    auto* voiceSwitch = child<QCheckBox>(*pane, "voiceSwitch");
    auto* note = child<QLabel>(*pane, "unreadableNote");
    // Both directions matter: switching off normally hides the voice section, and the note must
    // still be visible then.
    for (bool on : {true, false}) {
        {
            // Writes fail only inside this scope, so the checks and the saved picture below work
            // normally.
            testsupport::WritesFailPast failing;
            // Without the failure in force the click would simply save, so the test stops here
            // instead of checking the wrong case.
            ASSERT_TRUE(failing.active());
            voiceSwitch->click();
        }
        // The switch keeps the position it was clicked to even though the file does not match it.
        EXPECT_EQ(voiceSwitch->isChecked(), on);
        ASSERT_TRUE(shown(note)) << on;
        EXPECT_TRUE(note->text().startsWith("无法保存 voice.json：")) << note->text().toStdString();
    }
    saveRender(*pane, "alerts-voice-unsaved.png");
    // The loop ended with the switch off, so this click turns it on, and the write succeeds.
    voiceSwitch->click();
    EXPECT_FALSE(shown(note));
    EXPECT_TRUE(VoiceConfig::load(t.store).enabled);
}
