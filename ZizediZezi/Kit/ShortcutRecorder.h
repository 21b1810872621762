#pragma once
// The control with which the user sets one global shortcut: a push button showing the
// chord; a click starts recording, the next chord typed while it has the keyboard focus
// is checked and, when valid, becomes the chord. Escape cancels, Delete or Forward
// Delete clears it; an invalid chord's reason shows under the button while recording
// goes on. Recording stops when the button loses the focus, leaves or loses its window,
// the application goes to the background or the control is disabled; every report of
// true is followed by exactly one report of false.
#include "PlatformQt/QtKeyCodes.h"
#include "VevivaCore/Support/HotKey.h"

#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace veviva {

class CaptureButton final : public QPushButton {
public:
    // `keyCodes`: how key events become stored key codes; without one, the default.
    explicit CaptureButton(std::shared_ptr<const QtKeyCodes> keyCodes = nullptr, QWidget* parent = nullptr);
    ~CaptureButton() override;

    // The chord shown while not recording.
    void setHotKey(std::optional<HotKey> hotKey);
    const std::optional<HotKey>& hotKey() const { return hotKey_; }
    bool isRecording() const { return recording_; }

    std::function<void(std::optional<HotKey>)> onCapture;  // a new chord, or none: cleared
    std::function<void(bool)> onRecordingChanged;
    std::function<void(std::optional<std::string>)> onError;  // a message, or none: clear it

    // The button's action: starts recording, or cancels it when already recording.
    void beginRecording();
    void stopRecording();

    // The application's key positions (from its desktop platform), set once at start-up;
    // until then keys are read by what a US layout prints.
    static void setDefaultKeyCodes(std::shared_ptr<const QtKeyCodes> keyCodes);

    static const QString idleTitle;       // "录制快捷键"
    static const QString recordingTitle;  // "请按快捷键…"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshTitle();
    bool monitors() const;
    void capture(const QKeyEvent& event);

    std::shared_ptr<const QtKeyCodes> keyCodes_;
    std::optional<HotKey> hotKey_;
    bool recording_ = false;
    bool monitorInstalled_ = false;
    QMetaObject::Connection applicationState_;
};

class ShortcutRecorder final : public QWidget {
public:
    static constexpr int width = 148;
    static constexpr int buttonHeight = 28;

    explicit ShortcutRecorder(std::optional<HotKey> hotKey = std::nullopt,
                              std::shared_ptr<const QtKeyCodes> keyCodes = nullptr, QWidget* parent = nullptr);
    // Ends a recording while the callbacks still exist.
    ~ShortcutRecorder() override;

    // The owner's chord: shown by the button, replaced when the user records or clears one.
    std::optional<HotKey> hotKey() const { return button_->hotKey(); }
    void setHotKey(std::optional<HotKey> hotKey) { button_->setHotKey(std::move(hotKey)); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    // Called after the user recorded (or cleared) a chord; recording has already ended.
    std::function<void(std::optional<HotKey>)> onHotKeyChanged;
    std::function<void(bool)> onRecordingChanged;

    CaptureButton* button() const { return button_; }
    QLabel* errorLabel() const { return errorLabel_; }

private:
    void setErrorMessage(std::optional<std::string> message);

    CaptureButton* button_;
    QLabel* errorLabel_;
    std::optional<std::string> errorMessage_;
};

}  // namespace veviva
