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

// Whether the painter puts an image's pixels one to one on whole device pixels.
bool onWholePixels(const QPainter& painter, double ratio) {
    const QTransform& t = painter.deviceTransform();
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    return t.type() <= QTransform::TxScale && near(t.m11() / ratio, 1) && near(t.m22() / ratio, 1) &&
           near(t.dx(), std::round(t.dx())) && near(t.dy(), std::round(t.dy()));
}

}  // namespace

KeptGround::KeptGround(double radius, QColor fill, QColor line, double inset)
    : radius_(radius), fill_(fill), line_(line), inset_(inset) {}

void KeptGround::paint(QPainter& painter, QSize size) {
    if (size.isEmpty()) return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int width = static_cast<int>(std::ceil(size.width() * ratio));
    const int height = static_cast<int>(std::ceil(size.height() * ratio));
    // Rows of each rounded end (its arc, the line's half width and the edge's smoothing), and
    // of the band of plain rows kept between them.
    const int end = static_cast<int>(std::ceil((radius_ + inset_ + 2) * ratio));
    const int band = drawBand;
    const bool whole = height <= 2 * end + band || !onWholePixels(painter, ratio);
    const int rows = whole ? height : 2 * end + band;
    if (madeFor_ != size || whole_ != whole || image_.devicePixelRatio() != ratio) {
        image_ = QPixmap(width, rows);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        QPainter on(&image_);
        on.setRenderHint(QPainter::Antialiasing);
        // Cut short, the outline ends a whole number of pixels higher: its lower end is made
        // pixel for pixel as the whole ground's.
        const double shorter = (height - rows) / ratio;
        QPainterPath shape;
        const double i = inset_;
        shape.addRoundedRect(QRectF(0, 0, size.width(), size.height() - shorter).adjusted(i, i, -i, -i), radius_, radius_);
        const double made = madeBand / ratio;
        const double madeHeight = rows / ratio;
        for (double top = 0; top < madeHeight; top += made) {
            on.setClipRect(QRectF(0, top, size.width(), made));
            on.fillPath(shape, fill_);
            if (line_.alpha() > 0) on.strokePath(shape, QPen(line_, 1));
        }
        madeFor_ = size;
        whole_ = whole;
        ++made_;
    }
    if (whole) {
        drawInBands(painter, QPointF(0, 0), image_);
        return;
    }
    // Kept rows [from, from + count) at device row `at`, in bands.
    const auto draw = [&](int from, int count, int at) {
        for (int done = 0; done < count; done += drawBand) {
            const int n = std::min(drawBand, count - done);
            painter.drawPixmap(QRectF(0, (at + done) / ratio, width / ratio, n / ratio), image_,
                               QRectF(0, from + done, width, n));
        }
    };
    draw(0, end, 0);
    for (int at = end; at < height - end; at += band) draw(end, std::min(band, height - end - at), at);
    draw(rows - end, end, height - end);
}

}  // namespace veviva::kit
