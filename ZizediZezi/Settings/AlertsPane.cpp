/*
 * Builds the alert settings: sounds, themes, volume, a switch per event and the spoken voice.
 * Sound choices live in the shared settings, which the pane observes; voice choices live in its
 * own copy, voice_, which is saved to the store after each edit. Handlers write to one of the two,
 * and refresh() copies both back into the widgets with updating_ set, so that its own writes are
 * not taken for the user's. The voice preview runs through callbacks that may arrive late and
 * first check that the pane still exists.
 */
#include "ZizediZezi/Settings/AlertsPane.h"

#include "VevivaCore/Island/BrandIcon.h"
#include "VevivaCore/Monitor/SoundSettings.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/SettingsForm.h"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veviva {

namespace {

// Text is passed with its length, so views that are not zero-terminated work too.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

using settingsform::footnote;
using settingsform::header;

QColor accent() { return settingsform::accent(); }

const char* voiceUnreadableText = "voice.json 无法读取，未保存。";

// The range the slider offers.
constexpr Setting<double>::Range volumeRange = *SoundSetting::volume.range;

}  // namespace

ThemeCard::ThemeCard(AlertSound::Theme theme, std::filesystem::path resources, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), resources_(std::move(resources)) {
    setObjectName(qt("themeCard-" + std::string(rawValue(theme))));
    // A click on the card already chosen unchecks it for a moment; the refresh its handler
    // schedules sets the check again from the stored theme.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qt(AlertSound::title(theme)));
    setMinimumSize(120, 110);
}

// Computed at the first paint of a theme and then shared by all cards for the rest of the run. The
// key is the theme alone, so a later call with another resources folder still gets the first
// outline. The returned reference stays valid, as entries are never removed from the map.
const std::vector<float>& ThemeCard::outline(AlertSound::Theme theme, const std::filesystem::path& resources) {
    static std::map<AlertSound::Theme, std::vector<float>> outlines;
    auto found = outlines.find(theme);
    if (found == outlines.end())
        found = outlines.emplace(theme, AlertSound::outline(AlertSound::Event::completed, theme, 22, resources)).first;
    return found->second;
}

