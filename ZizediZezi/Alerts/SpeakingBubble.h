#pragma once
// The voice assistant at work: a dark card under the island while a line is spoken (which
// task, a wave, the line; tap to go back to the task, stop, mute for an hour), the chip
// that shows a running mute, and the wave the session rows use too.
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "ZizediZezi/Kit/Animation.h"

#include <array>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace veviva {

class ProviderIconSource;

// What the bubble and the chip read of the voice and do to it: the voice assistant itself,
// or what a host (the island) hands on of it. A missing function reads as nothing and does
// nothing.
struct VoiceFace {
    std::function<std::optional<VoiceAssistant::Speaking>()> speaking;
    // The end of the mute while one runs; nothing otherwise.
    std::function<std::optional<Date>()> mutedUntil;
    std::function<void()> stop;
    std::function<void(std::optional<Date>)> setMutedUntil;

    static VoiceFace of(VoiceAssistant& voice);
};

// Four bouncing bars, redrawn on the animation clock at most 15 times a second while shown
// (still while animations are off).
class SpeakingWave final : public QWidget {
    Q_OBJECT
public:
    explicit SpeakingWave(QColor color, QWidget* parent = nullptr);
    void setColor(QColor color);
    QSize sizeHint() const override { return {16, 11}; }
    // Bar heights at `t` seconds since 1 January 2001.
    static std::array<double, 4> heights(double t);
    // Whether it redraws on its own now.
    bool ticking() const { return beat_.ticking(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTicking();

    QColor color_;
    kit::Beat beat_{[this](double) { update(); }, 15};
};

class SpeakingBubble final : public QWidget {
    Q_OBJECT
public:
    using Open = std::function<void(const CodingSession&)>;
    using ColorOf = std::function<QColor(const std::string& sessionID)>;

    // Follows the voice's published line by itself.
    SpeakingBubble(VoiceAssistant& voice, Open open, ColorOf colorOf, std::shared_ptr<Clock> clock,
                   ProviderIconSource* icons = nullptr, QWidget* parent = nullptr);
    // Shows what the face says; the host calls refresh() when that changes.
    SpeakingBubble(VoiceFace face, Open open, ColorOf colorOf, std::shared_ptr<Clock> clock,
                   ProviderIconSource* icons = nullptr, QWidget* parent = nullptr);

    QAbstractButton* mainButton() const { return main_; }
    QAbstractButton* stopButton() const { return stop_; }
    QAbstractButton* muteButton() const { return mute_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* lineLabel() const { return line_; }

    static QString accessibleText(const VoiceAssistant::Speaking& speaking);

    // The card inside the widget (the rest is room for its shadow), and the width of the
    // spoken line's column in it.
    static QRect cardRect();
    static int spokenLineWidth();
    // The spoken line broken into the lines `height` holds at `width` (two at most, one at
    // least), the last ending in "…" when the text goes on; and the height those lines take.
    struct FittedLine {
        QString text;
        int height = 0;
    };
    static FittedLine fitSpokenLine(const QString& text, const QFont& font, int width, int height);
    // Shown only while a line is spoken, whatever the host asks.
    void setVisible(bool visible) override;
    // Takes the face's current line (and hides without one).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VoiceFace face_;
    Open open_;
    ColorOf colorOf_;
    std::shared_ptr<Clock> clock_;
    ProviderIconSource* icons_;
    QAbstractButton* main_ = nullptr;
    QWidget* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* line_ = nullptr;
    SpeakingWave* wave_ = nullptr;
    QAbstractButton* stop_ = nullptr;
    QAbstractButton* mute_ = nullptr;
    Subscription subscription_;
};

// Shown among the island's header actions while the voice is muted; a click ends the mute.
class VoiceMuteChip final : public QAbstractButton {
    Q_OBJECT
public:
    // Follows the voice's published mute by itself.
    VoiceMuteChip(VoiceAssistant& voice, QWidget* parent = nullptr);
    // Shows the face's mute; the host calls refresh() when that changes.
    explicit VoiceMuteChip(VoiceFace face, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // "静音至 " and the end time in the locale's short form.
    QString labelText() const;
    void refresh();
    // Shown only while the voice is muted, whatever the host asks.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VoiceFace face_;
    Subscription subscription_;
};

}  // namespace veviva
