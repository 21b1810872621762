/*
 * Works out the outlines of the map's branches, draws tall paths in slices of device rows, and
 * turns elapsed seconds into the values of small motions. The branch functions, Reveal and
 * StatusPulse keep no clock of their own, so the caller passes the time in. MapTicker links the
 * animation clock to two callbacks. RecapPlaceholder uses one: showing it notes the start time and
 * starts the ticker, a tick computes the breath and asks for a repaint, and hiding it stops the
 * ticker.
 */
#include "ZizediZezi/WorkMap/MapShapes.h"

#include "VevivaCore/Kit/Spring.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace veviva {

// From (0,0) to (100,40) with start 8 and end 2, the upper edge runs from y -4 to 39 and the lower
// one back from 41 to 4, both bending around x 50.
QPainterPath taperBranch(QPointF from, QPointF to, double start, double end) {
    const double m = (from.x() + to.x()) / 2;
    QPainterPath path;
    path.moveTo(from.x(), from.y() - start / 2);
    path.cubicTo(m, from.y() - start / 2, m, to.y() - end / 2, to.x(), to.y() - end / 2);
    path.lineTo(to.x(), to.y() + end / 2);
    path.cubicTo(m, to.y() + end / 2, m, from.y() + start / 2, from.x(), from.y() + start / 2);
    path.closeSubpath();
    return path;
}

QPainterPath leafBranch(QPointF from, QPointF to, double underline) {
    const double m = (from.x() + to.x()) / 2;
    QPainterPath path;
    path.moveTo(from);
    // The last control point lies level with `to`, so the curve arrives horizontally and a
    // positive underline continues it without a kink.
    path.cubicTo(m, from.y(), m, to.y(), to.x(), to.y());
    path.lineTo(to.x() + underline, to.y());
    return path;
}

namespace {

// `path` filled into the device rows `rows` of `image` (the device of `p`, clipped to `clip` in
// device pixels) through an image of those rows alone, with the painter's brush and state.
void fillInRows(QPainter& p, QImage& image, const QPainterPath& path, const QRect& rows, const QRect& clip) {
    const QRect band = clip & rows;
    if (band.isEmpty()) return;
    // Wraps the image's own memory, so drawing here lands in the image without a copy. The offset
    // counts whole rows, so `rows` must start at column 0 and lie inside the image.
    QImage part(image.bits() + qsizetype(rows.top()) * image.bytesPerLine(), image.width(), rows.height(),
                image.bytesPerLine(), image.format());
    QPainter on(&part);
    on.setRenderHints(p.renderHints());
    on.setCompositionMode(p.compositionMode());
    on.setOpacity(p.opacity());
    on.setClipRect(band.translated(0, -rows.top()));
    const QTransform shift = QTransform::fromTranslate(0, -rows.top());
    on.setBrushOrigin(shift.map(p.deviceTransform().map(p.brushOrigin())));
    on.setPen(Qt::NoPen);
    on.setBrush(p.brush());
    // Order matters: first to device pixels, then up by the rows skipped. `part` has pixel ratio
    // 1, and the device transform already holds the image's ratio.
    on.setWorldTransform(p.deviceTransform() * shift);
    on.drawPath(path);
}

}  // namespace

void drawPathInBands(QPainter& p, const QPainterPath& path) {
    if (!p.hasClipping()) return p.drawPath(path);
    const QTransform device = p.deviceTransform();
    // How far the pen reaches past the path's points, in device pixels, and the edge's softening.
    const QPen& pen = p.pen();
    double reach = 1;
    if (pen.style() != Qt::NoPen) {
        const double width =
            std::max(pen.widthF(), 1.0) * (pen.isCosmetic() ? 1 : std::sqrt(std::abs(device.determinant())));
        const double join = pen.joinStyle() == Qt::MiterJoin ? std::max(pen.miterLimit(), 1.0) : 1;
        // A 2-wide pen under a scale of 2 is 4 pixels wide: without a miter join the reach is 1 +
        // 2 + 1 = 4, with a miter limit of 2 it is 6.
        reach += width / 2 * join + 1;
    }
    const QRectF clipped = device.mapRect(p.clipBoundingRect());
    // A curve stays within the hull of its control points, so their box is enough and needs no
    // exact bounds.
    const QRect rows = device.mapRect(path.controlPointRect()).adjusted(-reach, -reach, reach, reach).toAlignedRect() &
                       clipped.toAlignedRect().adjusted(-1, -1, 1, 1);
    if (rows.height() <= pathBand || !device.isInvertible()) return p.drawPath(path);
    // Both conditions guard the cast and the direct writing to pixels below.
    const bool onImage = p.device() && p.device()->devType() == QInternal::Image && p.paintEngine() &&
                         p.paintEngine()->type() == QPaintEngine::Raster;
    if (pen.style() == Qt::NoPen && onImage) {
        auto& image = *static_cast<QImage*>(p.device());
        // The clip in whole device pixels, as Qt puts a clipping rectangle.
        const QRect clip = QRect(QPoint(qRound(clipped.left()), qRound(clipped.top())),
                                 QPoint(qRound(clipped.right()) - 1, qRound(clipped.bottom()) - 1)) &
                           image.rect();
        for (int top = rows.top(); top <= rows.bottom(); top += pathBand) {
            // The last band takes what is left: 60 rows make bands of 24, 24 and 12.
            const QRect band(0, top, image.width(), std::min(pathBand, rows.bottom() + 1 - top));
            // The margins can put rows outside the image; cutting them off keeps the row pointer
            // inside its memory.
            fillInRows(p, image, path, band & image.rect(), clip);
        }
        return;
    }
    const QTransform back = device.inverted();
    for (int top = rows.top(); top <= rows.bottom(); top += pathBand) {
        // Restoring after each band brings back the caller's clip; otherwise the next band would
        // intersect with the previous one and come out empty.
        p.save();
        p.setClipRect(back.mapRect(QRectF(rows.left(), top, rows.width(), std::min(pathBand, rows.bottom() + 1 - top))),
                      Qt::IntersectClip);
        p.drawPath(path);
        p.restore();
    }
}

