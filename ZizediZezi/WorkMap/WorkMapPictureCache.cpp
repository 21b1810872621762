/*
 * Holds one image of the map around the view and works out which rectangles of it need drawing.
 * Drawing passes through `drawParts`, which hands the caller's function rectangles in the
 * picture's coordinates. `start` only lists bands as owed; `drawAhead` takes them off one by one
 * and `finish` takes the rest. `follow` and `redraw` settle that debt before they change the
 * image. `paint` does not look at owed bands, so drawing has to be complete before it.
 */
#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"

#include "ZizediZezi/Kit/BandedDraw.h"

#include <QRegion>
#include <algorithm>
#include <tuple>

namespace veviva {

QRect WorkMapPictureCache::around(const QRect& view) {
    // Integer quarters: a view of 1000 by 600 gains 250 columns and 150 rows on each side, giving
    // 1500 by 900.
    return view.adjusted(-view.width() / 4, -view.height() / 4, view.width() / 4, view.height() / 4);
}

void WorkMapPictureCache::remake(const Key& key, const QRect& view, QSize dotsPerMeter, const Draw& draw) {
    start(key, view, dotsPerMeter);
    // The whole rectangle is drawn in one call, so the bands just listed would otherwise be drawn
    // a second time.
    owed_.clear();
    drawParts({rect_}, draw);
}

void WorkMapPictureCache::start(const Key& key, const QRect& view, QSize dotsPerMeter) {
    key_ = key;
    rect_ = around(view);
    // Opaque, like the window it is copied into: copied, never blended. Every band is drawn from
    // nothing before the picture is shown, so an image of its size is drawn over where it lies: a
    // new one's fresh pages cost the system a fault each, which a busy machine makes dear.
    if (image_.size() != rect_.size()) image_ = QImage(rect_.size(), QImage::Format_RGB32);
    image_.setDotsPerMeterX(dotsPerMeter.width());
    image_.setDotsPerMeterY(dotsPerMeter.height());
    // The window's rows first, then what lies around it, each cut into bands; kept last first.
    owed_.clear();
    const auto bands = [&](const QRect& r) {
        // `bottom()` is the last row inside, hence the `+ 1`: 100 rows give bands of 48, 48 and 4.
        for (int top = r.top(); top <= r.bottom(); top += aheadBand)
            owed_.emplace_back(r.left(), top, r.width(), std::min(aheadBand, r.bottom() + 1 - top));
    };
    const QRect shown = view & rect_;
    bands(shown);
    for (const QRect& r : QRegion(rect_).subtracted(QRegion(shown))) bands(r);
    std::reverse(owed_.begin(), owed_.end());
}

bool WorkMapPictureCache::drawAhead(const Draw& draw, std::chrono::duration<double, std::milli> budget) {
    const auto started = std::chrono::steady_clock::now();
    while (!owed_.empty()) {
        const QRect band = owed_.back();
        owed_.pop_back();
        drawParts({band}, draw);
        // Tested after a band is drawn, so even a budget of zero makes progress.
        if (std::chrono::steady_clock::now() - started >= budget) break;
    }
    return owed_.empty();
}

void WorkMapPictureCache::finish(const Draw& draw) {
    if (owed_.empty()) return;
    // Reversed again, back to window first.
    std::vector<QRect> parts(owed_.rbegin(), owed_.rend());
    owed_.clear();
    drawParts(parts, draw);
}

void WorkMapPictureCache::follow(const QRect& view, const Draw& draw) {
    finish(draw);
    if (rect_.contains(view)) return;
    const QRect next = around(view);
    QImage moved(next.size(), QImage::Format_RGB32);
    moved.setDotsPerMeterX(image_.dotsPerMeterX());
    moved.setDotsPerMeterY(image_.dotsPerMeterY());
    // With a view 1000 wide dragged 300 to the right, 1200 of the 1500 columns are kept and 300
    // are drawn.
    const QRect kept = next & rect_;
    if (!kept.isEmpty()) {
        QPainter copy(&moved);
        copy.setCompositionMode(QPainter::CompositionMode_Source);
        copy.drawImage(kept.topLeft() - next.topLeft(), image_, kept.translated(-rect_.topLeft()));
    }
    std::vector<QRect> exposed;
    for (const QRect& r : QRegion(next).subtracted(QRegion(kept))) exposed.push_back(r);
    image_ = std::move(moved);
    // Must be set along with the image before drawing, as `drawParts` places its painter by it.
    rect_ = next;
    drawParts(exposed, draw);
}

void WorkMapPictureCache::redraw(std::vector<QRect> damage, const Draw& draw) {
    finish(draw);
    for (QRect& r : damage) r &= rect_;
    std::erase_if(damage, [](const QRect& r) { return r.isEmpty(); });
    // Orders by all four edges so that equal rectangles become neighbours for `unique`; those that
    // merely overlap all stay.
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