// Paints from the top down: frame, outline bars, title, then detail. The offsets are fixed, so
// changing the height of one part means moving those below it.
void ThemeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(isChecked() ? accent() : palette().color(QPalette::Mid), isChecked() ? 2 : 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(box, 10, 10);

    const auto& bars = outline(theme_, resources_);
    // Bars are 3 wide with gaps of 2: 22 bars take 66 + 42 = 108, which fits the 118 left inside
    // the narrowest card. The middle lies 8 + 13 below the top, half of the 26-high band the
    // tallest bars fill.
    double width = double(bars.size()) * 3 + double(bars.size() - 1) * 2;
    double x = box.center().x() - width / 2, middle = box.top() + 8 + 13;
    QBrush fill;
    if (isChecked()) {
        // The gradient runs over the whole group, so the bars pass from one colour to the other
        // together instead of each having its own.
        QLinearGradient gradient(x, 0, x + width, 0);
        gradient.setColorAt(0, accent());
        gradient.setColorAt(1, kit::toQColor(BrandIcon::cyan()));
        fill = gradient;
    } else {
        // 77 of 255 is about 30% opacity: white on a dark base, black when the base's lightness is
        // above 128.
        fill = QColor(255, 255, 255, 77);
        if (palette().color(QPalette::Base).lightness() > 128) fill = QColor(0, 0, 0, 77);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    for (float v : bars) {
        // A value of 0.5 gives a bar 13 high; silence still gives one of 2, so no gap appears in
        // the row.
        double h = std::max(double(v) * 26, 2.0);
        p.drawRoundedRect(QRectF(x, middle - h / 2, 3, h), 1.5, 1.5);
        // One bar and one gap.
        x += 5;
    }
    p.setPen(palette().color(QPalette::WindowText));
    QFont titleFont = font();
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.drawText(QRectF(box.left() + 8, box.top() + 42, box.width() - 16, 20), Qt::AlignHCenter,
               qt(AlertSound::title(theme_)));
    p.setFont(font());
    p.setPen(palette().color(QPalette::PlaceholderText));
    // The detail gets the rest of the card down to 4 above the frame: in a card 110 high the box
    // is 108, which leaves 40 for the wrapped text.
    p.drawText(QRectF(box.left() + 8, box.top() + 64, box.width() - 16, box.height() - 68),
               Qt::AlignHCenter | Qt::TextWordWrap, qt(AlertSound::detail(theme_)));
}

// Sent to the language model by previewVoice(). It describes the same finished task as
// sampleSession(), so a change to one belongs in the other as well.
std::string AlertsPane::sampleEvent() {
    return "事件：任务这一轮做完了\n工具：Claude Code\n任务：设置页新增 AI 助理（项目 veviva）\n最新进展：设置页已拆出 AI 助理一栏，构建和测试都通过";
}

// A completed session made up for the preview and handed to the voice with the line to speak. Both
// times are the given moment, so it counts as having just finished.
CodingSession AlertsPane::sampleSession(const std::filesystem::path& home, Date now) {
    CodingSession session;
    session.sessionID = "preview";
    session.provider = CodingProvider::claude;
    session.title = "设置页新增 AI 助理";
    session.cwd = (home / "veviva").string();
    session.source = "cli";
    session.updatedAt = now;
    session.lastActivityAt = now;
    session.status = CodingSessionStatus::completed;
    return session;
}

QColor AlertsPane::eventColor(AlertSound::Event event) {
    using E = AlertSound::Event;
    switch (event) {
    case E::sessionStart:
    case E::promptSubmitted: return kit::IslandPalette::cardBlue;
    case E::completed:
    case E::usageReset: return kit::Palette::green;
    // Takes in the events not named above, and any added later.
    default: return kit::Palette::orange;
    }
}

// The order matters: the voice settings are loaded first because buildVoice() puts the key into
// its field, and the first refresh comes last because it touches widgets from all the build steps.
AlertsPane::AlertsPane(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
    setObjectName("alertsPane");
    auto loaded = VoiceConfig::loadChecked(services_.store);
    voice_ = loaded.config;
    voiceUnreadable_ = loaded.unreadable;

    settingsform::applyPaneStyle(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    buildMasters(content, layout);
    buildThemes(content, layout);
    buildInterfaceSounds(content, layout);
    buildEventSections(content, layout);
    buildVoice(content, layout);
    layout->addStretch(1);
    settingsform::finishPane(this);
    // Changes made elsewhere reach the pane here, and so do those of its own handlers. The refresh
    // is deferred rather than run inside the notice.
    subscriptions_ = services_.settings->observe([this] { scheduleRefresh(); });
    refresh();
}

// A group: its header (when it has one) above its card, its notes below.
QWidget* AlertsPane::group(QWidget* content, const char* name, const QString& title) {
    auto* box = new QWidget(content);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    if (!title.isEmpty()) column->addWidget(header(title, box));
    return box;
}

// The two master switches.
void AlertsPane::buildMasters(QWidget* content, QVBoxLayout* layout) {
    auto* masters = settingsform::section(content, "masterSection");
    soundSwitch_ = new settingsform::Switch(masters);
    soundSwitch_->setObjectName("soundSwitch");
    soundSwitch_->setAccessibleName("提示音");
    voiceSwitch_ = new settingsform::Switch(masters);
    voiceSwitch_->setObjectName("voiceSwitch");
    voiceSwitch_->setAccessibleName("语音播报");
    auto* masterRows = static_cast<QVBoxLayout*>(masters->layout());
    // The second titledDetail call below also fills keyWarning_, so the label can be named and
    // given its text only after that row is made.
    masterRows->addLayout(settingsform::row(
        settingsform::titledDetail("提示音", "开启时先试听一次；灵动岛右上角的喇叭也能随时开关。", masters), soundSwitch_));
    masterRows->addLayout(settingsform::row(
        settingsform::titledDetail("语音播报", "任务完成、出错、提问或请求权限时开口告诉你；你正看着的任务不播报。", masters,
                                   &keyWarning_),
        voiceSwitch_));
    keyWarning_->setObjectName("voiceKeyWarning");
    keyWarning_->setText("还没有填写下方的 MiMo API Key");
    layout->addWidget(masters);
    layout->addWidget(footnote(
        "提醒只出现在灵动岛中，不需要系统通知权限。两者都开时，会被播报的事件由语音代替提示音，可在灵动岛下方的气泡里停止或暂时静音一小时。",
        content));
    connect(soundSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // No refresh is asked for here, as the settings' observer brings one.
        if (!updating_) services_.settings->setSoundEnabled(on);
    });
    connect(voiceSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_) return;
        // The voice settings are not part of what the observer watches, so this handler saves and
        // refreshes by itself. The refresh also shows or hides the voice section.
        voice_.enabled = on;
        saveVoice();
        refresh();
    });
}

