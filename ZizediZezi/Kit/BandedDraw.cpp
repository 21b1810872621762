/*
 * Cuts an image or pixmap into horizontal strips of at most drawBand rows and gives the painter
 * one strip per call. The image version clips to the requested area first. The pixmap version
 * first checks the painter's transform and falls back to a single call when strips could not line
 * up with device pixels.
 */
#include "ZizediZezi/Kit/BandedDraw.h"

#include <algorithm>
#include <cmath>

namespace veviva::kit {

void drawInBands(QPainter& p, const QImage& image, QPoint at, const QRect& area) {
    const QRect part = area & QRect(at, image.size());
    for (int top = part.top(); top <= part.bottom(); top += drawBand) {
        // QRect's bottom() is inclusive, hence the + 1: 100 rows give bands of 48, 48 and 4.
        const QRect rows(part.left(), top, part.width(), std::min(drawBand, part.bottom() + 1 - top));
        p.drawImage(rows.topLeft(), image, rows.translated(-at));
    }
}

void drawInBands(QPainter& p, QPointF at, const QPixmap& pixmap) {
    // The pixmap's pixels must land one to one on the device's.
    const double ratio = pixmap.devicePixelRatio();
    // The device transform includes the device's own ratio, so a pixmap of ratio 2 passes where
    // m11 and m22 are 2.
    const QTransform& t = p.deviceTransform();
    const QPointF corner = t.map(at);
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    const bool plain = t.type() <= QTransform::TxScale && near(t.m11() / ratio, 1) && near(t.m22() / ratio, 1) &&
                       near(corner.x(), std::round(corner.x())) && near(corner.y(), std::round(corner.y()));
    if (!plain || pixmap.height() <= drawBand) {
        p.drawPixmap(at, pixmap);
        return;
    }
    for (int top = 0; top < pixmap.height(); top += drawBand) {
        const int rows = std::min(drawBand, pixmap.height() - top);
        p.drawPixmap(QRectF(at.x(), at.y() + top / ratio, pixmap.width() / ratio, rows / ratio), pixmap,
                     QRectF(0, top, pixmap.width(), rows));
    }
}

}  // namespace veviva::kit
