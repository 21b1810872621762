#include "ZizediZezi/WorkMap/WorkMapSprites.h"

#include "ZizediZezi/Kit/BandedDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veviva {

namespace {

// The parts of `cell` in `image` that hold pixels, in bands of at most `band` rows, each cut
// to its drawn columns, relative to the cell; one empty rectangle when nothing is drawn.
std::vector<QRect> drawnParts(const QImage& image, const QRect& cell, int band) {
    std::vector<QRect> out;
    for (int top = 0; top < cell.height(); top += band) {
        const int rows = std::min(band, cell.height() - top);
        int left = cell.width(), right = -1, first = -1, last = -1;
        for (int y = top; y < top + rows; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(cell.y() + y)) + cell.x();
            int l = 0, r = cell.width() - 1;
            while (l <= r && qAlpha(line[l]) == 0) ++l;
            if (l > r) continue;
            while (qAlpha(line[r]) == 0) --r;
            left = std::min(left, l), right = std::max(right, r);
            if (first < 0) first = y;
            last = y;
        }
        if (right >= 0) out.emplace_back(QPoint(left, first), QPoint(right, last));
    }
    if (out.empty()) out.emplace_back();
    return out;
}

// The path as a line of points through `transform`, when it runs one way across and one way
// down all along (as a task's branch does): then the part of it drawn up to a point lies in
// the box from its start to that point. Otherwise none.
QPolygonF monotonicLine(const QPainterPath& path, const QTransform& transform) {
    const auto polygons = path.toSubpathPolygons(transform);
    if (polygons.size() != 1 || polygons.front().size() < 2) return {};
    const QPolygonF& line = polygons.front();
    const QPointF way = line.back() - line.front();
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF step = line[i] - line[i - 1];
        if (step.x() * way.x() < -1e-9 || step.y() * way.y() < -1e-9) return {};
    }
    return line;
}

}  // namespace

void WorkMapSprites::plan(const Key& key, const QRect& view, int items, const std::vector<int>& tasks,
                          const std::vector<bool>& pulsing) {
    *this = {};
    key_ = key;
    items_ = items;
    int allTasks = 0;
    for (int count : tasks) firstLine_.push_back(allTasks), allTasks += count;
    firstTime_ = items + int(tasks.size()) + allTasks;
    timeOf_.assign(std::size_t(items), -1);
    for (int n = 0; n < items; ++n)
        if (n < int(pulsing.size()) && pulsing[n]) timeOf_[n] = firstTime_ + int(timeOwner_.size()), timeOwner_.push_back(n);
    const std::size_t count = std::size_t(firstTime_) + timeOwner_.size();
    at_.assign(count, {});
    cell_.assign(count, {});
    made_.assign(count, 0);
    plain_.assign(count, 0);
    parts_.assign(count, {});
    lines_.assign(count, {});
    lineLength_.assign(count, 0);
    around_ = view.adjusted(-8, -8, 8, 8);
    width_ = std::max(512, std::min(2048, view.width()));
}

void WorkMapSprites::place(int n, const QRect& at) {
    if (!at.intersects(around_) || at.width() > width_) return;
    if (x_ + at.width() > width_) x_ = 0, y_ += shelf_, shelf_ = 0;
    at_[n] = at;
    cell_[n] = QPoint(x_, y_);
    x_ += at.width() + 1;
    shelf_ = std::max(shelf_, at.height() + 1);
    ahead_.push_back(n);
}

void WorkMapSprites::nextShelf() { x_ = 0, y_ += shelf_, shelf_ = 0; }