// Themes and volume.
void AlertsPane::buildThemes(QWidget* content, QVBoxLayout* layout) {
    themes_ = group(content, "themeSection", "音色");
    auto* themeLayout = static_cast<QVBoxLayout*>(themes_->layout());
    auto* cards = new QHBoxLayout;
    cards->setSpacing(10);
    for (auto theme : AlertSoundThemes::allCases) {
        auto* card = new ThemeCard(theme, services_.soundResources, themes_);
        cards_[theme] = card;
        cards->addWidget(card);
        // clicked comes from the user alone, while refresh() changing the check emits only
        // toggled; that is why this handler needs no updating_ test.
        connect(card, &QAbstractButton::clicked, this, [this, theme] {
            services_.settings->setSoundTheme(theme);
            // The sample is played with the theme and volume read back from the settings, after
            // the new theme was set. Without a player the card still changes the theme.
            if (services_.playEvent)
                services_.playEvent(AlertSound::Event::completed, services_.settings->soundTheme(),
                                    services_.settings->soundVolume());
            // Asked for explicitly because choosing the current theme again may change nothing in
            // the settings, yet the click has unchecked the card.
            scheduleRefresh();
        });
    }
    themeLayout->addLayout(cards);
    auto* volumeCard = settingsform::section(themes_, "volumeCard");
    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(8);
    volumeRow->addWidget(new QLabel("音量", volumeCard));
    auto symbol = [&](const char* name) {
        auto* label = new QLabel(volumeCard);
        label->setPixmap(kit::Icons::pixmap(name, 14, kit::Palette::ink2, 2));
        return label;
    };
    volumeRow->addStretch(1);
    volumeRow->addWidget(symbol("speaker.fill"));
    volume_ = new QSlider(Qt::Horizontal, volumeCard);
    volume_->setObjectName("volumeSlider");
    volume_->setAccessibleName("提示音音量");
    volume_->setFixedWidth(180);
    // Thousandths of the volume's range, as good as continuous.
    volume_->setRange(int(std::lround(volumeRange.lowest * 1000)), int(std::lround(volumeRange.highest * 1000)));
    volumeRow->addWidget(volume_);
    volumeRow->addWidget(symbol("speaker.wave.3.fill"));
    static_cast<QVBoxLayout*>(volumeCard->layout())->addLayout(volumeRow);
    themeLayout->addWidget(volumeCard);
    themeLayout->addWidget(footnote(
        "晶石、木琴、水滴由 Zadadizu 现场合成；灵动用 Didazoz 音效库预先做好，拇指琴与轻敲都在 C 大调五声上，听起来是一家。四种响度一致，点卡片即可试听。",
        themes_));
    layout->addWidget(themes_);
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        // Written at each step of a drag: position 450 stores 0.45.
        if (!updating_) services_.settings->setSoundVolume(value / 1000.0);
    });
    connect(volume_, &QSlider::sliderReleased, this, [this] {
        // The sample waits for the end of a drag, so that moving the slider does not start a sound
        // per step. Changes by keyboard or wheel do not emit this signal and stay silent.
        if (services_.playEvent)
            services_.playEvent(AlertSound::Event::completed, services_.settings->soundTheme(),
                                services_.settings->soundVolume());
    });
}

