/*
 * Turns the island's outline into Qt paths and paints soft black shadows under them while blurring
 * as seldom as possible. A path is filled into an alpha mask, box-blurred and made into an image.
 * One cache keeps that image for a single shape; another blurs one small reference outline and
 * cuts it into corners and edge strips that serve larger outlines, handing smaller ones to the
 * first cache. Cutting and placing rely on the same padding around the outline, and the reference
 * has to match the current radius and pixel ratio before any size is computed or piece cut.
 */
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
    // A radius below one leaves the values as they are, so a very small blur keeps just the
    // antialiased edge.
    if (radius < 1) return;
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    std::vector<float> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float& {
            return rows ? values[static_cast<std::size_t>(l * width + i)] : values[static_cast<std::size_t>(i * width + l)];
        };
        // The results overwrite the same storage, so the window reads from this copy; otherwise it
        // would average values already blurred.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
        float sum = 0;
        const float span = static_cast<float>(2 * radius + 1);
        // The first window is centred on index 0, and positions outside the line count as zero, so
        // alpha fades out towards the borders instead of being mirrored.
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
    // Room for the blur to run out before the image's border: at radius 10 and ratio 1 each pass
    // reaches 5 pixels, 15 over the three, and the pad is 22. ShadowCache::paint and shadowPad()
    // repeat this formula; change them together or shadows shift.
    const double pad = std::ceil(radius * 2 + 2);
    const QRectF bounds = path.boundingRect().adjusted(-pad, -pad, pad, pad);
    const int width = std::max(1, static_cast<int>(std::ceil(bounds.width() * devicePixelRatio)));
    const int height = std::max(1, static_cast<int>(std::ceil(bounds.height() * devicePixelRatio)));
    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read. The translation
        // brings the padded bounds' corner to pixel 0, 0, and the scale turns points into device
        // pixels.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(-bounds.topLeft());
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Read row by row, because QImage may pad its scan lines, while `alpha` is packed at
        // exactly `width` values a row.
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y * width + x)] = row[x];
    }
    // Three box passes come close to a Gaussian whose deviation is half the radius.
    const int box = static_cast<int>(std::lround(radius * devicePixelRatio / 2));
    // Blurring rows and then columns equals a square box blur, at the cost of two line passes.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, box, true);
        boxBlur(alpha, width, height, box, false);
    }
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = std::clamp(static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * width + x)])), 0, 255);
            // Black has zero colour channels at any alpha, so the pixel is already valid in the
            // premultiplied format.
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
    // Moving the outline to the origin keeps its position out of the comparison below, so a shadow
    // that only moves reuses its image.
    QPainterPath shape = path.translated(-origin);
    // Opacity is left out of the key on purpose: it is applied while drawing, so a fade never
    // blurs again.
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
    // The image begins one pad left of and above the outline, hence the subtraction.
    painter.drawImage(origin - QPointF(pad, pad), image_);
    painter.restore();
}

namespace {

// How far a shadow's blur reaches from an edge, in points (three box passes of half the radius).
double blurReach(double radius) { return std::ceil(radius * 1.5) + 2; }

// The smallest outline whose middle column, and a row below its ears, lie beyond the blur's
// reach of every curve.
QRectF stretchableOutline(double radius) {
    // Adds the reach plus one point between the curves and the stretched column or row on either
    // side. At radius 10 the reach is 17, so both dimensions hold 36 points beyond their ears and
    // corners.
    const double reach = blurReach(radius);
    return {0, 0, 2 * (UnevenIslandShape::earWidth + UnevenIslandShape::maxBottomRadius + reach) + 2,
            UnevenIslandShape::earHeight + UnevenIslandShape::maxBottomRadius + 2 * reach + 2};
}

bool stretchable(const QRectF& surface, double radius) {
    // Both dimensions must suffice: a wide but low surface still has curves whose blur would touch
    // the stretched row.
    const QRectF smallest = stretchableOutline(radius);
    return surface.width() >= smallest.width() && surface.height() >= smallest.height();
}

// Has to equal the pad in IslandShapes::shadowImage, since the splits and the placing of pieces
// count from that image's corner.
double shadowPad(double radius) { return std::ceil(radius * 2 + 2); }

}  // namespace

