/*
 * Builds the settings section for starting the program at login and the section for three
 * application-wide shortcuts, then keeps both in step with their sources. A user's edit goes out
 * through login_ or a monitor field; what comes back through refreshLogin and the subscriptions is
 * what the widgets show. Each shortcut row uses one index across the arrays of recorders, error
 * labels, reach labels, cached chords and failure flags. refreshReach combines those caches with
 * the answers of the hot key services, and runs again when a chord, an error, a card setting or
 * the desktop's answer changes.
 */
#include "ZizediZezi/Settings/GeneralPane.h"

#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace veviva {

const char* const GeneralPane::shortcutsFooter =
    "「跳到下一个任务」在任何应用中回到最需要你的任务，连按依次切换；没有等你处理的任务时展开灵动岛，可按 1–9 "
    "打开对应任务。「打开切换器」（默认 Ctrl+G）：轻按一次展开灵动岛，用 ↑↓ 选择、↩ 跳转；按住修饰键再按一次在会话间轮换（加 Shift 反向），松开修饰键即跳转（Alt+Tab "
    "风格）。「新建任务」在屏幕中央呼出输入框，选好项目、运行位置和权限后按 ↩ "
    "开始。应用的快捷键，以及在终端直接启动 Claude Code、Codex 的快捷键，在「应用」中设置。";

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// login_ is built from services_, not from the parameter, which has been moved from by then. This
// relies on services_ being declared before login_ in the class. The monitor is dereferenced at
// once, so it must not be null.
GeneralPane::GeneralPane(Services services, QWidget* parent)
    : Pane(QStringLiteral("generalPane"), parent), services_(std::move(services)), login_(services_.loginItem) {
    CodexMonitorModel& monitor = *services_.monitor;

    auto login = addSection("general.loginSection", {}, footer);
    auto* loginColumn = static_cast<QVBoxLayout*>(login.card->layout());
    loginSwitch_ = new settingsform::Switch(login.card);
    loginSwitch_->setObjectName("general.login");
    loginSwitch_->setAccessibleName("登录时启动 Zadadizu");
    loginColumn->addLayout(settingsform::row(rowLabel("登录时启动 Zadadizu", login.card), loginSwitch_));
    unavailable_ = settingsform::footnote(LoginItemSwitch::unavailableText, login.card);
    unavailable_->setObjectName("general.login.unavailable");
    loginColumn->addWidget(unavailable_);
    approvalRow_ = new QWidget(login.card);
    approvalRow_->setObjectName("general.login.approval");
    auto* approval = new QHBoxLayout(approvalRow_);
    approval->setContentsMargins(0, 0, 0, 0);
    auto* hint = settingsform::footnote(LoginItemSwitch::approvalHint, approvalRow_);
    hint->setObjectName("general.login.approvalHint");
    approval->addWidget(hint, 1);
    reveal_ = new QPushButton("在文件管理器中显示", approvalRow_);
    reveal_->setObjectName("general.login.reveal");
    reveal_->setAccessibleName(reveal_->text());
    reveal_->setFont(kit::Typography::font(11));
    approval->addWidget(reveal_);
    loginColumn->addWidget(approvalRow_);
    loginError_ = settingsform::warning({}, login.card);
    loginError_->setObjectName("general.login.error");
    loginError_->setTextFormat(Qt::PlainText);
    loginColumn->addWidget(loginError_);
    // The switch is only a request: login_ tries the change, then refreshLogin sets the switch to
    // the state login_ reports. A change that did not take therefore flips the switch back and
    // shows the error.
    connect(loginSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        login_.set(on);
        refreshLogin();
    });
    // The item is fetched at click time. Without an item, a location or a reveal callback the
    // click does nothing.
    connect(reveal_, &QPushButton::clicked, this, [this] {
        auto item = login_.item();
        auto where = item ? item->location() : std::nullopt;
        if (where && services_.reveal) services_.reveal(*where);
    });
    refreshLogin();

    auto shortcuts = addSection("general.shortcutsSection", "快捷键", shortcutsFooter);
    auto* shortcutColumn = static_cast<QVBoxLayout*>(shortcuts.card->layout());
    keysNote_ = settingsform::warning(QString::fromUtf8(keysOnlyInOurWindowsNote), shortcuts.card);
    keysNote_->setObjectName(QStringLiteral("general.shortcutsOnlyInOurWindows"));
    keysNote_->setWordWrap(true);
    shortcutColumn->addWidget(keysNote_);
    cardsNote_ = settingsform::warning({}, shortcuts.card);
    cardsNote_->setObjectName(QStringLiteral("general.cardChordsReach"));
    cardsNote_->setWordWrap(true);
    cardsNote_->setTextFormat(Qt::PlainText);
    shortcutColumn->addWidget(cardsNote_);
    // Ties one row to the monitor's field for its chord and the field for its registration error.
    // The position in the table is the row number that recorder(), shortcutError() and reachNote()
    // take: 0 is the next task, 1 the switcher, 2 the new task.
    struct Binding {
        const char* name;
        const char* label;
        MonitorField<std::optional<HotKey>>* chord;
        MonitorField<std::optional<std::string>>* error;
    };
    const Binding bindings[3] = {
        {"nextTask", "跳到下一个等你处理的任务", &monitor.nextTaskHotKey, &monitor.nextTaskHotKeyError},
        {"switcher", "打开切换器", &monitor.switcherHotKey, &monitor.switcherHotKeyError},
        {"newTask", "新建任务", &monitor.newTaskHotKey, &monitor.newTaskHotKeyError},
    };
    for (int i = 0; i < 3; ++i) {
        const Binding& b = bindings[i];
        const QString name = QStringLiteral("general.shortcut.") + b.name;
        auto* recorder = new ShortcutRecorder(b.chord->current(), services_.keyCodes, shortcuts.card);
        recorder->setObjectName(name);
        recorder->button()->setObjectName(name + ".button");
        recorder->button()->setAccessibleName(b.label);
        recorder->errorLabel()->setObjectName(name + ".invalid");
        recorders_[i] = recorder;
        shortcutColumn->addLayout(settingsform::row(rowLabel(b.label, shortcuts.card), recorder));
        auto* error = settingsform::warning({}, shortcuts.card);
        error->setObjectName(name + ".error");
        error->setTextFormat(Qt::PlainText);
        errors_[i] = error;
        shortcutColumn->addWidget(error);
        auto* reach = settingsform::warning({}, shortcuts.card);
        reach->setObjectName(name + ".reach");
        reach->setTextFormat(Qt::PlainText);
        reach->setWordWrap(true);
        reach_[i] = reach;
        shortcutColumn->addWidget(reach);
        // The pointer is copied out because b refers to a local table that is gone when the
        // constructor returns, while the recorder's callback lives on. The field itself belongs to
        // the monitor.
        auto* field = b.chord;
        recorder->onHotKeyChanged = [field](std::optional<HotKey> chord) { field->set(std::move(chord)); };
        recorder->onRecordingChanged = [this](bool recording) {
            if (services_.recording) services_.recording(recording);
        };
        // The chord is cached from the callback's argument because the monitor tells before it
        // stores: reading the field inside refreshReach would still give the old chord.
        subscriptions_ += b.chord->subscribe([this, i, recorder](const std::optional<HotKey>& chord) {
            recorder->setHotKey(chord);
            chords_[i] = chord;
            refreshReach();
        });
        // failed_ is set before refreshReach, which uses it to leave out the reach note. A row
        // then shows its error alone, not two explanations for one key.
        subscriptions_ += b.error->subscribe([this, i, error](const std::optional<std::string>& text) {
            error->setText(text ? qt(*text) : QString());
            error->setVisible(text.has_value());
            failed_[i] = text.has_value();
            refreshReach();
        });
    }
    // The desktop can answer late, so a changed answer redraws the notes. The cards' service gets
    // its own subscription only when it is a different object; otherwise one change would refresh
    // twice.
    if (services_.hotKeys) reachChanges_ = services_.hotKeys->reachChanges([this] { refreshReach(); });
    if (services_.cardHotKeys && services_.cardHotKeys != services_.hotKeys)
        cardReachChanges_ = services_.cardHotKeys->reachChanges([this] { refreshReach(); });
    // The monitor tells before it stores: the cards' chords are read again on the next turn.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { refreshReach(); }); };
    // Unlike the chords, these two values are not cached here, so refreshReach must wait until the
    // monitor has stored them. Passing the pane as the timer's context drops a pending call if the
    // pane is destroyed first.
    subscriptions_ += monitor.island.attentionShortcutsEnabled.subscribe([later](bool) { later(); });
    subscriptions_ += monitor.island.attentionShortcutModifier.subscribe([later](AttentionShortcutModifier) { later(); });
    refreshReach();
    finish();
}

