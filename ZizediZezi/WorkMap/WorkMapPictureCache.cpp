#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"

#include "ZizediZezi/Kit/BandedDraw.h"

#include <QRegion>
#include <algorithm>
#include <tuple>

namespace veviva {

QRect WorkMapPictureCache::around(const QRect& view) {
    return view.adjusted(-view.width() / 4, -view.height() / 4, view.width() / 4, view.height() / 4);
}

void WorkMapPictureCache::remake(const Key& key, const QRect& view, QSize dotsPerMeter, const Draw& draw) {
    key_ = key;
    rect_ = around(view);
    // Opaque, like the window it is copied into: copied, never blended.
    image_ = QImage(rect_.size(), QImage::Format_RGB32);
    image_.setDotsPerMeterX(dotsPerMeter.width());
    image_.setDotsPerMeterY(dotsPerMeter.height());
    drawParts({rect_}, draw);
}

void WorkMapPictureCache::follow(const QRect& view, const Draw& draw) {
    if (rect_.contains(view)) return;
    const QRect next = around(view);
    QImage moved(next.size(), QImage::Format_RGB32);
    moved.setDotsPerMeterX(image_.dotsPerMeterX());
    moved.setDotsPerMeterY(image_.dotsPerMeterY());
    const QRect kept = next & rect_;
    if (!kept.isEmpty()) {
        QPainter copy(&moved);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(kept.topLeft() - next.topLeft(), image_, kept.translated(-rect_.topLeft()));
    }
    std::vector<QRect> exposed;
    for (const QRect& r : QRegion(next).subtracted(QRegion(kept))) exposed.push_back(r);
    image_ = std::move(moved);
    rect_ = next;
    drawParts(exposed, draw);
}

void WorkMapPictureCache::redraw(std::vector<QRect> damage, const Draw& draw) {
    for (QRect& r : damage) r &= rect_;
    std::erase_if(damage, [](const QRect& r) { return r.isEmpty(); });
    const auto before = [](const QRect& a, const QRect& b) {
        return std::make_tuple(a.top(), a.left(), a.bottom(), a.right()) <
               std::make_tuple(b.top(), b.left(), b.bottom(), b.right());
    };
    std::sort(damage.begin(), damage.end(), before);
    damage.erase(std::unique(damage.begin(), damage.end()), damage.end());
    drawParts(damage, draw);
}

void WorkMapPictureCache::drawParts(const std::vector<QRect>& parts, const Draw& draw) {
    if (parts.empty()) return;
    partsDrawn_ += long(parts.size());
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-rect_.topLeft());
    draw(painter, parts);
}

void WorkMapPictureCache::paint(QPainter& painter, const QRect& view) const {
    kit::drawInBands(painter, image_, rect_.topLeft(), view);
}

}  // namespace veviva
