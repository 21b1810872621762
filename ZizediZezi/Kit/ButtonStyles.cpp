/*
 * Paints three kinds of button by hand and reports sizes that match what is painted. In
 * GhostButton, hover events drive a fade whose value background() and foreground() read at each
 * repaint. In PressButton the pressed and released signals drive a scale that paintEvent() applies
 * around the centre before calling the supplied painter. FillButton has no animation and takes its
 * fill straight from the state Qt reports.
 */
#include "ZizediZezi/Kit/ButtonStyles.h"

#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace veviva::kit {

// MARK: - Ghost

GhostButton::GhostButton(bool square, std::optional<QColor> tint, QWidget* parent)
    : QAbstractButton(parent), square_(square), tint_(tint), hover_(0, [this] { update(); }) {
    // Makes Qt send the HoverEnter and HoverLeave events that event() relies on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    HoverCursor::attach(this, PanelCursorShape::link);
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
}

void GhostButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

QFont GhostButton::labelFont() const {
    return square_ ? Typography::font(12, Typography::Weight::semibold) : Typography::font(12.5);
}

QSize GhostButton::sizeHint() const {
    if (square_) return {24, 24};
    const QFontMetricsF metrics(labelFont());
    double width = metrics.horizontalAdvance(text());
    // The icon and gap here must agree with paintEvent(): a label 40 wide with a symbol needs 40 +
    // 12.5 + 4 + 16 = 72.5, rounded up to 73.
    if (!symbol_.empty()) width += 12.5 + (text().isEmpty() ? 0 : 4);
    return {static_cast<int>(std::ceil(width + 16)), 24};
}

QColor GhostButton::foreground() const {
    if (tint_) return *tint_;
    return mix(Palette::ink3, Palette::ink2, hover_.value());
}

QColor GhostButton::background() const {
    // A press shows the full fill at once without waiting for the fade. A tinted button halfway
    // through the fade gets an alpha of 0.14 × 0.5 = 0.07.
    const double amount = isDown() ? 1.0 : hover_.value();
    QColor fill = tint_ ? QColor(*tint_) : Palette::hover;
    if (tint_) fill.setAlphaF(0.14f);
    fill.setAlphaF(static_cast<float>(fill.alphaF() * amount));
    return fill;
}

void GhostButton::setHovered(bool hovered) {
    // Leave and hide can both arrive for one departure; the second must not start the fade anew.
    if (hovered == hovered_) return;
    hovered_ = hovered;
    hover_.animate(hovered ? 1 : 0, Curve::easeOut(hovered ? 0.15 : 0.25));
}

bool GhostButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter: setHovered(true); break;
    case QEvent::HoverLeave:
    // A hidden button may get no leave event, and would otherwise still look hovered when shown
    // again.
    case QEvent::Hide: setHovered(false); break;
    default: break;
    }
    return QAbstractButton::event(event);
}

void GhostButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const QColor fill = background();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, 6, 6);
    }
    const QColor ink = foreground();
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double glyph = symbol_.empty() ? 0 : (square_ ? 13.0 : 12.5);
    const double textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const double gap = glyph > 0 && textWidth > 0 ? 4 : 0;
    // Icon, gap and text are centred as one group, then x walks from left to right through them.
    double x = area.center().x() - (glyph + gap + textWidth) / 2;
    if (glyph > 0) {
        Icons::paint(painter, QRectF(x, area.center().y() - glyph / 2, glyph, glyph), symbol_, ink,
                     square_ ? Typography::Weight::semibold : Typography::Weight::regular);
        x += glyph + gap;
    }
    if (textWidth > 0) {
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(x, area.top(), textWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

// MARK: - Press

PressButton::PressButton(Painter content, QSize size, QWidget* parent)
    : QAbstractButton(parent), content_(std::move(content)), size_(size), press_(1, [this] { update(); }) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    HoverCursor::attach(this, PanelCursorShape::link);
    connect(this, &QAbstractButton::pressed, this, [this] { press_.animate(0.96, Curve::easeOut(0.2)); });
    connect(this, &QAbstractButton::released, this, [this] { press_.animate(1, Curve::easeOut(0.2)); });
}

void PressButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const double scale = press_.value();
    // Scaling happens about the centre: at 0.96 an area 100 wide shrinks by 2 on each side. The
    // three calls must keep this order, as each applies to the coordinates of those after it.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-area.center());
    if (content_) content_(painter, area, *this);
}

// MARK: - Fill

FillButton::FillButton(Look look, QWidget* parent) : QPushButton(parent), look_(look) {
    // Repaints the button as the pointer enters and leaves, which is needed because the painted
    // fill depends on underMouse().
    setAttribute(Qt::WA_Hover);
    setFlat(true);
}

void FillButton::setTextColour(const QColor& colour) {
    textColour_ = colour;
    update();
}

void FillButton::setPadding(const QMargins& padding) {
    padding_ = padding;
    updateGeometry();
}

QColor FillButton::fill() const {
    // Pressed is tested first since the pointer is usually still over a pressed button. With a
    // hover of 0.1, pressing gives 0.15 × 255 = 38.25, cut to an alpha of 38.
    const double alpha = isDown() ? look_.hover + 0.05 : underMouse() ? look_.hover : look_.rest;
    return QColor(255, 255, 255, std::clamp(static_cast<int>(alpha * 255), 0, 255));
}

QSize FillButton::sizeHint() const {
    if (text().isEmpty()) return QPushButton::sizeHint();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + padding_.left() + padding_.right(),
            metrics.height() + padding_.top() + padding_.bottom()};
}

void FillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    // A radius beyond half the height is limited to it: at height 24 a radius of 6 stays, while 30
    // becomes 12, the same as a negative one.
    const double radius = look_.radius < 0 ? area.height() / 2 : std::min(look_.radius, area.height() / 2);
    const QColor colour = fill();
    if (colour.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(area, radius, radius);
    }
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QRect at(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        icon().paint(&painter, at);
    }
    if (!text().isEmpty()) {
        painter.setPen(textColour_);
        painter.setFont(font());
        painter.drawText(rect().marginsRemoved(padding_), Qt::AlignCenter, text());
    }
}

}  // namespace veviva::kit
