/*
 * Tests the outline by exact boxes and probe points, and its shadows by comparing the alpha of
 * pictures made in two ways. A direct blur of an outline is the reference for OutlineShadow's
 * image, and that image, laid under the opaque surface, is in turn the reference for its paint.
 * The settled shadow's opacity is checked by advancing the shared clock by hand, so no test waits
 * for real time.
 */
#include "ZizediZezi/Island/IslandShapes.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

// The largest difference of alpha between two images of one size (255 when the sizes differ).
int largestAlphaDifference(const QImage& a, const QImage& b) {
    // 255 is the most two alphas can differ, so a size mismatch fails every tolerance used here.
    if (a.size() != b.size()) return 255;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            largest = std::max(largest, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return largest;
}

TEST(IslandShapes, OnePathForPaintClipAndMask) {
    kittest::QuietAnimations quiet;
    const QPainterPath strip = IslandShapes::outline(QRectF(0, 0, 330, 30));
    // The box is 2.5 narrower on each side: 330 − 5 = 325.
    EXPECT_EQ(strip.boundingRect(), QRectF(2.5, 0, 325, 30));
    EXPECT_TRUE(strip.contains(QPointF(165, 15)));
    EXPECT_TRUE(strip.contains(QPointF(10, 1)));  // inside the left ear, at the top
    EXPECT_FALSE(strip.contains(QPointF(5, 1)));  // outside the ear's curve
    EXPECT_FALSE(strip.contains(QPointF(5, 12)));
    EXPECT_FALSE(strip.contains(QPointF(17, 29.5)));  // the rounded bottom corner
    const QPainterPath open = IslandShapes::outline(QRectF(0, 0, 330, 30), false);
    // 2.5 + 325 = 327.5: the open path runs from the top right end to the top left and does not
    // return, leaving the top edge out.
    EXPECT_EQ(QPointF(open.elementAt(0)), QPointF(327.5, 0));
    EXPECT_EQ(QPointF(open.elementAt(open.elementCount() - 1)), QPointF(2.5, 0));

    const QPainterPath surface = IslandShapes::surface(QRectF(0, 0, 712, 612), QSizeF(680, 258));
    // The surface is centred in the wider area: (712 − 680) / 2 + 2.5 = 18.5, and 680 − 5 = 675.
    EXPECT_EQ(surface.boundingRect(), QRectF(18.5, 0, 675, 258));

    // The shadow is darkest under the middle and fades out beyond the edge.
    const QImage shadow = IslandShapes::shadowImage(surface, 12, 1);
    // The image has this margin round the shape, 26 for a radius of 12. The second probe sits 20
    // pixels below the bottom edge, still inside the margin.
    const int pad = static_cast<int>(std::ceil(12 * 2 + 2));
    const QColor middle = shadow.pixelColor(pad + 340, pad + 129);
    const QColor beyond = shadow.pixelColor(pad + 340, pad + 258 + 20);
    EXPECT_GT(middle.alpha(), 240);
    EXPECT_LT(beyond.alpha(), 20);

    auto& clock = kit::AnimationClock::shared();
    // Opacity is to be seen part-way, so animations have to run from here.
    clock.setDisabled(false);
    int changes = 0;
    SettledShadow settled([&] { ++changes; });
    settled.setVisible(true);
    clock.advance(0.1);
    EXPECT_GT(settled.opacity(), 0.2);
    EXPECT_LT(settled.opacity(), 0.45);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(settled.opacity(), 0.45);
    settled.setVisible(false);
    EXPECT_EQ(settled.opacity(), 0);  // vanishes at once
    EXPECT_GT(changes, 3);
}

TEST(IslandShapes, OutlineShadowsOfAnySizeComeFromOneBlur) {
    struct Case {
        QSizeF size;
        double ratio;
        int tolerance;  // fractional sizes land up to a device pixel apart
    };
    const Case cases[] = {
        {{680, 258}, 1, 1},      {{680, 612}, 1, 1}, {{96, 61}, 1, 1},
        {{680.4, 301.7}, 1, 40}, {{700, 90}, 2, 1},  {{412.25, 180.5}, 2, 40},
    };
    OutlineShadow shadow;
    for (const Case& c : cases) {
        // The reference starts at 0 and this one at 17.3, so the picture must depend on the size
        // and not on the place.
        const QImage made = shadow.image(QRectF(QPointF(17.3, 0), c.size), 7, c.ratio);
        const QImage blurred = IslandShapes::shadowImage(IslandShapes::outline(QRectF(QPointF(0, 0), c.size)), 7, c.ratio);
        EXPECT_LE(largestAlphaDifference(made, blurred), c.tolerance)
            << c.size.width() << "x" << c.size.height() << " @" << c.ratio;
    }
    EXPECT_EQ(shadow.computations(), 2) << "one blur per pixel ratio";

    // Outlines whose bottom corners still grow are blurred for their own shape.
    const QSizeF small(330, 40);
    const QImage made = shadow.image(QRectF(QPointF(0, 0), small), 7, 1);
    EXPECT_EQ(made, IslandShapes::shadowImage(IslandShapes::outline(QRectF(QPointF(0, 0), small)), 7, 1));
    // Ratio 1 already had its blur, so the third comes from this shape, only 40 high.
    EXPECT_EQ(shadow.computations(), 3);
}

// What the shadow paints beside the opaque surface is what the whole shadow at that opacity
// shows there, at whole and fractional places, one and two device pixels a point.
TEST(IslandShapes, TheOutlineShadowPaintsWhatShowsBesideTheSurface) {
    struct Case {
        QRectF surface;
        double ratio;
    };
    const Case cases[] = {
        {{16, 0, 680, 258}, 1}, {{17.3, 0, 412.5, 180.5}, 1}, {{16, 0, 680, 612}, 2}, {{40.25, 0, 96, 61}, 2}};
    for (const Case& c : cases) {
        const QSize size(760, 660);
        auto canvas = [&] {
            QImage image(size * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::transparent);
            return image;
        };
        const QPainterPath outline = IslandShapes::outline(c.surface);
        QImage painted = canvas();
        {
            OutlineShadow shadow;
            QPainter p(&painted);
            p.setRenderHint(QPainter::Antialiasing);
            shadow.paint(p, c.surface, 7, 0.45);
            // Covering the middle hides any difference under the surface, so only what shows
            // beside it counts.
            p.fillPath(outline, Qt::black);
        }
        QImage whole = canvas();
        {
            OutlineShadow shadow;
            const QImage image = shadow.image(c.surface, 7, c.ratio);
            // 16 is the image's margin for radius 7: 7 × 2 + 2.
            const QPointF corner = outline.boundingRect().topLeft() - QPointF(16, 16);
            QPainter p(&whole);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(0.45);
            // Placed on whole device pixels, so the image's pixels line up with the canvas. At
            // 17.3 and ratio 1, the corner 17.3 + 2.5 − 16 = 3.8 goes to 4.
            p.drawImage(QPointF(std::round(corner.x() * c.ratio) / c.ratio, std::round(corner.y() * c.ratio) / c.ratio),
                        image);
            // Without this the surface would be filled at 0.45 too.
            p.setOpacity(1);
            p.fillPath(outline, Qt::black);
        }
        EXPECT_LE(largestAlphaDifference(painted, whole), 2)
            << c.surface.width() << "x" << c.surface.height() << " @" << c.ratio;
    }
}
