#pragma once
// Large images drawn in bands of a few rows: Qt hands a taller image to its thread pool, and
// waking those threads costs more than the pixels, the more so on a busy machine.
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace veviva::kit {

inline constexpr int drawBand = 48;  // rows

// The part `area` of `image`, which lies at `at`; painter and image in the same pixels.
void drawInBands(QPainter& p, const QImage& image, QPoint at, const QRect& area);
// A pixmap at `at`: in bands where the painter puts it on whole device pixels unscaled, else
// whole (bands drawn scaled or between pixels could show their seams).
void drawInBands(QPainter& p, QPointF at, const QPixmap& pixmap);

}  // namespace veviva::kit
