#include "ZizediZezi/Kit/KeptGround.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

// A card's ground drawn from its kept image looks as the rounded outline filled and stroked at
// once (within two levels of rounding), whole or in part, at one and two device pixels a point;
// it is made once per size and ratio however often the card is painted,
// and a tall card's (a long plan's, thousands of points) no taller than a short one's.
TEST(KeptGround, LooksAsTheOutlineDrawnAtOnceAndIsMadeOncePerSize) {
    kittest::QuietAnimations quiet;
    for (double ratio : {1.0, 2.0})
        for (const QSize size : {QSize(440, 236), QSize(300, 40), QSize(412, 3286)}) {
            KeptGround ground(14, QColor::fromRgbF(1, 1, 1, 0.06f), QColor::fromRgbF(1, 1, 1, 0.12f), 0.5);
            auto canvas = [&] {
                QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(QColor(20, 30, 40));
                return image;
            };
            QImage direct = canvas();
            {
                QPainter p(&direct);
                p.setRenderHint(QPainter::Antialiasing);
                QPainterPath shape;
                shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
                p.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.06f));
                p.strokePath(shape, QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
            }
            const int bottom = size.height();
            for (const QRect part : {QRect(QPoint(0, 0), size), QRect(20, 100, 60, 18), QRect(0, 0, 30, 30),
                                     QRect(0, bottom - 30, 30, 30), QRect(size.width() - 50, bottom / 2 - 7, 50, 61)}) {
                QImage kept = canvas();
                QPainter p(&kept);
                p.setClipRect(part);
                ground.paint(p, size);
                p.end();
                int largest = 0;
                for (int y = static_cast<int>(part.top() * ratio);
                     y < std::min(kept.height(), static_cast<int>((part.bottom() + 1) * ratio)); ++y)
                    for (int x = static_cast<int>(part.left() * ratio);
                         x < std::min(kept.width(), static_cast<int>((part.right() + 1) * ratio)); ++x)
                        for (int shift : {0, 8, 16, 24})
                            largest = std::max(largest, std::abs(int((kept.pixel(x, y) >> shift) & 0xff) -
                                                                 int((direct.pixel(x, y) >> shift) & 0xff)));
                EXPECT_LE(largest, 2) << size.width() << "x" << size.height() << " @" << ratio << " part " << part.x() << ","
                                      << part.y();
            }
            EXPECT_EQ(ground.made(), 1) << "five paints, one ground";
            EXPECT_LE(ground.madePixels().height(), 300 * ratio) << size.height() << " points tall";
        }
}
