/*
 * Draws a soft tinted disc and keeps it for reuse: glow looks in its cache first, and only a miss
 * has render draw the picture at the scale glowScale finds.
 */
#include "ZizediZezi/Home/ProgressHalo.h"

#include "ZizediZezi/Island/IslandShapes.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>

namespace veviva::ProgressHalo {

namespace {

constexpr double circle = 104, padding = 54, blurRadius = 18, opacity = 0.22;

QImage render(const QColor& color, double scale) {
    // Rounded up so a fractional ratio cuts nothing off: at 1.1, 212 points make 233.2, so 234
    // pixels.
    QImage image(QSize(static_cast<int>(std::ceil(glowSide * scale)), static_cast<int>(std::ceil(glowSide * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainterPath disc;
    disc.addEllipse(QRectF(padding, padding, circle, circle));
    // The blurred shape in black, then tinted: the colour where the shape's alpha is.
    QImage blurred = IslandShapes::shadowImage(disc, blurRadius, scale);
    {
        QPainter tint(&blurred);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor solid = color;
        // The colour's own alpha is applied once, with the opacity below; kept here too, it would
        // fade the glow twice.
        solid.setAlphaF(1);
        tint.fillRect(blurred.rect(), solid);
    }
    QPainter painter(&image);
    painter.setOpacity(opacity * color.alphaF());
    // A radius of 18 gives 38, so the blurred picture starts 54 - 38 = 16 points in from the top
    // and left.
    const double pad = std::ceil(blurRadius * 2 + 2);
    blurred.setDevicePixelRatio(scale);
    painter.drawImage(disc.boundingRect().topLeft() - QPointF(pad, pad), blurred);
    return image;
}

}  // namespace

double glowScale() {
    double scale = 0;
    for (QScreen* screen : QGuiApplication::screens()) scale = std::max(scale, screen->devicePixelRatio());
    return scale > 0 ? scale : 2;
}

QImage glow(bool complete, const QColor& color) {
    // The scale is not in the key: a sharper screen added later still gets the picture already
    // made.
    static std::map<bool, QImage> glows;
    auto found = glows.find(complete);
    if (found != glows.end()) return found->second;
    QImage made = render(color, glowScale());
    glows.emplace(complete, made);
    return made;
}

}  // namespace veviva::ProgressHalo
