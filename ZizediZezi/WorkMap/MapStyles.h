#pragma once
// The work map's own button looks. MapToolButton: a round 28-point icon button (the toolbar,
// the zoom control). MapPillButton: the accent capsule that asks for the day's recap. The map's
// nodes are painted, not buttons; NodePress gives them their press (shrunk and darker).
#include "ZizediZezi/Kit/Animation.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <functional>
#include <initializer_list>
#include <string>

class QPainter;

namespace veviva {

namespace NodePress {
inline constexpr double pressedScale = 0.96;
inline constexpr double pressedBrightness = -0.05;
}  // namespace NodePress

// A drawing of a still widget kept as an image at the device's pixels while its size, the
// device's pixel ratio and the caller's key hold: each frame copies it instead of filling
// shadows and icon outlines again.
class KeptPaint {
public:
    // One key for what a drawing shows, from its parts.
    static std::size_t key(std::initializer_list<std::size_t> parts);
    // Draws `widget`'s kept image, made again by `draw` when `key`, its size or its pixels changed.
    void paint(QPainter& painter, const QWidget& widget, std::size_t key, const std::function<void(QPainter&)>& draw);

private:
    QImage image_;
    std::size_t key_ = 0;
};

// White fill of the tool button's circle: 0.14 pressed, 0.08 hovered and enabled, else 0.
double toolFill(bool pressed, bool hovered, bool enabled);
// Accent fill of the pill: 0.26 pressed, 0.2 hovered and enabled, else 0.13.
double pillFill(bool pressed, bool hovered, bool enabled);

class MapToolButton final : public QAbstractButton {
public:
    // `help` is the tooltip and the accessible name.
    MapToolButton(std::string symbol, const QString& help, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    void setHelp(const QString& help);
    // Degrees the symbol is turned by (the reload arrow).
    void setRotation(double degrees);
    bool hovered() const { return hovered_; }
    double fill() const;
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void paintButton(QPainter& painter, double alpha);
    std::string symbol_;
    double rotation_ = 0;
    bool hovered_ = false;
    kit::Animation hover_;  // 0 … 1
    kit::Animation press_;  // 0 … 1
    KeptPaint kept_;
};

class MapPillButton final : public QAbstractButton {
public:
    explicit MapPillButton(QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    double fill() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool hovered_ = false;
    kit::Animation hover_;
    kit::Animation press_;
};

}  // namespace veviva
