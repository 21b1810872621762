#pragma once
// The onboarding window's small pieces: the beat every repeating motion runs on, the
// capsule button, the done badge, the state chips and their one-line row, the hint line,
// the waiting label and arc, the optional-feature row and the card that says where the
// program lives. Only animation state lives here; what to show comes from the view.
#include "VevivaCore/Support/Permissions.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::home {

QColor accent();
QColor background();
QColor withAlpha(QColor colour, double alpha);
QString qs(std::string_view text);
// A label in the system font at a size and weight, in a colour.
QLabel* textLabel(const QString& text, double size, kit::Typography::Weight weight, const QColor& colour, QWidget* parent);
void setInk(QLabel* label, const QColor& colour);

using kit::Beat;

// A text that cross-fades when it changes: the old one fades out while the new one fades in,
// ease in and out over 0.4 s. `text()` is the new one at once.
class FadingLabel : public QLabel {
public:
    explicit FadingLabel(QWidget* parent = nullptr);
    void fadeTo(const QString& text);
    // 0 at the change, 1 once only the new text shows.
    double fade() const { return fade_.value(); }
    const QString& previous() const { return previous_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString previous_;
    kit::Animation fade_{1};
};

// The progress pill: "已完成 d/t" on a capsule of its colour. A change of the done count
// springs: the width and the colour move over, the old text fades into the new.
class Pill : public QWidget {
public:
    explicit Pill(QWidget* parent = nullptr);
    void set(const QString& text, const QColor& colour, bool animated);
    const QString& text() const { return text_; }
    // What is painted now.
    QColor colour() const;
    double change() const { return change_.value(); }
    QSize sizeHint() const override;
    static constexpr Spring spring{0.35, 0.825};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static double widthOf(const QString& text);
    QString text_, previous_;
    QColor colour_, previousColour_;
    kit::Animation change_{1};
};

// The window's capsule button: filled with the accent when prominent, else the field colour
// with a line; darker while pressed, lighter while hovered; shrinks a little while pressed.
class HomeButton : public QAbstractButton {
public:
    HomeButton(const QString& title, bool prominent, QWidget* parent = nullptr);
    void setProminent(bool prominent);
    bool prominent() const { return prominent_; }
    bool hovered() const { return hovered_; }
    // The swell of the focused card's pulse (0…1), drawn by the button; the glow is its card's.
    void setSwell(double swell);
    // The fill of the current state.
    QColor fill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void paintFace(QPainter& painter, const QRectF& area);
    bool prominent_;
    bool hovered_ = false;
    double swell_ = 0;
    kit::Animation press_{1};
    QPixmap face_;
    QString faceKey_;
};

// The green done badge with its check; springs in with a widening ring when shown.
class GrantedBadge : public QWidget {
public:
    explicit GrantedBadge(double size, QWidget* parent = nullptr);
    double scale() const { return scale_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double size_;
    kit::Animation scale_{1};
    kit::Animation ring_{1};
};

// One state pill: icon, title and the state's mark. With an action it is a button.
class Chip : public QAbstractButton {
public:
    using IconPainter = std::function<void(QPainter&, const QRectF&)>;
    Chip(const QString& id, const QString& title, PermissionState state, IconPainter icon, std::function<void()> action,
         QWidget* parent = nullptr);
    PermissionState state() const { return state_; }
    bool actionable() const { return static_cast<bool>(action_); }
    // The same chip had another state a moment ago, or (none) it just joined its row: the
    // colour and mark move over, or the chip fades in, on the chips' spring.
    void changedFrom(std::optional<PermissionState> before);
    // 0 at the change, 1 at rest.
    double change() const { return change_.value(); }
    // The colour painted now.
    QColor shownColour() const;
    static QColor colour(PermissionState state);
    static const char* mark(PermissionState state);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    PermissionState state_;
    std::optional<PermissionState> before_;
    bool joining_ = false;
    IconPainter icon_;
    std::function<void()> action_;
    kit::Animation change_{1};
};

// Chips in one row that never wraps.
QWidget* chipRow(const std::vector<Chip*>& chips, const QString& name, QWidget* parent);
// The spring of a change in a row's chips.
inline constexpr Spring chipSpring{0.35, 0.825};

// A light bulb and a wrapped hint in the quiet ink; or an orange warning with its symbol.
QWidget* hint(const QString& text, const QString& name, QWidget* parent, bool warning = false);

// A text followed by 0…3 dots that cycle every 0.4 s, right-aligned in 150 points.
class WaitingLabel : public QLabel {
public:
    explicit WaitingLabel(QWidget* parent = nullptr);
    void setBaseText(const QString& text);
    const QString& baseText() const { return base_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    QString base_;
    Beat dots_{[this](double) { tick(); }, 2.5};
};

// The row that invites the user to set up an optional feature.
class FeatureSetupRow : public QWidget {
public:
    FeatureSetupRow(const QString& name, const QString& symbol, const QString& title, QWidget* parent = nullptr);
    void set(bool ready, const QString& status);
    std::function<void()> open;
    HomeButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_, title_;
    bool ready_ = false;
    QLabel* status_;
    HomeButton* button_;
};

// Where the program lives once the window is closed.
struct Place {
    QString symbol, title, detail;
};
QWidget* whereCard(const std::vector<Place>& places, QWidget* parent);

}  // namespace veviva::home
