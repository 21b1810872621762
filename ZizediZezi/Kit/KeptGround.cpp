#include "ZizediZezi/Kit/KeptGround.h"

#include "ZizediZezi/Kit/BandedDraw.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace veviva::kit {

namespace {

// Rows of one band while the ground is made: an antialiased edge gives a row three or four
// spans, and Qt keeps fills of fewer than 96 spans on the painting thread.
constexpr int madeBand = 20;

}  // namespace

KeptGround::KeptGround(double radius, QColor fill, QColor line, double inset)
    : radius_(radius), fill_(fill), line_(line), inset_(inset) {}

void KeptGround::paint(QPainter& painter, QSize size) {
    if (size.isEmpty()) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (image_.size() != pixels || image_.devicePixelRatio() != ratio) {
        image_ = QPixmap(pixels);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        QPainter on(&image_);
        on.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const double i = inset_;
        shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(i, i, -i, -i), radius_, radius_);
        const double band = madeBand / ratio;
        for (double top = 0; top < size.height(); top += band) {
            on.setClipRect(QRectF(0, top, size.width(), band));
            on.fillPath(shape, fill_);
            if (line_.alpha() > 0) on.strokePath(shape, QPen(line_, 1));
        }
        ++made_;
    }
    drawInBands(painter, QPointF(0, 0), image_);
}

}  // namespace veviva::kit
