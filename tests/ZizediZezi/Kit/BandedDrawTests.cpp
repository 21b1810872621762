/*
 * Paints one patterned pixmap twice onto equal backgrounds, once through drawInBands and once
 * through a single drawPixmap, and requires the two images to be identical pixel for pixel. Both
 * runs set up the painter alike, so a difference can come only from the banding.
 */
#include "ZizediZezi/Kit/BandedDraw.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

// Drawn in bands or whole, the picture is the same: on whole pixels, between them, scaled, at
// either pixel ratio and through the painter's opacity.
TEST(BandedDraw, APixmapInBandsLooksAsDrawnWhole) {
    apptest::application();
    QImage source(150, 131, QImage::Format_ARGB32_Premultiplied);
    // The alpha varies with x * y, so a row that is shifted, dropped or blended twice at a seam
    // shows up in the comparison.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y, QColor::fromRgb((x * 7 + y) % 256, (y * 5) % 256, (x + y * 3) % 256, (x * y) % 256));
    struct Case {
        double ratio;
        QPointF at;
        double scale;
    };
    // At ratio 2 the x of 10.5 lands on device pixel 21, while at ratio 1 the 10.25 falls between
    // two pixels and has to be smoothed.
    for (const Case& c : {Case{1, {10, 20}, 1}, Case{2, {10, 20}, 1}, Case{2, {10.5, 20}, 1}, Case{1, {10.25, 20.5}, 1},
                          Case{1, {10, 20}, 1.1}, Case{2, {3, 4}, 0.7}}) {
        QPixmap pixmap = QPixmap::fromImage(source);
        pixmap.setDevicePixelRatio(c.ratio);
        const auto draw = [&](bool banded) {
            QImage target(QSize(200, 200) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            target.setDevicePixelRatio(c.ratio);
            target.fill(QColor(20, 30, 40));
            QPainter p(&target);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setOpacity(0.6);
            p.scale(c.scale, c.scale);
            if (banded) drawInBands(p, c.at, pixmap);
            else p.drawPixmap(c.at, pixmap);
            return target;
        };
        EXPECT_EQ(draw(true), draw(false))
            << "ratio " << c.ratio << " at " << c.at.x() << "," << c.at.y() << " scale " << c.scale;
    }
}
