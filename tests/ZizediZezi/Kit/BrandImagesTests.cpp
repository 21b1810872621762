#include "ZizediZezi/Kit/BrandImages.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

TEST(BrandImages, TemplatesTakeTheInkOfTheirBar) {
    kittest::QuietAnimations quiet;
    for (double dpr : {1.0, 2.0}) {
        const QImage menu = BrandImages::render(BrandIcon::menuBarImage(), Qt::white, dpr);
        const QImage pocket = BrandImages::render(BrandIcon::pocketImage(), Qt::white, dpr);
        EXPECT_EQ(menu.size(), QSize(18, 18) * dpr);
        EXPECT_EQ(pocket.size(), QSize(14, 18) * dpr);
        // The strokes stay inside with their round caps: 3.4 − 0.95 and 14.9 + 0.95.
        const QRect bounds = kittest::alphaBounds(menu, 16);
        EXPECT_GE(bounds.left(), static_cast<int>(2.0 * dpr));
        EXPECT_LE(bounds.bottom(), static_cast<int>(16.0 * dpr));
        // The crossbar at y 10.6 spans the middle; the chevron's point is at (7, 12).
        EXPECT_GT(kittest::pixelAt(menu, {9.0, 10.6}).alpha(), 200);
        EXPECT_GT(kittest::pixelAt(pocket, {7.0, 11.6}).alpha(), 150);
        EXPECT_EQ(kittest::pixelAt(pocket, {7.0, 4}).alpha(), 0);
        // For people: both images on a dark bar in light ink and on a light bar in dark ink.
        QImage bars(QSize(80, 44) * dpr, QImage::Format_ARGB32_Premultiplied);
        bars.setDevicePixelRatio(dpr);
        QPainter painter(&bars);
        painter.fillRect(QRectF(0, 0, 80, 22), QColor(30, 30, 32));
        painter.fillRect(QRectF(0, 22, 80, 22), QColor(236, 236, 238));
        for (int row = 0; row < 2; ++row) {
            const QColor ink = row == 0 ? QColor(240, 240, 240) : QColor(20, 20, 20);
            painter.drawImage(QPointF(10, 2 + 22 * row), BrandImages::render(BrandIcon::menuBarImage(), ink, dpr));
            painter.drawImage(QPointF(40, 2 + 22 * row), BrandImages::render(BrandIcon::pocketImage(), ink, dpr));
        }
        painter.end();
        kittest::save(bars, dpr == 1 ? "tray-images@1x" : "tray-images@2x");
    }
    QPalette dark;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QPalette light;
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    EXPECT_GT(BrandImages::templateInk(dark).lightness(), 200);
    EXPECT_LT(BrandImages::templateInk(light).lightness(), 50);

    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark);
    const QImage onDark = BrandImages::menuBarIcon().pixmap(36, 36).toImage();
    QApplication::setPalette(light);
    const QImage onLight = BrandImages::menuBarIcon().pixmap(36, 36).toImage();
    QApplication::setPalette(saved);
    EXPECT_GT(kittest::strongestColour(onDark).lightness(), 200);
    EXPECT_LT(kittest::strongestColour(onLight).lightness(), 50);
}