// This group has no title, so group() adds no header.
void AlertsPane::buildInterfaceSounds(QWidget* content, QVBoxLayout* layout) {
    interfaceSection_ = group(content, "interfaceSection", {});
    auto* interfaceCard = settingsform::section(interfaceSection_);
    interfaceSwitch_ = new settingsform::Switch(interfaceCard);
    interfaceSwitch_->setObjectName("interfaceSwitch");
    interfaceSwitch_->setAccessibleName("界面音效");
    static_cast<QVBoxLayout*>(interfaceCard->layout())
        ->addLayout(settingsform::row(
            settingsform::titledDetail(
                "界面音效", "灵动岛展开、收起，审批卡弹出，允许 / 拒绝，拖动用量排序时轻轻响一下，比提示音低约 14 dB。",
                interfaceCard),
            interfaceSwitch_));
    interfaceSection_->layout()->addWidget(interfaceCard);
    interfaceSection_->layout()->addWidget(
        footnote("每种界面音效有三个略有不同的版本轮流播放，听久了不腻；从手机上处理时电脑不出声。", interfaceSection_));
    layout->addWidget(interfaceSection_);
    connect(interfaceSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (updating_) return;
        services_.settings->setInterfaceSounds(on);
        // Played after the setting is stored, and only when switching on, as an example of what
        // was just enabled.
        if (on && services_.interfaceSound) services_.interfaceSound->play(AlertSound::Interface::card);
    });
}

// The events, by group.
void AlertsPane::buildEventSections(QWidget* content, QVBoxLayout* layout) {
    // These names are headings and keys at once: they must equal what AlertSound::section returns,
    // and an event whose section is not listed here gets no row.
    for (const char* name : {"会话", "交互", "系统"}) {
        const std::string objectName = std::string("eventSection-") + name;
        auto* box = group(content, objectName.c_str(), QString("何时响 · ") + name);
        auto* card = settingsform::section(box);
        for (auto event : AlertSoundEvents::allCases)
            if (AlertSound::section(event) == name) card->layout()->addWidget(eventRow(event, card));
        box->layout()->addWidget(card);
        // Wrapped in a string_view so that the text is compared, not the pointers.
        if (std::string_view(name) == "系统")
            box->layout()->addWidget(footnote("同一条动态只响一次；等待期间追加的日志不会重复打扰。", box));
        // Kept so that refresh() can hide the groups together when sounds are off.
        eventSections_.push_back(box);
        layout->addWidget(box);
    }
}

// The voice.
void AlertsPane::buildVoice(QWidget* content, QVBoxLayout* layout) {
    voiceSection_ = group(content, "voiceSection", "语音播报 · 小米 MiMo");
    auto* voiceCard = settingsform::section(voiceSection_);
    auto* voiceLayout = static_cast<QVBoxLayout*>(voiceCard->layout());
    key_ = new KeyField("MiMo API Key", voiceCard);
    key_->setObjectName("voiceKey");
    // Filled once here and not by refresh(), which leaves the cursor and selection alone while the
    // user types.
    key_->input()->setText(QString::fromStdString(voice_.apiKey));
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(12);
    auto* keyLabel = new QLabel("MiMo API Key", voiceCard);
    keyLabel->setObjectName("voiceKeyLabel");
    keyLabel->setBuddy(key_->input());
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(key_, 1);
    voiceLayout->addLayout(keyRow);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(12);
    pickerRow->addWidget(new QLabel("声音", voiceCard));
    voicePicker_ = new QComboBox(voiceCard);
    voicePicker_->setObjectName("voicePicker");
    // Items stand in the order of VoiceConfig::voices, so an item's index is also the index of its
    // name; the handler below and refresh() both rely on that.
    for (const auto& name : VoiceConfig::voices) voicePicker_->addItem(QString::fromStdString(name));
    pickerRow->addWidget(voicePicker_, 1);
    voiceLayout->addLayout(pickerRow);
    auto* previewRow = new QHBoxLayout;
    previewButton_ = new QPushButton(voiceCard);
    previewButton_->setObjectName("previewButton");
    previewResult_ = new TestResult(voiceCard);
    previewResult_->setObjectName("previewResult");
    previewRow->addWidget(previewButton_);
    previewRow->addWidget(previewResult_, 1);
    voiceLayout->addLayout(previewRow);
    unreadable_ = settingsform::warning(voiceUnreadableText, voiceCard);
    unreadable_->setObjectName("unreadableNote");
    voiceLayout->addWidget(unreadable_);
    voiceSection_->layout()->addWidget(voiceCard);
    voiceSection_->layout()->addWidget(footnote(
        "边生成边播放，通常 1 秒内开口；要说的话会发送到 MiMo。在「AI 模型」配置了语言模型时，由它把事件说成一句自然、简短的话，否则用固定句式。",
        voiceSection_));
    layout->addWidget(voiceSection_);
    // Each edit is saved at once. The refresh then updates what depends on the key being empty:
    // the warning by the voice switch and the preview button.
    connect(key_->input(), &QLineEdit::textEdited, this, [this](const QString& text) {
        voice_.apiKey = text.toStdString();
        saveVoice();
        refresh();
    });
    // activated is emitted for the user's choice only, so the index set by refresh() saves
    // nothing. The index comes from an item, so it is within the list.
    connect(voicePicker_, &QComboBox::activated, this, [this](int index) {
        voice_.voice = VoiceConfig::voices[std::size_t(index)];
        saveVoice();
    });
    connect(previewButton_, &QPushButton::clicked, this, &AlertsPane::previewVoice);
}

