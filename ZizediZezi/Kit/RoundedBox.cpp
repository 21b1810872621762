/*
 * Paints the panel's ground through KeptGround at the widget's current size; child widgets are
 * drawn over it afterwards.
 */
#include "ZizediZezi/Kit/RoundedBox.h"

#include <QPainter>

namespace veviva::kit {

RoundedBox::RoundedBox(double radius, const QColor& fill, const QColor& line, QWidget* parent)
    : QWidget(parent), ground_(radius, fill, line, 0.5) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ground_.paint(painter, size());
}

}  // namespace veviva::kit
