/*
 * Records a keyboard chord: a click puts the button into recording, an event filter on the
 * application takes the keys meant for it, and capture() turns them into a checked HotKey, a
 * cancel or a clear. Every way out goes through stopRecording, which removes the filter and
 * reports the end. The button doesn't store a captured chord itself; ShortcutRecorder does that in
 * its onCapture handler, then tells its owner, and shows refusals in a red line below.
 */
#include "ZizediZezi/Kit/ShortcutRecorder.h"

#include "VevivaCore/Support/LauncherError.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace veviva {

namespace {

constexpr std::uint32_t escapeKey = 53, deleteKey = 51, forwardDeleteKey = 117;
// A key the stored chords have no code for: validation refuses it as unsupported.
constexpr std::uint32_t unknownKey = 0xFFFF;
// The title's distance from each side of the button, and the smallest design size it
// shrinks to (the button's own is 12).
constexpr int textInset = 8;
constexpr double smallestDesignSize = 10;

// Returned by reference so that setDefaultKeyCodes can replace it. A button copies the pointer
// when it is made, so a replacement reaches only later buttons.
std::shared_ptr<const QtKeyCodes>& defaultKeyCodes() {
    static std::shared_ptr<const QtKeyCodes> codes = std::make_shared<const QtKeyCodes>();
    return codes;
}

QFont buttonFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont sized = kit::Typography::font(12, kit::Typography::Weight::medium);
    font.setPointSizeF(sized.pointSizeF());
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

const QString CaptureButton::idleTitle = QStringLiteral("录制快捷键");
const QString CaptureButton::recordingTitle = QStringLiteral("请按快捷键…");

CaptureButton::CaptureButton(std::shared_ptr<const QtKeyCodes> keyCodes, QWidget* parent)
    : QPushButton(parent), keyCodes_(keyCodes ? std::move(keyCodes) : defaultKeyCodes()) {
    setObjectName(QStringLiteral("captureButton"));
    setFont(buttonFont());
    setFocusPolicy(Qt::StrongFocus);
    // In a dialog, an auto-default button could be pressed by Return and start a recording.
    setAutoDefault(false);
    setToolTip(QStringLiteral("点击后按快捷键；Esc 取消，Delete 清除。功能键可能需要同时按 Fn。"));
    setAccessibleName(QStringLiteral("录制 App 全局快捷键"));
    connect(this, &QPushButton::clicked, this, [this] { beginRecording(); });
    applicationState_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) stopRecording();
    });
    refreshTitle();
}

void CaptureButton::setDefaultKeyCodes(std::shared_ptr<const QtKeyCodes> keyCodes) {
    defaultKeyCodes() = keyCodes ? std::move(keyCodes) : std::make_shared<const QtKeyCodes>();
}

CaptureButton::~CaptureButton() {
    // Torn down while recording: the owner still hears the end.
    stopRecording();
}

void CaptureButton::setHotKey(std::optional<HotKey> hotKey) {
    hotKey_ = std::move(hotKey);
    refreshTitle();
}

// Starts again from the full font each time, so a short title after a long one grows back. Each
// step takes off half a point but stops at the floor: from 10.3 with a floor of 10 it goes to 10,
// not 9.8. The accessible description keeps the uncut title.
void CaptureButton::refreshTitle() {
    QString title = idleTitle;
    if (recording_) title = recordingTitle;
    else if (hotKey_) title = QString::fromStdString(hotKey_->displayString());
    // Modifiers are words here ("Ctrl+Alt+Shift+Super+Space"): a chord too long for the
    // button gets a smaller font, then loses its middle, never its ends.
    QFont font = buttonFont();
    const double smallest = kit::Typography::font(smallestDesignSize).pointSizeF();
    const int room = std::max(0, width() - 2 * textInset);
    while (QFontMetrics(font).horizontalAdvance(title) > room && font.pointSizeF() > smallest)
        font.setPointSizeF(std::max(smallest, font.pointSizeF() - 0.5));
    setFont(font);
    setText(QFontMetrics(font).elidedText(title, Qt::ElideMiddle, room));
    setAccessibleDescription(title);
}

void CaptureButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    refreshTitle();
}

void CaptureButton::beginRecording() {
    if (recording_) {
        stopRecording();  // a second click cancels
        return;
    }
    if (!isVisible() || !isEnabled()) return;  // not in a window on screen
    setFocus(Qt::MouseFocusReason);
    // Checked before any state changes, so a refused focus leaves nothing to undo and the owner
    // hears of no recording.
    if (window()->focusWidget() != this) return;  // the window would not give it the keyboard
    recording_ = true;
    if (onError) onError(std::nullopt);
    if (onRecordingChanged) onRecordingChanged(true);
    refreshTitle();
    if (!monitorInstalled_) {
        qApp->installEventFilter(this);
        monitorInstalled_ = true;
    }
}

