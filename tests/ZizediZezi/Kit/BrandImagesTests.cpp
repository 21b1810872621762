#include "Platform/Files/InstalledLayout.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// The program's icon as its windows and the menus of light and dark panels show it, from the
// build tree laid out as the install lays it out: every size a task bar draws, and at 16 and 22
// pixels the square stands out from the panel all round its edge (3:1 or more, WCAG's figure
// for what must be told apart from its surroundings).
TEST(BrandImages, TheApplicationIconStandsOutOnDarkAndLightPanels) {
    kittest::QuietAnimations quiet;
    const QIcon icon = BrandImages::applicationIcon(installedlayout::icons(ZADADIZU_BUILT_EXECUTABLE));
    ASSERT_FALSE(icon.isNull());
    QList<QSize> sizes;
    for (int side : BrandImages::windowIconSizes) sizes.push_back(QSize(side, side));
    EXPECT_EQ(icon.availableSizes(), sizes);
    EXPECT_TRUE(BrandImages::applicationIcon("/nonexistent").availableSizes().isEmpty());

    const auto relative = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto ratio = [&](const QColor& a, const QColor& b) {
        const double x = relative(a), y = relative(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    const QColor panels[] = {QColor("#000000"), QColor("#1e1e1e"), QColor("#2d2d2d"), QColor("#3c3c3c"),
                             QColor("#dcdcdc"), QColor("#f0f0f0"), QColor("#ffffff")};
    QImage gallery(2 * 26 * 7, 26, QImage::Format_RGB32);
    QPainter painter(&gallery);
    int cell = 0;
    for (int side : {16, 22}) {
        const QImage picture = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(picture.size(), QSize(side, side));
        for (const QColor& panel : panels) {
            SCOPED_TRACE(std::to_string(side) + " px on " + panel.name().toStdString());
            QImage laid(side, side, QImage::Format_RGB32);
            laid.fill(panel);
            QPainter(&laid).drawImage(0, 0, picture);
            painter.fillRect(cell * 26, 0, 26, 26, panel);
            painter.drawImage((cell++) * 26 + (26 - side) / 2, (26 - side) / 2, laid);
            // Along the middle half of each side, the strongest of the first three pixels in
            // from the edge: the corners are round and may melt into the panel.
            int seen = 0, standing = 0;
            double weakest = 99;
            for (int along = side / 4; along < side - side / 4; ++along)
                for (int edge = 0; edge < 4; ++edge) {
                    double best = 1;
                    for (int in = 0; in < 3; ++in) {
                        const QPoint at = edge == 0   ? QPoint(along, in)
                                          : edge == 1 ? QPoint(along, side - 1 - in)
                                          : edge == 2 ? QPoint(in, along)
                                                      : QPoint(side - 1 - in, along);
                        best = std::max(best, ratio(QColor::fromRgb(laid.pixel(at)), panel));
                    }
                    ++seen;
                    standing += best >= 3 ? 1 : 0;
                    weakest = std::min(weakest, best);
                }
            std::printf("%d px on %s: weakest edge %.1f:1, %d of %d edge points at 3:1 or more\n", side,
                        panel.name().toStdString().c_str(), weakest, standing, seen);
            EXPECT_EQ(standing, seen) << "weakest " << weakest << ":1";
        }
    }
    painter.end();
    kittest::save(gallery, "application-icon-on-panels");
}

// The application's tile is drawn once per size and weight and kept: each size and weight still
// answers with its own picture, whichever was asked for first.
TEST(BrandImages, KeptApplicationTilesAnswerTheirOwnSizeAndWeight) {
    kittest::QuietAnimations quiet;
    for (const int pixels : {16, 24, 48}) {
        const QImage bolder = BrandImages::applicationTile(pixels, true);
        const QImage plain = BrandImages::applicationTile(pixels, false);
        EXPECT_EQ(bolder.size(), QSize(pixels, pixels));
        EXPECT_EQ(plain.size(), QSize(pixels, pixels));
        EXPECT_NE(bolder, plain) << pixels << " px: a picture that may be drawn smaller has bolder strokes";
        EXPECT_EQ(BrandImages::applicationTile(pixels, true), bolder) << pixels;
        EXPECT_EQ(BrandImages::applicationTile(pixels, false), plain) << pixels;
    }
}
