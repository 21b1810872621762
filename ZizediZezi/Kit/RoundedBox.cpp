#include "ZizediZezi/Kit/RoundedBox.h"

#include <QPainter>
#include <QPainterPath>

namespace veviva::kit {

RoundedBox::RoundedBox(double radius, const QColor& fill, const QColor& line, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), line_(line) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(shape, fill_);
    painter.setPen(QPen(line_, 1));
    painter.drawPath(shape);
}

}  // namespace veviva::kit