bool WorkMapSprites::finish(QSize dotsPerMeter, const std::function<double(int)>& delay) {
    const int height = y_ + shelf_;
    const QRect view = around_.adjusted(8, 8, -8, -8);
    // Room for about what the window shows a few times over; a map zoomed further draws directly.
    if (ahead_.empty() || double(width_) * height > 6.0 * std::max(1, view.width() * view.height())) {
        ahead_.clear();
        return false;
    }
    // Transparent from the start: zeroed memory, which the system hands out zeroed, so no
    // pixel is written before its sprite is drawn (clearing the cells and taking their fresh
    // pages cost the grow-in's frames most of their time on a busy machine).
    const qsizetype bytesPerLine = qsizetype(width_) * 4;
    void* pixels = std::calloc(std::size_t(bytesPerLine) * std::size_t(height), 1);
    if (!pixels) {
        ahead_.clear();
        return false;
    }
    atlas_ = QImage(
        static_cast<uchar*>(pixels), width_, height, bytesPerLine, QImage::Format_ARGB32_Premultiplied,
        [](void* memory) { std::free(memory); }, pixels);
    atlas_.setDotsPerMeterX(dotsPerMeter.width());
    atlas_.setDotsPerMeterY(dotsPerMeter.height());
    std::stable_sort(ahead_.begin(), ahead_.end(), [&](int a, int b) { return delay(a) < delay(b); });
    wholeTop_ = height;
    for (int n : ahead_)
        if (n >= firstTaskBranch() && n < firstTime_)
            aheadWhole_.push_back(n), wholeTop_ = std::min(wholeTop_, cell_[n].y());
    madeWhole_.assign(made_.size(), 0);
    wholeParts_.assign(made_.size(), {});
    return true;
}

std::pair<int, int> WorkMapSprites::taskBranchOf(int n) const {
    const int line = n - firstTaskBranch();
    const int group = int(std::upper_bound(firstLine_.begin(), firstLine_.end(), line) - firstLine_.begin()) - 1;
    return {group, line - firstLine_[group]};
}

int WorkMapSprites::item(int n) const {
    if (n >= firstTime_ && n - firstTime_ < int(timeOwner_.size())) return timeOwner_[n - firstTime_];
    return n < firstProjectBranch() ? n : -1;
}

long WorkMapSprites::madeCount() const { return std::count(made_.begin(), made_.end(), 1); }

void WorkMapSprites::make(QPainter& painter, int n, const std::function<void(QPainter&)>& draw, bool branch,
                          const QPainterPath* line) {
    const QRect& at = at_[n];
    const QTransform toPicture = this->toPicture();
    painter.save();
    // A cell made again is cleared first; a new one, and the pixel around every cell, which
    // lies between cells and which a scaled copy blends in, are transparent from the start.
    if (made_[n]) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(cell_[n], at.size()), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.setClipRect(QRect(cell_[n], at.size()));
    painter.translate(cell_[n] - at.topLeft());
    painter.setTransform(toPicture, true);
    draw(painter);
    if (branch) parts_[n] = drawnParts(atlas_, QRect(cell_[n], at.size()), kit::drawBand);
    if (line) {
        lines_[n] = monotonicLine(*line, toPicture * QTransform::fromTranslate(-at.left(), -at.top()));
        lineLength_[n] = line->length();
    }
    painter.restore();
    made_[n] = 1;
}

void WorkMapSprites::remakePlain(int n, const std::function<void(QPainter&)>& draw, const QPainterPath& line) {
    QPainter painter(&atlas_);
    painter.setRenderHint(QPainter::Antialiasing);
    make(painter, n, draw, true, &line);
    plain_[n] = 1;
}

void WorkMapSprites::makeWhole(int n, const std::function<void(QPainter&)>& draw) {
    if (whole_.isNull()) {
        // Zeroed from the system, as the atlas is.
        const qsizetype bytesPerLine = qsizetype(atlas_.width()) * 4;
        const int height = atlas_.height() - wholeTop_;
        void* pixels = std::calloc(std::size_t(bytesPerLine) * std::size_t(std::max(height, 1)), 1);
        if (!pixels) return;
        whole_ = QImage(
            static_cast<uchar*>(pixels), atlas_.width(), std::max(height, 1), bytesPerLine,
            QImage::Format_ARGB32_Premultiplied, [](void* memory) { std::free(memory); }, pixels);
        whole_.setDotsPerMeterX(atlas_.dotsPerMeterX());
        whole_.setDotsPerMeterY(atlas_.dotsPerMeterY());
    }
    const QRect& at = at_[n];
    const QPoint cell = cell_[n] - QPoint(0, wholeTop_);
    QPainter painter(&whole_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRect(cell, at.size()));
    painter.translate(cell - at.topLeft());
    painter.setTransform(toPicture(), true);
    draw(painter);
    painter.end();
    wholeParts_[n] = drawnParts(whole_, QRect(cell, at.size()), kit::drawBand);
    madeWhole_[n] = 1;
}

