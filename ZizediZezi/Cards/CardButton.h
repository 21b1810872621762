#pragma once
// The button of every attention card: a tinted rounded label with an optional key hint,
// in three roles and two sizes, lit while the pointer is over it and dimmed when disabled.
#include "ZizediZezi/Kit/Animation.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <optional>

namespace veviva::cards {

class CardButton : public QAbstractButton {
public:
    enum class Role { normal, primary, danger };

    CardButton(const QString& title, std::optional<QString> keycap, Role role, bool compact, QWidget* parent = nullptr);

    static QColor blue();  // sRGB 0.23, 0.55, 0.94
    static QColor rose();  // sRGB 0.82, 0.41, 0.47

    void setKeycap(std::optional<QString> keycap);
    const std::optional<QString>& keycap() const { return keycap_; }
    Role role() const { return role_; }
    bool compact() const { return compact_; }
    bool hovering() const { return hovering_; }

    // What is drawn now: lit only while hovered and enabled.
    bool lit() const { return hovering_ && isEnabled(); }
    QColor fill() const;
    QColor textColor() const;
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    // A press draws nothing of its own: `clicked` comes without the base's redraws before it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont titleFont() const;
    QFont keycapFont() const;
    // The title's width and the whole size, measured once per title, key hint and font: layouts
    // ask for the size many times while a card is laid out, and each measure shapes the text.
    struct Measured {
        QString title;
        std::optional<QString> keycap;
        QFont font;
        double titleWidth = 0;
        QSize size;
    };
    const Measured& measured() const;
    mutable std::optional<Measured> measured_;

    std::optional<QString> keycap_;
    Role role_;
    bool compact_;
    bool hovering_ = false;
    bool held_ = false;     // pressed here, not yet released
    kit::Animation light_;  // 0 at rest, 1 lit
};

}  // namespace veviva::cards