// One row for an event: symbol, texts, a play button and a switch. The switch is entered in
// eventSwitches_, through which refresh() later sets it.
QWidget* AlertsPane::eventRow(AlertSound::Event event, QWidget* parent) {
    auto raw = std::string(rawValue(event));
    auto* row = new QWidget(parent);
    row->setObjectName(qt("eventRow-" + raw));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(kit::Icons::pixmap(std::string(AlertSound::symbol(event)), 14, eventColor(event), 2));
    layout->addWidget(icon);
    auto* texts = settingsform::titledDetail(qt(AlertSound::title(event)), qt(AlertSound::detail(event)), row);
    layout->addWidget(texts, 1);
    layout->addSpacing(8);
    auto* play = new QToolButton(row);
    play->setObjectName(qt("eventPlay-" + raw));
    play->setAutoRaise(true);
    play->setIcon(QIcon(kit::Icons::pixmap("play.circle.fill", 18, accent(), 2)));
    play->setToolTip("试听");
    play->setAccessibleName(qt("试听「" + std::string(AlertSound::title(event)) + "」提示音"));
    layout->addWidget(play);
    connect(play, &QToolButton::clicked, this, [this, event] {
        // Plays whether or not the event is switched on, so a sound can be heard before it is
        // enabled.
        if (services_.playEvent)
            services_.playEvent(event, services_.settings->soundTheme(), services_.settings->soundVolume());
    });
    auto* toggle = new settingsform::Switch(row);
    toggle->setObjectName(qt("eventSwitch-" + raw));
    toggle->setAccessibleName(qt(AlertSound::title(event)));
    layout->addWidget(toggle);
    eventSwitches_[event] = toggle;
    connect(toggle, &QCheckBox::toggled, this, [this, event](bool on) {
        if (updating_) return;
        // The set is read at the moment of the change, altered by this one event and written back
        // whole, so the choices for other events are kept.
        auto events = services_.settings->soundEvents();
        if (on) events.insert(event);
        else events.erase(event);
        services_.settings->setSoundEvents(std::move(events));
    });
    return row;
}

// Several requests before the event loop runs again end in a single refresh. With the pane as the
// timer's context, a pending one is dropped if the pane is destroyed.
void AlertsPane::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    // The monitor announces a change before it stores it: read once it has.
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a change announced during the refresh can schedule another.
        refreshScheduled_ = false;
        refresh();
    });
}