void OutlineShadow::ensureReference(double radius, double ratio) {
    // Size is no part of the key, so an island that animates its size at a steady radius and ratio
    // returns here.
    if (!reference_.isNull() && radius == radius_ && ratio == ratio_) return;
    const double pad = shadowPad(radius);
    const QRectF smallest = stretchableOutline(radius);
    const QPainterPath outline = IslandShapes::outline(smallest);
    reference_ = IslandShapes::shadowImage(outline, radius, ratio);
    ++computations_;
    // The pieces were cut from the previous reference and would no longer fit the new splits.
    cover_.reset();
    radius_ = radius;
    ratio_ = ratio;
    const QRectF bounds = outline.boundingRect();
    // The image starts one pad before the outline's bounds, so a point in the outline is found at
    // pad + x - left, then scaled to device pixels.
    splitX_ = static_cast<int>(std::floor((pad + smallest.width() / 2 - bounds.left()) * ratio));
    const double row = UnevenIslandShape::earHeight + blurReach(radius) + 1;
    // This row lies one point beyond the blur's reach below the ears, and the smallest outline's
    // height leaves the same distance above its bottom corners.
    splitY_ = static_cast<int>(std::floor((pad + row - bounds.top()) * ratio));
}

QSize OutlineShadow::pixelSize(QSizeF size) const {
    const double pad = shadowPad(radius_);
    // Uses the radius and ratio of the kept reference, so ensureReference() has to run first.
    // Never going below the reference's size leaves at least one pixel between opposite corners.
    return {std::max(reference_.width(), static_cast<int>(std::ceil((size.width() + 2 * pad) * ratio_))),
            std::max(reference_.height(), static_cast<int>(std::ceil((size.height() + 2 * pad) * ratio_)))};
}

void OutlineShadow::drawPieces(QPainter& painter, QPointF origin, QSizeF size) const {
    const double ratio = ratio_;
    const int w0 = reference_.width(), h0 = reference_.height();
    const QSize pixels = pixelSize(size);
    const int width = pixels.width(), height = pixels.height();
    // What remains after the single stretched column and row.
    const int right = w0 - splitX_ - 1, bottom = h0 - splitY_ - 1;
    // Columns and rows of the shadow in device pixels: [from, to) of the target, its source.
    struct Span {
        int from, to, source, sourceLength;
    };
    // The corners keep their width and the one middle column fills the gap. With a reference 200
    // wide split at 99, the right part is 100; a target 300 wide then stretches that column over
    // pixels 99 to 200.
    const Span columns[] = {
        {0, splitX_, 0, splitX_}, {splitX_, width - right, splitX_, 1}, {width - right, width, w0 - right, right}};
    const Span rows[] = {
        {0, splitY_, 0, splitY_}, {splitY_, height - bottom, splitY_, 1}, {height - bottom, height, h0 - bottom, bottom}};
    for (const Span& y : rows)
        for (const Span& x : columns) {
            if (x.to <= x.from || y.to <= y.from) continue;
            const QRectF target(origin.x() + x.from / ratio, origin.y() + y.from / ratio, (x.to - x.from) / ratio,
                                (y.to - y.from) / ratio);
            // The target is in points and the source in image pixels, which is why only the target
            // was divided by the ratio.
            painter.drawImage(target, reference_, QRectF(x.source, y.source, x.sourceLength, y.sourceLength));
        }
}

// The pieces paint() draws, the opacity already in their pixels, each drawn as it is (no
// scaling) and no more than a tile's rows at a time: Qt hands a taller image to its thread pool,
// whose wakes cost more than these pixels. Along the sides only the columns outside the
// surface's body (and its edge's pixel) are kept, along the bottom only the rows below it;
// the top lies off the window and the middle under the surface.
struct OutlineShadow::Cover {
    static constexpr int tile = 64;  // rows of a side's tile, columns of the bottom's
    double opacity = -1;
    QImage topLeft, topRight, bottomLeft, bottomRight;
    QImage left, right;  // `tile` rows of the sides
    QImage bottom;       // `tile` columns of the bottom
};