void WorkMapSprites::copyWhole(QPainter& p, int n) {
    const QRect& at = at_[n];
    const QPoint cell = cell_[n] - QPoint(0, wholeTop_);
    enter(p);
    p.setOpacity(1);
    for (const QRect& part : wholeParts_[n])
        if (!part.isEmpty()) p.drawImage(at.topLeft() + part.topLeft(), whole_, part.translated(cell));
}

void WorkMapSprites::enter(QPainter& p) {
    if (!world_ || inSprites_) return;
    inSprites_ = true;
    mapWorld_ = p.worldTransform();
    p.setWorldTransform(*world_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void WorkMapSprites::leave(QPainter& p) {
    if (!world_ || !inSprites_) return;
    inSprites_ = false;
    p.setWorldTransform(mapWorld_);
    p.setOpacity(1);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

double WorkMapSprites::snappedScale(int n, double scale) const {
    const QRect& at = at_[n];
    return std::abs(scale - 1) * std::max(at.width(), at.height()) < 0.25 ? 1 : scale;
}

void WorkMapSprites::copy(QPainter& p, int n, double opacity) {
    const QRect& at = at_[n];
    const QRect source(cell_[n], at.size());
    enter(p);
    p.setOpacity(opacity);
    if (parts_[n].empty()) p.drawImage(at.topLeft(), atlas_, source);
    for (const QRect& part : parts_[n])
        if (!part.isEmpty()) p.drawImage(at.topLeft() + part.topLeft(), atlas_, part.translated(source.topLeft()));
}

void WorkMapSprites::scaled(QPainter& p, int n, double opacity, double scale, QPointF centre) {
    const QRect& at = at_[n];
    enter(p);
    p.setOpacity(opacity);
    // Scaled about its centre, as the element itself grows.
    const QPointF middle = toPicture().map(centre);
    p.drawImage(QRectF(middle + (QPointF(at.topLeft()) - middle) * scale, QSizeF(at.size()) * scale), atlas_,
                QRectF(QRect(cell_[n], at.size())));
}

bool WorkMapSprites::line(QPainter& p, int n, double grown) {
    if (lines_[n].isEmpty()) return false;
    const QRect& at = at_[n];
    QRect box(QPoint(), at.size());
    // Where the dash of the growing line ends; the line's part up to there lies in the box from
    // its start to that point, widened by half the pen and the edge's softening. A pen at most
    // a pixel wide is drawn by Qt as a hairline whose dash is counted in pixels along the
    // longer axis of each step; a wider one's in pen widths along the line.
    const QPolygonF& line = lines_[n];
    const double scale = key_.scale, dash = lineLength_[n] / 1.5 * grown + 0.01;
    const bool hairline = 1.5 * scale <= 1;
    double left = hairline ? dash : dash * 1.5 * scale;
    QPointF end = line.back();
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QPointF step = line[i] - line[i - 1];
        const double length = hairline ? std::max(std::abs(step.x()), std::abs(step.y())) : std::hypot(step.x(), step.y());
        if (left <= length) {
            end = line[i - 1] + step * (length > 0 ? left / length : 0);
            break;
        }
        left -= length;
    }
    const double reach = (hairline ? 0.5 : 0.75 * scale) + 1;
    box &= QRectF(line.front(), end).normalized().adjusted(-reach, -reach, reach, reach).toAlignedRect();
    enter(p);
    p.setOpacity(1);
    for (const QRect& part : parts_[n]) {
        const QRect shown = part & box;
        if (!shown.isEmpty()) p.drawImage(at.topLeft() + shown.topLeft(), atlas_, shown.translated(cell_[n]));
    }
    return true;
}

}  // namespace veviva