// Writes the complete state into the widgets and can be repeated freely. An early return added
// between the two updating_ lines would leave the flag set, and the switches and the slider would
// then ignore the user.
void AlertsPane::refresh() {
    updating_ = true;
    auto& settings = *services_.settings;
    bool sounds = settings.soundEnabled();
    soundSwitch_->setChecked(sounds);
    voiceSwitch_->setChecked(voice_.enabled);
    // The missing key matters only while the voice is on.
    keyWarning_->setVisible(voice_.enabled && voice_.apiKey.empty());
    themes_->setVisible(sounds);
    interfaceSection_->setVisible(sounds);
    for (auto* box : eventSections_) box->setVisible(sounds);
    // Each card is set, so the one for the stored theme ends up as the only checked one.
    for (auto& [theme, card] : cards_) card->setChecked(settings.soundTheme() == theme);
    // A stored 0.4567 is shown at position 457. Because updating_ is set, neither the rounding nor
    // the clamping is written back to the settings.
    volume_->setValue(int(std::lround(std::clamp(settings.soundVolume(), volumeRange.lowest, volumeRange.highest) * 1000)));
    interfaceSwitch_->setChecked(settings.interfaceSounds());
    auto events = settings.soundEvents();
    for (auto& [event, toggle] : eventSwitches_) toggle->setChecked(events.contains(event));
    // A change that was not written stays in sight, also when it turned the voice off.
    voiceSection_->setVisible(voice_.enabled || !voiceUnsaved_.isEmpty());
    // A stored voice that is not in the list leaves the index at -1: the picker shows no choice,
    // and the stored name stays until the user picks another.
    int index = -1;
    for (std::size_t i = 0; i < VoiceConfig::voices.size(); ++i)
        if (VoiceConfig::voices[i] == voice_.voice) index = int(i);
    voicePicker_->setCurrentIndex(index);
    bool running = voiceTest_.kind == TestState::Kind::running;
    previewButton_->setText(running ? "播放中…" : "试听一次提醒");
    // Disabled during a test and without a key; the label above tells the user which test state
    // applies.
    previewButton_->setEnabled(!running && !voice_.apiKey.empty());
    previewResult_->setState(voiceTest_);
    showVoiceNote();
    updating_ = false;
}

void AlertsPane::saveVoice() {
    try {
        // A voice.json that is there but cannot be read is kept as it is; the pane says so.
        voiceUnreadable_ = !voice_.saveKeepingUnreadable(services_.store);
        // Reached when the save did not throw, which includes a file left alone as unreadable. If
        // it throws, voiceUnreadable_ keeps its earlier value.
        voiceUnsaved_.clear();
    } catch (const std::exception& error) {
        // Said in the voice card; the next change tries again.
        voiceUnsaved_ = settingsform::unsavedText("voice.json", error);
    }
    // Updated here as well because the voice picker saves without a refresh.
    showVoiceNote();
}

void AlertsPane::showVoiceNote() {
    // One label serves both problems, and the message of a failed save takes precedence over the
    // unreadable file.
    unreadable_->setText(!voiceUnsaved_.isEmpty() ? voiceUnsaved_ : QString(voiceUnreadableText));
    unreadable_->setVisible(voiceUnreadable_ || !voiceUnsaved_.isEmpty());
}

// The button and the result label follow from voiceTest_, so a new state takes effect through a
// full refresh.
void AlertsPane::setVoiceTest(TestState state) {
    voiceTest_ = std::move(state);
    refresh();
}

// Asks the language model for a sentence about the sample event, then has the voice speak it; the
// state stays running until the voice reports back, which blocks a second test meanwhile.
void AlertsPane::previewVoice() {
    if (voiceTest_.kind == TestState::Kind::running || !services_.voice) return;
    setVoiceTest(TestState::running());
    // Loaded anew for each test, so a model set up since the pane opened is used.
    auto ai = AISummaryConfig::load(services_.store);
    auto alive = alive_.watch();
    auto speak = [this, alive](std::string line) {
        // The lambdas hold a bare pointer to the pane, so the watch must be tested before any
        // member is touched; the answer may come after the pane is gone.
        if (!alive) return;
        auto session = sampleSession(services_.home, std::chrono::system_clock::now());
        // The line is copied into the callback because a successful test shows it as its result.
        services_.voice->preview(line, session, [this, alive, line](std::optional<std::string> failure) {
            if (!alive) return;
            setVoiceTest(failure ? TestState::failed("失败：" + *failure) : TestState::passed(line));
        });
    };
    // With no model set up or no chat service, the fixed greeting is spoken directly.
    if (!ai.hasModel() || !services_.chat) {
        speak(greeting);
        return;
    }
    // A failed chat also falls back to the greeting, so a reported failure concerns the voice, not
    // the language model.
    services_.chat->chat(ChatRequest{VoiceAssistant::systemText(), sampleEvent(), 120, 0.3}, ai,
                         [speak](ChatOutcome outcome) { speak(outcome.ok() ? outcome.text : std::string(greeting)); });
}

}  // namespace veviva
