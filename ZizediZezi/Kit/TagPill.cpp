/*
 * Draws a tag sized by its text: measuring and painting use the same font, so the size hint fits
 * what is drawn, and a changed text asks for a new layout and a repaint.
 */
#include "ZizediZezi/Kit/TagPill.h"

#include "ZizediZezi/Kit/Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace veviva::cards {

namespace {
QFont pillFont() { return kit::Typography::font(10.5, kit::Typography::Weight::semibold); }
}  // namespace

TagPill::TagPill(const QString& text, const QColor& colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TagPill::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

QSize TagPill::sizeHint() const {
    const QFontMetricsF metrics(pillFont());
    // Leaves 6 pixels at either side and 2 above and below; rounding up keeps a fraction from
    // cutting the text: an advance of 30.2 gives a width of 43.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 12)),
            static_cast<int>(std::ceil(metrics.height() + 4))};
}

void TagPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = colour_;
    // Scales the colour's own alpha: 0.5 becomes 0.07.
    fill.setAlphaF(colour_.alphaF() * 0.14f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(shape, fill);
    painter.setFont(pillFont());
    painter.setPen(colour_);
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}

}  // namespace veviva::cards
