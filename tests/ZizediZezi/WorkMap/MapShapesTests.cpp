#include "ZizediZezi/WorkMap/MapShapes.h"

#include <QImage>
#include <QPainter>

#include "tests/ZizediZezi/AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace veviva;

namespace {

// How many pixels differ at all, and by how much at most in a channel.
struct Difference {
    int pixels = 0, most = 0;
};
Difference differenceOf(const QImage& a, const QImage& b) {
    Difference out;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            out.most = std::max(out.most, d);
            out.pixels += d != 0;
        }
    return out;
}

}  // namespace

// A tall branch drawn a band of rows at a time leaves the same pixels as the one clipped draw:
// no row missed or blended twice where the bands meet, for a hairline, a dashed line growing,
// a wider pen and a filled ribbon, at one, one and a half and two pixels a point. Without a
// clip it is one plain draw.
TEST(MapShapes, ABranchDrawnInBandsLooksAsDrawnOnce) {
    enum class Look { line, growing, ribbon };
    struct Case {
        const char* name;
        Look look;
        double scale, ratio;
        bool clipped;
    };
    const Case cases[] = {
        {"a hairline, zoomed out", Look::line, 0.3, 1, true},
        {"a hairline growing", Look::growing, 0.5, 2, true},
        {"a wider pen", Look::line, 1, 1.5, true},
        {"a wider pen growing, zoomed in", Look::growing, 2, 2, true},
        {"a ribbon", Look::ribbon, 0.7, 1, true},
        {"a ribbon at twice the pixels, zoomed out", Look::ribbon, 0.3, 2, true},
        {"a ribbon at one and a half", Look::ribbon, 1, 1.5, true},
        {"no clip", Look::growing, 0.3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPainterPath path =
            c.look == Look::ribbon ? taperBranch({3, 3}, {140, 620}, 8, 3) : leafBranch({3, 3}, {140, 620}, 70);
        const QSize points(int(230 * c.scale) + 10, int(640 * c.scale) + 10);
        const auto draw = [&](bool banded) {
            QImage image(points * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            if (c.look == Look::ribbon) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(191, 90, 242, 216));
            } else {
                QPen pen(QColor(10, 132, 255, 178), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
                pen.setMiterLimit(10);
                const double length = path.length() / 1.5;
                if (c.look == Look::growing) pen.setDashPattern({length * 0.8, length + 1});
                p.setPen(pen);
            }
            if (c.clipped) p.setClipRect(QRect(1, 2, points.width() - 3, points.height() - 5));
            p.translate(2, 1);
            p.setTransform(QTransform(c.scale, 0, 0, c.scale, 0.37, 0.21), true);
            banded ? drawPathInBands(p, path) : p.drawPath(path);
            return image;
        };
        const QImage once = draw(false), inBands = draw(true);
        const Difference d = differenceOf(once, inBands);
        EXPECT_EQ(d.pixels, 0) << "differing by up to " << d.most;
        // The branch is there at all, and many bands tall.
        int top = once.height(), bottom = -1;
        for (int y = 0; y < once.height(); ++y)
            for (int x = 0; x < once.width(); ++x)
                if (qAlpha(once.pixel(x, y)) != 0) top = std::min(top, y), bottom = std::max(bottom, y);
        EXPECT_GT(bottom - top, 4 * pathBand);
    }
}

TEST(MapShapes, RevealWaitsAtMostEightTenthsAndShapesHoldTheirWidths) {
    EXPECT_EQ(Reveal::progress(0.79, 2.0), 0);
    EXPECT_GT(Reveal::progress(0.85, 2.0), 0);
    EXPECT_GT(Reveal::progress(0.05, 0), 0);
    EXPECT_EQ(Reveal::progress(0.5, 0.6), 0);
    EXPECT_NEAR(Reveal::progress(10, 0.8), 1, 1e-3);
    EXPECT_DOUBLE_EQ(Reveal::scale(0), 0.86);

    // A band of constant thickness; none at all with both widths 0; well formed to the left.
    const QPainterPath band = taperBranch({0, 0}, {100, 40}, 6, 6);
    EXPECT_TRUE(band.contains(QPointF(50, 20)));
    EXPECT_TRUE(band.contains(QPointF(0.5, 2.9)));
    EXPECT_FALSE(band.contains(QPointF(0.5, 3.5)));
    EXPECT_TRUE(taperBranch({0, 0}, {100, 40}, 0, 0).boundingRect().height() <= 40);
    EXPECT_EQ(taperBranch({0, 0}, {100, 40}, 0, 0).toFillPolygon().boundingRect().width() > 0, true);
    const QPainterPath left = taperBranch({0, 0}, {-100, 40}, 8, 3);
    EXPECT_TRUE(left.contains(QPointF(-50, 20)));
    EXPECT_NEAR(left.boundingRect().left(), -100, 1e-9);
    EXPECT_NEAR(left.boundingRect().right(), 0, 1e-9);
    // A leaf's line ends in its underline, to the left for a negative one.
    const QPainterPath line = leafBranch({0, 0}, {50, 30}, -20);
    EXPECT_EQ(line.currentPosition(), QPointF(30, 30));

    // The ring spreads and fades over 1.6 s, only while the task pulses and the map may animate.
    EXPECT_FALSE(StatusPulse::ring(true, false, 0.3));
    EXPECT_FALSE(StatusPulse::ring(false, true, 0.3));
    const auto start = StatusPulse::ring(true, true, 0);
    ASSERT_TRUE(start);
    EXPECT_DOUBLE_EQ(start->scale, 1);
    EXPECT_DOUBLE_EQ(start->opacity, 0.8);
    EXPECT_GT(StatusPulse::ring(true, true, 1.5)->scale, 2.4);
    EXPECT_NEAR(StatusPulse::ring(true, true, 1.6)->scale, 1, 1e-9) << "again from the dot";
}