// What the desktop does with each key now: it may answer long after the pane opened.
void GeneralPane::refreshReach() {
    const auto& hotKeys = services_.hotKeys;
    const auto& cards = services_.cardHotKeys ? services_.cardHotKeys : hotKeys;
    // The choice of text and its visibility are separate questions. The note shows only if the
    // shortcuts' own service is limited to our windows; the milder text is used when the cards
    // have a different service without that limit.
    if (keysNote_) {
        const bool cardsEverywhere = cards && cards != hotKeys && !cards->heardOnlyInOurWindows();
        keysNote_->setText(QString::fromUtf8(cardsEverywhere ? keysOnlyInOurWindowsButCardsNote : keysOnlyInOurWindowsNote));
        keysNote_->setVisible(hotKeys && hotKeys->heardOnlyInOurWindows());
    }
    if (cardsNote_) {
        // The cards' chords the desktop refused (it is asked while a card waits); always-allow
        // and bypass are never global chords.
        QStringList declined;
        CodexMonitorModel& monitor = *services_.monitor;
        // With card shortcuts switched off nothing is asked, the list stays empty and the note
        // below is hidden.
        if (cards && monitor.island.attentionShortcutsEnabled()) {
            const auto modifier = monitor.island.attentionShortcutModifier();
            std::vector<CardShortcut> global{CardShortcut::allow(), CardShortcut::deny(), CardShortcut::terminal(),
                                             CardShortcut::submit()};
            // Options 1 to 9 join the four fixed actions, so 13 chords are checked, all with the
            // same modifier.
            for (int n = 1; n <= 9; ++n) global.push_back(CardShortcut::option(n));
            for (const auto& shortcut : global) {
                const auto reach =
                    cards->reach(static_cast<std::uint32_t>(shortcut.keyCode()), CardShortcuts::hotKeyBit(modifier));
                // Only refused chords are listed. One that is merely limited to our windows
                // (ourWindows) is left out, as the desktop did not decline it.
                if (reach == desktop::HotKeyReach::ourWindowsDeclined || reach == desktop::HotKeyReach::nowhere)
                    declined << qt(CardShortcuts::keycap(shortcut, true, true, modifier).value_or(""));
            }
        }
        cardsNote_->setText(QString::fromUtf8(cardChordsDeclinedBefore) + declined.join(QStringLiteral("、")) +
                            QString::fromUtf8(cardChordsDeclinedAfter));
        cardsNote_->setVisible(!declined.isEmpty());
    }
    for (int i = 0; i < 3; ++i) {
        // Rows are created one after another, so a refresh during construction can meet rows that
        // have no label yet.
        if (!reach_[i]) continue;
        const auto& chord = chords_[i];
        const char* note = nullptr;
        // A key with an error is not registered: its error says why.
        if (hotKeys && chord && !failed_[i]) {
            // For everywhere the note stays null, which clears and hides the label below. The
            // other answers each pick the text that fits.
            switch (hotKeys->reach(chord->keyCode, chord->modifiers)) {
            case desktop::HotKeyReach::everywhere: break;
            case desktop::HotKeyReach::ourWindows: note = keyOnlyInOurWindowsNote; break;
            case desktop::HotKeyReach::ourWindowsDeclined: note = keyDeclinedNote; break;
            case desktop::HotKeyReach::nowhere: note = keyDeclinedNowhereNote; break;
            }
        }
        reach_[i]->setText(note ? QString::fromUtf8(note) : QString());
        reach_[i]->setVisible(note != nullptr);
    }
}

// The child widgets are deleted by the QWidget base destructor, after services_ is gone, and the
// recorders' callbacks use services_. Stopping here, in the destructor's body, keeps that callback
// usable.
GeneralPane::~GeneralPane() {
    // A recording in progress ends while the pane can still report it.
    for (auto* recorder : recorders_)
        if (recorder) recorder->button()->stopRecording();
}

void GeneralPane::refreshLogin() {
    // setChecked emits toggled when the state changes, and that handler calls login_.set. Without
    // the blocker, showing the state would ask for another change.
    const QSignalBlocker quiet(loginSwitch_);
    loginSwitch_->setChecked(login_.isOn());
    loginSwitch_->setEnabled(login_.isAvailable());
    unavailable_->setVisible(!login_.isAvailable());
    approvalRow_->setVisible(login_.needsApproval());
    loginError_->setText(login_.error() ? qt(*login_.error()) : QString());
    loginError_->setVisible(login_.error().has_value());
}

}  // namespace veviva