void CaptureButton::stopRecording() {
    if (!recording_) return;
    // Cleared before anything else: if the callback below hides or disables the button, the nested
    // call returns at once and the end is reported only once.
    recording_ = false;
    if (monitorInstalled_) {
        qApp->removeEventFilter(this);
        monitorInstalled_ = false;
    }
    refreshTitle();
    if (onRecordingChanged) onRecordingChanged(false);
}

bool CaptureButton::monitors() const {
    return recording_ && window()->isActiveWindow() && QApplication::focusWidget() == this;
}

bool CaptureButton::eventFilter(QObject* watched, QEvent* event) {
    // The key events of the whole application while recording: those that reach this
    // button are taken before any shortcut, focus move or click can act on them.
    if (watched != this || !monitors()) return false;
    // Qt sends this before the key press to ask whether the widget wants the key. Accepting it
    // makes the chord arrive as a KeyPress instead of setting off a shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QtKeyCodes::isModifierKey(key->key())) return false;
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QtKeyCodes::isModifierKey(key->key())) return false;  // pressed alone they make no chord
        capture(*key);
        // Taken even when capture() ignores or refuses the key, so Tab doesn't move the focus and
        // Space doesn't click the button.
        return true;
    }
    return false;
}

void CaptureButton::capture(const QKeyEvent& event) {
    if (event.isAutoRepeat()) return;
    const std::uint32_t flags = QtKeyCodes::modifierFlags(event.modifiers());
    const std::uint32_t keyCode = keyCodes_->macKeyCode(event).value_or(unknownKey);
    // Esc and the delete keys act as commands only without modifiers; with one they go on as
    // chords. Esc leaves the stored chord as it is, while Delete reports an empty one, which
    // clears it.
    if (HotKey::modifiersFrom(flags) == 0) {
        if (keyCode == escapeKey) {
            stopRecording();
            return;
        }
        if (keyCode == deleteKey || keyCode == forwardDeleteKey) {
            stopRecording();
            if (onCapture) onCapture(std::nullopt);
            return;
        }
    }
    const auto chord = HotKey::fromEvent(KeyEvent{KeyEvent::Type::keyDown, keyCode, flags});
    if (!chord) return;
    try {
        chord->validate();
    } catch (const LauncherError& error) {
        if (onError) onError(error.message());
        return;  // recording goes on
    }
    if (onError) onError(std::nullopt);
    // Recording ends before the chord is handed over, so the owner hears the end first and its
    // handler finds the button idle.
    stopRecording();
    if (onCapture) onCapture(*chord);
}

void CaptureButton::focusOutEvent(QFocusEvent* event) {
    stopRecording();
    QPushButton::focusOutEvent(event);
}

void CaptureButton::hideEvent(QHideEvent* event) {
    stopRecording();  // its window closed, or it left the screen
    QPushButton::hideEvent(event);
}

void CaptureButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) stopRecording();
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) stopRecording();
    QPushButton::changeEvent(event);
}

bool CaptureButton::event(QEvent* event) {
    // Qt sends this before the move, so recording ends while the button is still in its old
    // window.
    if (event->type() == QEvent::ParentAboutToChange) stopRecording();
    return QPushButton::event(event);
}

ShortcutRecorder::ShortcutRecorder(std::optional<HotKey> hotKey, std::shared_ptr<const QtKeyCodes> keyCodes, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("shortcutRecorder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    button_ = new CaptureButton(std::move(keyCodes), this);
    button_->setFixedSize(width, buttonHeight);
    button_->setHotKey(std::move(hotKey));
    layout->addWidget(button_, 0, Qt::AlignLeft);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("shortcutError"));
    errorLabel_->setFont(kit::Typography::font(10));
    errorLabel_->setWordWrap(true);
    errorLabel_->setFixedWidth(width);
    errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = errorLabel_->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 69, 58));
    errorLabel_->setPalette(palette);
    // A hidden label takes no room in the layout, so the recorder is only as tall as the button
    // until there is a message.
    errorLabel_->hide();
    layout->addWidget(errorLabel_, 0, Qt::AlignLeft);

    // The owner's callback is looked up at each call, so it can be set after construction.
    button_->onRecordingChanged = [this](bool recording) {
        if (onRecordingChanged) onRecordingChanged(recording);
    };
    button_->onError = [this](std::optional<std::string> message) { setErrorMessage(std::move(message)); };
    button_->onCapture = [this](std::optional<HotKey> chord) {
        // Stored first, so the button already shows the new chord when the owner is told. The
        // chord given to the constructor isn't reported.
        button_->setHotKey(chord);
        if (onHotKeyChanged) onHotKeyChanged(chord);
    };
}

// The button is a Qt child, deleted only after this class's own members are gone, and its
// callbacks use those members. Stopping here delivers the end while they still exist; the button's
// own destructor then finds nothing to stop.
ShortcutRecorder::~ShortcutRecorder() { button_->stopRecording(); }

void ShortcutRecorder::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    errorLabel_->setText(errorMessage_ ? QString::fromStdString(*errorMessage_) : QString());
    errorLabel_->setVisible(errorMessage_.has_value());
}

}  // namespace veviva