namespace {

// `part` of `image` with every pixel's alpha (premultiplied: all of it) scaled by `opacity`.
QImage faded(const QImage& image, const QRect& part, double opacity) {
    // The copy leaves the reference untouched, so other opacities can still be cut from it.
    QImage out = image.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            auto scaled = [&](int c) { return static_cast<int>(std::lround(c * opacity)); };
            // All four channels shrink by the same factor, which keeps each colour no larger than
            // its alpha, as the premultiplied format demands.
            row[x] = qRgba(scaled(qRed(p)), scaled(qGreen(p)), scaled(qBlue(p)), scaled(qAlpha(p)));
        }
    }
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

// `strip` repeated `times` along a row (across) or a column (down).
QImage repeated(const QImage& strip, int times, bool across) {
    QImage out(across ? strip.width() * times : strip.width(), across ? strip.height() : strip.height() * times,
               QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        // Only the strip's first row (down) or first column (across) is read, so callers must pass
        // strips one pixel thick.
        const auto* source = reinterpret_cast<const QRgb*>(strip.constScanLine(across ? y : 0));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) row[x] = source[across ? 0 : x];
    }
    out.setDevicePixelRatio(strip.devicePixelRatio());
    return out;
}

}  // namespace

const OutlineShadow::Cover& OutlineShadow::cover(double opacity) {
    // Holds one opacity at a time: a steady shadow reuses its pieces, while a changing opacity
    // cuts them anew, without another blur.
    if (cover_ && cover_->opacity == opacity) return *cover_;
    auto c = std::make_shared<Cover>();
    c->opacity = opacity;
    const double ratio = ratio_, pad = shadowPad(radius_);
    const int w0 = reference_.width(), h0 = reference_.height();
    const int right = w0 - splitX_ - 1, bottom = h0 - splitY_ - 1;
    const QRectF smallest = stretchableOutline(radius_);
    // The body's side stands earWidth in; the outline's foot is its bottom edge.
    const int sideColumns = std::min(splitX_, static_cast<int>(std::ceil((pad + UnevenIslandShape::earWidth + 1) * ratio)));
    // Keeps the rows from one point above the outline's bottom edge to the image's end, but never
    // reaches above the split into the stretched row.
    const int footRows = std::min(bottom, h0 - static_cast<int>(std::floor((pad + smallest.height() - 1) * ratio)));
    c->topLeft = faded(reference_, QRect(0, 0, splitX_, splitY_), opacity);
    c->topRight = faded(reference_, QRect(w0 - right, 0, right, splitY_), opacity);
    c->bottomLeft = faded(reference_, QRect(0, h0 - bottom, splitX_, bottom), opacity);
    c->bottomRight = faded(reference_, QRect(w0 - right, h0 - bottom, right, bottom), opacity);
    // The side strips are the split row alone, where the shadow no longer changes vertically, so
    // repeating it down gives the straight side.
    c->left = repeated(faded(reference_, QRect(0, splitY_, sideColumns, 1), opacity), Cover::tile, false);
    c->right = repeated(faded(reference_, QRect(w0 - sideColumns, splitY_, sideColumns, 1), opacity), Cover::tile, false);
    c->bottom = repeated(faded(reference_, QRect(splitX_, h0 - footRows, 1, footRows), opacity), Cover::tile, true);
    // Replacing the kept pieces ends the life of the earlier ones, so a returned reference is good
    // only until the next call or a new reference.
    cover_ = std::move(c);
    return *cover_;
}

