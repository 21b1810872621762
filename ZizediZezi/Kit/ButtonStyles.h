#pragma once
// The button styles of the cards and panels. GhostButton: a quiet icon or text button
// that shows a soft fill while hovered or pressed. PressButton: any content, shrunk a
// little while pressed. Both show the pointing hand. FillButton: the island's white-tinted
// push buttons, drawn by hand (a style sheet per button is parsed each time a list is built).
#include "ZizediZezi/Kit/Animation.h"

#include <QAbstractButton>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

namespace veviva::kit {

class GhostButton : public QAbstractButton {
public:
    // `square`: a 24 × 24 icon button; otherwise 24 high and as wide as its label.
    GhostButton(bool square, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);  // an icon name, drawn before any text
    const std::string& symbol() const { return symbol_; }
    std::optional<QColor> tint() const { return tint_; }
    bool hovered() const { return hovered_; }

    // The colours of the current state (at rest when the hover fade has ended).
    QColor foreground() const;
    QColor background() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setHovered(bool hovered);
    QFont labelFont() const;

    bool square_;
    std::optional<QColor> tint_;
    std::string symbol_;
    bool hovered_ = false;
    Animation hover_;  // 0 at rest, 1 hovered
};

class PressButton : public QAbstractButton {
public:
    using Painter = std::function<void(QPainter& painter, const QRectF& area, const PressButton& button)>;
    explicit PressButton(Painter content, QSize size, QWidget* parent = nullptr);

    double pressScale() const { return press_.value(); }
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter content_;
    QSize size_;
    Animation press_;  // 1 at rest, 0.96 pressed
};

// A white fill of `rest` opacity, of `hover` while the pointer is over it and a little more
// while pressed, in a rounded rectangle (a capsule for a negative radius); the icon centred,
// or the text between its padding. Widgets laid out inside draw themselves over the fill.
class FillButton : public QPushButton {
public:
    struct Look {
        double rest = 0;
        double hover = 0.1;
        double radius = 6;  // negative: half the height
    };
    explicit FillButton(Look look, QWidget* parent = nullptr);

    void setTextColour(const QColor& colour);
    void setPadding(const QMargins& padding);
    // The fill of the current state.
    QColor fill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    QColor textColour_ = Qt::white;
    QMargins padding_;
};

}  // namespace veviva::kit
