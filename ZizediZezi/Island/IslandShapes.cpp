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

namespace {

// How far a shadow's blur reaches from an edge, in points (three box passes of half the radius).
double blurReach(double radius) { return std::ceil(radius * 1.5) + 2; }

// The smallest outline whose middle column, and a row below its ears, lie beyond the blur's
// reach of every curve.
QRectF stretchableOutline(double radius) {
    const double reach = blurReach(radius);
    return {0, 0, 2 * (UnevenIslandShape::earWidth + UnevenIslandShape::maxBottomRadius + reach) + 2,
            UnevenIslandShape::earHeight + UnevenIslandShape::maxBottomRadius + 2 * reach + 2};
}

bool stretchable(const QRectF& surface, double radius) {
    const QRectF smallest = stretchableOutline(radius);
    return surface.width() >= smallest.width() && surface.height() >= smallest.height();
}

double shadowPad(double radius) { return std::ceil(radius * 2 + 2); }

}  // namespace

QImage OutlineShadow::image(const QRectF& surface, double radius, double devicePixelRatio) {
    const QPainterPath path = IslandShapes::outline(QRectF(QPointF(0, 0), surface.size()));
    if (!stretchable(surface, radius)) {
        ++computations_;
        return IslandShapes::shadowImage(path, radius, devicePixelRatio);
    }
    const double pad = shadowPad(radius);
    if (reference_.isNull() || radius != radius_ || devicePixelRatio != ratio_) {
        const QRectF smallest = stretchableOutline(radius);
        const QPainterPath outline = IslandShapes::outline(smallest);
        reference_ = IslandShapes::shadowImage(outline, radius, devicePixelRatio);
        ++computations_;
        radius_ = radius;
        ratio_ = devicePixelRatio;
        const QRectF bounds = outline.boundingRect();
        splitX_ = static_cast<int>(std::floor((pad + smallest.width() / 2 - bounds.left()) * devicePixelRatio));
        const double row = UnevenIslandShape::earHeight + blurReach(radius) + 1;
        splitY_ = static_cast<int>(std::floor((pad + row - bounds.top()) * devicePixelRatio));
        stretched_ = QImage();
    }
    const QRectF bounds = path.boundingRect();
    const int width = std::max(reference_.width(), static_cast<int>(std::ceil((bounds.width() + 2 * pad) * devicePixelRatio)));
    const int height = std::max(reference_.height(), static_cast<int>(std::ceil((bounds.height() + 2 * pad) * devicePixelRatio)));
    if (stretched_.size() == QSize(width, height)) return stretched_;
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    const int w0 = reference_.width(), h0 = reference_.height();
    const int right = w0 - splitX_ - 1, bottom = h0 - splitY_ - 1;
    for (int y = 0; y < height; ++y) {
        const int from = y < splitY_ ? y : y >= height - bottom ? y - (height - h0) : splitY_;
        const auto* source = reinterpret_cast<const QRgb*>(reference_.constScanLine(from));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        std::copy(source, source + splitX_, row);
        std::fill(row + splitX_, row + width - right, source[splitX_]);
        std::copy(source + w0 - right, source + w0, row + width - right);
    }
    out.setDevicePixelRatio(devicePixelRatio);
    stretched_ = out;
    return stretched_;
}

void OutlineShadow::paint(QPainter& painter, const QRectF& surface, double radius, double opacity) {
    if (opacity <= 0) return;
    const QPainterPath outline = IslandShapes::outline(surface);
    if (!stretchable(surface, radius)) {
        exact_.paint(painter, outline, radius, opacity);
        return;
    }
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage shadow = image(surface, radius, dpr);
    const double pad = shadowPad(radius);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(outline.boundingRect().topLeft() - QPointF(pad, pad), shadow);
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
