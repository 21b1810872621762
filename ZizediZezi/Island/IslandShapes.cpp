#include "ZizediZezi/Island/IslandShapes.h"

#include "VevivaCore/Island/UnevenIslandShape.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace veviva {

namespace IslandShapes {

QPainterPath outline(const QRectF& rect, bool top) {
    return kit::toQPainterPath(UnevenIslandShape::path(kit::fromQt(rect), top));
}

QPainterPath surface(const QRectF& rect, const QSizeF& size) {
    return kit::toQPainterPath(IslandSurface::path(kit::fromQt(rect), kit::fromQt(size)));
}

namespace {

// One pass of a box blur along rows (or columns) of the alpha values.
void boxBlur(std::vector<float>& values, int width, int height, int radius, bool rows) {
    if (radius < 1) return;
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    std::vector<float> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float& {
            return rows ? values[static_cast<std::size_t>(l * width + i)] : values[static_cast<std::size_t>(i * width + l)];
        };
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
        float sum = 0;
        const float span = static_cast<float>(2 * radius + 1);
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = sum / span;
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
            if (in < length) sum += line[static_cast<std::size_t>(in)];
        }
    }
}

}  // namespace

QImage shadowImage(const QPainterPath& path, double radius, double devicePixelRatio) {
    const double pad = std::ceil(radius * 2 + 2);
    const QRectF bounds = path.boundingRect().adjusted(-pad, -pad, pad, pad);
    const int width = std::max(1, static_cast<int>(std::ceil(bounds.width() * devicePixelRatio)));
    const int height = std::max(1, static_cast<int>(std::ceil(bounds.height() * devicePixelRatio)));
    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(-bounds.topLeft());
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y * width + x)] = row[x];
    }
    // Three box passes come close to a Gaussian whose deviation is half the radius.
    const int box = static_cast<int>(std::lround(radius * devicePixelRatio / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, box, true);
        boxBlur(alpha, width, height, box, false);
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = std::clamp(static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * width + x)])), 0, 255);
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    out.setDevicePixelRatio(devicePixelRatio);
    out.setOffset(bounds.topLeft().toPoint());
    return out;
}

}  // namespace IslandShapes

void ShadowCache::paint(QPainter& painter, const QPainterPath& path, double radius, double opacity) {
    if (opacity <= 0) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPointF origin = path.boundingRect().topLeft();
    QPainterPath shape = path.translated(-origin);
    if (image_.isNull() || radius != radius_ || dpr != ratio_ || shape != shape_) {
        image_ = IslandShapes::shadowImage(shape, radius, dpr);
        shape_ = std::move(shape);
        radius_ = radius;
        ratio_ = dpr;
        ++computations_;
    }
    const double pad = std::ceil(radius * 2 + 2);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(origin - QPointF(pad, pad), image_);
    painter.restore();
}

SettledShadow::SettledShadow(std::function<void()> onChange) : fade_(0, std::move(onChange)) {}

void SettledShadow::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    if (visible) fade_.animate(SettledShadowStyle::opacityFor(true), kit::Curve::easeOut(SettledShadowStyle::fadeInSeconds));
    else fade_.set(0);
}

void SettledShadow::paint(QPainter& painter, const QPainterPath& surface, double radius) {
    painter.save();
    painter.translate(0, SettledShadowStyle::offsetY);
    shadow_.paint(painter, surface, radius, opacity());
    painter.restore();
}

}  // namespace veviva
