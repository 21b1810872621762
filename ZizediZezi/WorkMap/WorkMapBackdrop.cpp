#include "ZizediZezi/WorkMap/WorkMapBackdrop.h"

#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/BandedDraw.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/WorkMap/WorkMapDrawing.h"

#include <QLinearGradient>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace veviva {

using namespace workmapdraw;

// The dots at the map centre's fraction plus whole spacings, drawn once for an area a quarter
// of the window larger all round than asked for.
void WorkMapBackdrop::paintGrid(QPainter& p, const MapPicture& picture, const QRect& area) {
    makeGrid(picture, area);
    p.drawImage(gridFor_.rect.topLeft(), gridImage_);
}

// Every dot has the same shape: Qt draws it once for each sixteenth of a pixel it may fall on
// across and down, and each dot is copied from the one of its place (tens of thousands of dots
// drawn one by one cost tens of milliseconds whenever the grid is made again).
void WorkMapBackdrop::makeGrid(const MapPicture& picture, const QRect& area) {
    const double d = gridSpacing_;
    if (!gridImage_.isNull() && gridFor_.spacing == d && gridFor_.fraction == picture.fraction &&
        gridFor_.scale == picture.base.m11() && gridFor_.rect.contains(area))
        return;
    const int w = picture.view.width() / 4, h = picture.view.height() / 4;
    gridFor_ = {d, picture.fraction, picture.base.m11(), area.adjusted(-w, -h, w, h)};
    const QRect& r = gridFor_.rect;
    gridImage_ = QImage(r.size(), QImage::Format_ARGB32_Premultiplied);
    gridImage_.fill(Qt::transparent);
    constexpr int phases = 16;
    const double diameter = MapSurface::DotGrid::dotDiameter * picture.base.m11();
    const int margin = int(std::ceil(diameter / 2)) + 1, side = 2 * margin + 2;
    QImage stamps(side * phases, side * phases, QImage::Format_ARGB32_Premultiplied);
    stamps.fill(Qt::transparent);
    std::vector<char> drawn(phases * phases, 0);
    QPainter dots(&stamps);
    dots.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(1, 1, 1, float(MapSurface::DotGrid::opacity)), diameter);
    pen.setCapStyle(Qt::RoundCap);
    dots.setPen(pen);
    // A place in whole pixels and the sixteenth it falls on.
    const auto place = [](double at) {
        int whole = int(std::floor(at)), phase = int(std::lround((at - whole) * phases));
        if (phase == phases) ++whole, phase = 0;
        return std::make_pair(whole, phase);
    };
    const int width = gridImage_.width(), height = gridImage_.height();
    const auto first = [d](double fraction, int from) { return fraction + std::ceil((from - fraction) / d) * d; };
    for (double y = first(picture.fraction.y(), r.top()); y <= r.bottom() + 1; y += d) {
        const auto [row, py] = place(y - r.top());
        for (double x = first(picture.fraction.x(), r.left()); x <= r.right() + 1; x += d) {
            const auto [column, px] = place(x - r.left());
            const int stamp = py * phases + px;
            if (!drawn[stamp]) {
                drawn[stamp] = 1;
                dots.drawPoint(QPointF(px * side + margin + double(px) / phases, py * side + margin + double(py) / phases));
            }
            // The dots lie apart: each pixel of a stamp goes over the transparent image as it is.
            for (int sy = 0; sy < side; ++sy) {
                const int ty = row - margin + sy;
                if (ty < 0 || ty >= height) continue;
                const auto* from = reinterpret_cast<const QRgb*>(stamps.constScanLine(py * side + sy)) + px * side;
                auto* to = reinterpret_cast<QRgb*>(gridImage_.scanLine(ty));
                for (int sx = 0; sx < side; ++sx) {
                    const int tx = column - margin + sx;
                    if (from[sx] != 0 && tx >= 0 && tx < width) to[tx] = from[sx];
                }
            }
        }
    }
}

// The window's background and its dots as one opaque image, kept while they stay put (the
// grow-in, a fold gliding): each such frame starts with one copy.
void WorkMapBackdrop::paintBackdrop(QPainter& p, const MapPicture& picture) {
    makeBackdrop(picture);
    p.save();
    p.setWorldTransform(QTransform::fromTranslate(picture.whole.x(), picture.whole.y()) * picture.base.inverted());
    kit::drawInBands(p, backdrop_, picture.view.topLeft(), picture.view);
    p.restore();
}

void WorkMapBackdrop::makeBackdrop(const MapPicture& picture) {
    const BackdropKey key{gridSpacing_, picture.fraction, picture.base.m11(), picture.view,
                          VevivaStyle::background().rgba()};
    if (!backdrop_.isNull() && backdropKey_ == key) return;
    backdropKey_ = key;
    if (backdrop_.size() != picture.view.size()) backdrop_ = QImage(picture.view.size(), QImage::Format_RGB32);
    QPainter on(&backdrop_);
    on.setRenderHint(QPainter::Antialiasing);
    on.translate(-picture.view.topLeft());
    on.fillRect(picture.view, VevivaStyle::background());
    // The dots lie at whole spacings from the map's centre and move with it as one image.
    if (gridSpacing_ > 0) paintGrid(on, picture, picture.view);
}

// The background fading out below the header, made once per width and copied in bands of a
// few rows (a taller copy goes through Qt's thread pool).
void WorkMapBackdrop::paintFade(QPainter& p, int width) {
    constexpr int band = 48;
    const double ratio = p.device()->devicePixelRatioF();
    const QSize pixels = (QSizeF(width, fadeHeight) * ratio).toSize();
    const QRgb background = VevivaStyle::background().rgba();
    if (fade_.size() != pixels || fade_.devicePixelRatio() != ratio || fadeBackground_ != background) {
        fade_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        fade_.setDevicePixelRatio(ratio);
        fade_.fill(Qt::transparent);
        fadeBackground_ = background;
        QLinearGradient fade(0, 0, 0, fadeHeight);
        fade.setColorAt(0, VevivaStyle::background());
        fade.setColorAt(1, faded(VevivaStyle::background(), 0));
        QPainter on(&fade_);
        on.fillRect(QRectF(0, 0, width, fadeHeight), fade);
    }
    for (int top = 0; top < pixels.height(); top += band)
        p.drawImage(QPointF(0, top / ratio), fade_, QRect(0, top, pixels.width(), std::min(band, pixels.height() - top)));
}

}  // namespace veviva