QImage OutlineShadow::image(const QRectF& surface, double radius, double devicePixelRatio) {
    const QPainterPath path = IslandShapes::outline(QRectF(QPointF(0, 0), surface.size()));
    // Too small for pieces: this blurs afresh on each call, as nothing is kept here.
    if (!stretchable(surface, radius)) {
        ++computations_;
        return IslandShapes::shadowImage(path, radius, devicePixelRatio);
    }
    ensureReference(radius, devicePixelRatio);
    const QSizeF size = path.boundingRect().size();
    QImage out(pixelSize(size), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Each piece replaces the transparent pixels under it instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawPieces(painter, QPointF(0, 0), size);
    return out;
}

void OutlineShadow::paint(QPainter& painter, const QRectF& surface, double radius, double opacity) {
    if (opacity <= 0) return;
    const QPainterPath outline = IslandShapes::outline(surface);
    // Keeps the real curves of small outlines; the cache then blurs once for every new size.
    if (!stretchable(surface, radius)) {
        exact_.paint(painter, outline, radius, opacity);
        return;
    }
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    ensureReference(radius, ratio);
    // The painter's own opacity goes into the pixels as well, which is why it is set to 1 before
    // the pieces are drawn.
    const Cover& c = cover(opacity * painter.opacity());
    const QRectF bounds = outline.boundingRect();
    const double pad = shadowPad(radius);
    // On whole device pixels, so the pieces meet without a seam.
    const QPointF corner = bounds.topLeft() - QPointF(pad, pad);
    // At ratio 1.5 a corner at 10.5 is pixel 15.75, which rounds to 16 and gives 10.67 points.
    const QPointF at(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio);
    const QSize pixels = pixelSize(bounds.size());
    const int width = pixels.width(), height = pixels.height();
    auto draw = [&](const QImage& image, int x, int y, const QRect& part) {
        painter.drawImage(QPointF(at.x() + x / ratio, at.y() + y / ratio), image, part);
    };
    painter.save();
    painter.setOpacity(1);
    draw(c.topLeft, 0, 0, c.topLeft.rect());
    draw(c.topRight, width - c.topRight.width(), 0, c.topRight.rect());
    draw(c.bottomLeft, 0, height - c.bottomLeft.height(), c.bottomLeft.rect());
    draw(c.bottomRight, width - c.bottomRight.width(), height - c.bottomRight.height(), c.bottomRight.rect());
    // Fills the gap between the corners in tiles, the last one cut short: 150 rows are drawn as
    // 64, 64 and 22.
    for (int y = c.topLeft.height(); y < height - c.bottomLeft.height(); y += Cover::tile) {
        const int rows = std::min(Cover::tile, height - c.bottomLeft.height() - y);
        draw(c.left, 0, y, QRect(0, 0, c.left.width(), rows));
        draw(c.right, width - c.right.width(), y, QRect(0, 0, c.right.width(), rows));
    }
    for (int x = c.topLeft.width(); x < width - c.topRight.width(); x += Cover::tile) {
        const int columns = std::min(Cover::tile, width - c.topRight.width() - x);
        // Aligned to the shadow's lower end, because the strip holds only the foot rows and is
        // shorter than the corners beside it.
        draw(c.bottom, x, height - c.bottom.height(), QRect(0, 0, columns, c.bottom.height()));
    }
    painter.restore();
}

SettledShadow::SettledShadow(std::function<void()> onChange) : fade_(0, std::move(onChange)) {}

void SettledShadow::setVisible(bool visible) {
    // Repeating the current state must not restart a fade that is under way.
    if (visible == visible_) return;
    visible_ = visible;
    if (visible) fade_.animate(SettledShadowStyle::opacityFor(true), kit::Curve::easeOut(SettledShadowStyle::fadeInSeconds));
    else fade_.set(0);
}

void SettledShadow::paint(QPainter& painter, const QPainterPath& surface, double radius) {
    painter.save();
    // Moves only the shadow; the painter is restored before the surface's own drawing goes on.
    painter.translate(0, SettledShadowStyle::offsetY);
    // The outline stays the same during a fade, so the cached image is reused and only its opacity
    // changes. At zero nothing is drawn or blurred.
    shadow_.paint(painter, surface, radius, opacity());
    painter.restore();
}

}  // namespace veviva