namespace {
constexpr Spring revealSpring{0.5, 0.8};
}

double Reveal::progress(double elapsed, double delay) {
    // A delay of 2 counts as 0.8, so at 1 s such a node is 0.2 s into its spring.
    const double t = elapsed - std::clamp(delay, 0.0, maxDelay);
    if (t <= 0) return 0;
    return revealSpring.value(t);
}

double Reveal::settledAfter() { return maxDelay + revealSpring.settlingTime(1, 0); }

std::optional<StatusPulse::Ring> StatusPulse::ring(bool pulses, bool canAnimate, double elapsed) {
    if (!pulses || !canAnimate) return std::nullopt;
    static const QEasingCurve easeOut = kit::Curve::easeOut(period).easing;
    // 4 s after the start is 0.8 s into the third cycle, phase 0.5. The jump back to phase 0
    // happens when the ring has faded to nothing.
    const double phase = std::fmod(std::max(elapsed, 0.0), period) / period;
    const double e = easeOut.valueForProgress(phase);
    return Ring{1 + 1.6 * e, 0.8 * (1 - e)};
}

MapTicker::MapTicker(std::function<void(double)> frame, std::function<void()> finish)
    : frame_(std::move(frame)), finish_(std::move(finish)) {}

void MapTicker::start() {
    // With animations off the ticker is never activated; the owner goes straight to its resting
    // state.
    if (animationsOff()) {
        if (finish_) finish_();
        return;
    }
    activate();
}

void MapTicker::stop() { deactivate(); }

void MapTicker::step(double now) {
    if (frame_) frame_(now);
}

void MapTicker::finish() {
    // Deactivated before the callback, so a start() made from inside it is not undone.
    deactivate();
    if (finish_) finish_();
}

RecapPlaceholder::RecapPlaceholder(QWidget* parent)
    : QWidget(parent),
      ticker_(
          [this](double now) {
              static const QEasingCurve easeInOut = kit::Curve::easeInOut(breathPeriod).easing;
              // Up over one period, down over the next.
              const double t = std::fmod(now - started_, 2 * breathPeriod) / breathPeriod;
              // 0.45 s in, t is 0.5; 1.35 s in, t is 1.5 and folds back to 0.5, giving the same
              // breath on the way down.
              const double e = easeInOut.valueForProgress(t <= 1 ? t : 2 - t);
              breath_ = 0.45 + 0.55 * e;
              update();
          },
          [this] {
              breath_ = 1;
              update();
          }) {
    setObjectName(QStringLiteral("workMap.placeholder"));
    setAccessibleName(QStringLiteral("正在阅读今天的会话"));
    setFixedSize(sizeHint());
}

void RecapPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reset before start(), which may call the finish callback at once and set the breath to 1;
    // resetting afterwards would leave the bars dim.
    breath_ = 0.45;
    started_ = MapTicker::clockNow();
    ticker_.start();
}

void RecapPlaceholder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_.stop();
}

void RecapPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(breath_);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.1f));
    double y = 0;
    // Three 10-high bars at 0, 18 and 36 end at 46, the height in sizeHint().
    for (double fraction : {1.0, 0.9, 0.55}) {
        p.drawRoundedRect(QRectF(0, y, width * fraction, 10), 4, 4);
        y += 18;
    }
}

}  // namespace veviva
