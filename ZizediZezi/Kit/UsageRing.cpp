/*
 * Draws a round gauge from the layers UsageMeterRules::ring() works out: a track, the long
 * window's arc over it, then a disc with the short window's pie on top. The work is in the static
 * paint(), which UsageMeter also calls with its own painter; the widget form stores its inputs,
 * asks for repaints and centres the ring in its frame.
 */
#include "ZizediZezi/Kit/UsageRing.h"

#include "VevivaCore/Island/UsageMeterRules.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QPainter>
#include <cmath>

namespace veviva {

UsageRing::UsageRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsageRing::setUsage(const AgentUsage& usage, Date now) {
    usage_ = usage;
    now_ = now;
    update();
}

void UsageRing::setRingSize(double size) {
    size_ = size;
    updateGeometry();
    update();
}

void UsageRing::setShowsShort(std::optional<bool> showsShort) {
    showsShort_ = showsShort;
    update();
}

QSize UsageRing::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void UsageRing::paint(QPainter& painter, QPointF origin, const AgentUsage& usage, double size,
                      std::optional<bool> showsShort, Date now) {
    namespace rules = UsageMeterRules;
    const rules::RingLayers layers = rules::ring(usage, size, showsShort, now);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    const double lw = layers.lineWidth;
    // A stroke is centred on its path, so the track is pulled in by half the line width to keep
    // the ring inside `size`: with 14 and a line of 2 it starts at 1 and is 12 wide.
    const Rect track{lw / 2, lw / 2, size - lw, size - lw};

    auto white = [](double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); };
    auto tinted = [](const rules::RingLayers::Part& part) {
        QColor c = kit::toQColor(part.colour);
        c.setAlphaF(static_cast<float>(part.opacity));
        return c;
    };

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(layers.trackOpacity), lw));
    painter.drawEllipse(kit::toQt(track));
    if (layers.longArc) {
        painter.setPen(QPen(tinted(*layers.longArc), lw, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(kit::toQPainterPath(rules::longArc(track, layers.longArc->fraction)));
    }
    // The disc clears the full stroke and the gap: 14 with a line of 2 and a gap of 1 leaves 8
    // across.
    const double inset = lw + layers.gap;
    const Rect inner{inset, inset, size - 2 * inset, size - 2 * inset};
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(layers.discOpacity));
    painter.drawEllipse(kit::toQt(inner));
    if (layers.shortPie) {
        painter.setBrush(tinted(*layers.shortPie));
        painter.drawPath(kit::toQPainterPath(rules::slice(inner, layers.shortPie->fraction)));
    }
    painter.restore();
}

void UsageRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPointF origin((width() - size_) / 2, (height() - size_) / 2);
    paint(painter, origin, usage_, size_, showsShort_, now_);
}

}  // namespace veviva
