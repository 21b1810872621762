/*
 * Draws stroked outlines into images and icons. The template path goes through draw(), which fits
 * the strokes to a target and paints them in one ink, optionally over a wider edge; render() and
 * renderOutlined() call it on a fresh transparent canvas, and TemplateEngine calls it whenever an
 * icon is painted. The application tile is drawn separately on a 256-unit square and kept by size
 * and flag. applicationIcon() draws nothing: it loads PNG files and falls back to the desktop
 * theme.
 */
#include "ZizediZezi/Kit/BrandImages.h"

#include "Platform/BoundedKeep.h"
#include "Platform/Files/InstalledLayout.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace veviva {

namespace BrandImages {

namespace {

// `outline`: an edge of `outlineWidth` device pixels drawn under the strokes.
void draw(QPainter& painter, const QRectF& target, const BrandIcon::TemplateImage& image, const QColor& ink,
          const QColor& outline = QColor(), double outlineWidth = 0) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing's proportions, centred in the target.
    const double scale = std::min(target.width() / image.size.width, target.height() / image.size.height);
    painter.translate(target.center().x() - image.size.width * scale / 2,
                      target.center().y() - image.size.height * scale / 2);
    painter.scale(scale, scale);
    painter.setBrush(Qt::NoBrush);
    if (outline.isValid() && outlineWidth > 0) {
        // One device pixel in the drawing's own units, since the painter is already scaled. The
        // pen is centred on the stroke, so the width grows on both sides: at scale 1, ratio 2 and
        // an outlineWidth of 3, pixel is 0.5 and the pen gains 3 units, 1.5 on each side.
        const double pixel = 1 / (scale * painter.device()->devicePixelRatioF());
        painter.setPen(
            QPen(outline, image.lineWidth + 2 * outlineWidth * pixel, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Every edge goes down before any ink; otherwise the edge of a later stroke would cover
        // the ink of an earlier one where they meet.
        for (const OutlinePath& stroke : image.strokes) painter.drawPath(kit::toQPainterPath(stroke));
    }
    painter.setPen(QPen(ink, image.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const OutlinePath& stroke : image.strokes) painter.drawPath(kit::toQPainterPath(stroke));
    painter.restore();
}

QImage canvas(const BrandIcon::TemplateImage& image, double devicePixelRatio) {
    // Rounded up so that a fractional size loses no pixels: 18 units at ratio 1.25 are 22.5 and
    // give 23.
    QImage out(static_cast<int>(std::ceil(image.size.width * devicePixelRatio)),
               static_cast<int>(std::ceil(image.size.height * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    return out;
}

class TemplateEngine final : public QIconEngine {
public:
    explicit TemplateEngine(BrandIcon::TemplateImage image) : image_(std::move(image)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Read at each paint rather than stored, so an existing icon follows a change of the
        // palette.
        const QPalette palette = QGuiApplication::palette();
        QColor ink = mode == QIcon::Selected ? palette.color(QPalette::HighlightedText) : templateInk(palette);
        if (mode == QIcon::Disabled) ink.setAlphaF(0.4f);
        draw(*painter, rect, image_, ink);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }

    QIconEngine* clone() const override { return new TemplateEngine(image_); }
    QString key() const override { return QStringLiteral("veviva-template"); }

private:
    BrandIcon::TemplateImage image_;
};

}  // namespace

QImage render(const BrandIcon::TemplateImage& image, const QColor& ink, double devicePixelRatio) {
    QImage out = canvas(image, devicePixelRatio);
    QPainter painter(&out);
    draw(painter, QRectF(0, 0, image.size.width, image.size.height), image, ink);
    return out;
}

QImage renderOutlined(const BrandIcon::TemplateImage& image, const QColor& ink, const QColor& outline,
                      double devicePixelRatio, double outlinePixels) {
    QImage out = canvas(image, devicePixelRatio);
    QPainter painter(&out);
    draw(painter, QRectF(0, 0, image.size.width, image.size.height), image, ink, outline, outlinePixels);
    return out;
}

QColor outlineFor(const QColor& ink) {
    // Weights the channels by how bright they look; an ink of 242, 242, 242 gives about 0.95 and
    // gets the dark edge.
    const double luminance = 0.2126 * ink.redF() + 0.7152 * ink.greenF() + 0.0722 * ink.blueF();
    return luminance < 0.5 ? QColor(245, 245, 245, 235) : QColor(16, 16, 16, 235);
}

// The floor of 1.5 points holds up to a side of about 16.7: a side of 16 gives 1.5, a side of 22
// gives 1.98, or 3.96 pixels at ratio 2.
double anyPanelOutlinePixels(double side, double devicePixelRatio) { return std::max(1.5, side * 0.09) * devicePixelRatio; }

QImage renderForAnyPanel(const BrandIcon::TemplateImage& image, double side, double devicePixelRatio) {
    return renderOutlined(image, anyPanelInk, anyPanelOutline, devicePixelRatio,
                          anyPanelOutlinePixels(side, devicePixelRatio));
}

QColor templateInk(const QPalette& bar) { return bar.color(QPalette::WindowText); }

// QIcon takes ownership of the engine.
QIcon templateIcon(const BrandIcon::TemplateImage& image) { return QIcon(new TemplateEngine(image)); }

QIcon menuBarIcon() { return templateIcon(BrandIcon::menuBarImage()); }

namespace {

QImage drawApplicationTile(int pixels, bool scaledDown);

}  // namespace

// Kept per size: the tray draws its icon again at every change of the waiting count, ten
// pictures each, on the main thread just as a request's card is due.
QImage applicationTile(int pixels, bool scaledDown) {
    static BoundedKeep<std::pair<int, bool>, QImage, Guard::locked> kept(32);
    // The flag is part of the key because it changes the stroke width at the same size.
    return kept.get(std::make_pair(pixels, scaledDown), [&] { return drawApplicationTile(pixels, scaledDown); });
}

namespace {

QImage drawApplicationTile(int pixels, bool scaledDown) {
    // The icon theme's design (tools/make-icons.cpp) on a 256-unit square.
    constexpr double side = 256, corner = 56, glyphBox = 168, rimWidth = 6;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Must come before the divisions by pixels below; the caller gets a null image.
    if (pixels <= 0) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / side, pixels / side);
    const auto colour = [](const Rgb& c) { return QColor::fromRgbF(c.red, c.green, c.blue); };
    QLinearGradient surface(0, 8, 0, 248);
    surface.setColorAt(0, QColor(0x26, 0x2b, 0x33));
    surface.setColorAt(1, QColor(0x0e, 0x10, 0x13));
    // Small pictures fill their pixels to the edge, and the edge stays a whole pixel wide.
    const double margin = pixels <= 24 ? 0 : 8;
    // side / pixels is one device pixel in units. At 16 pixels the rim is 16 units, one pixel; at
    // 64 pixels it is 6 units, one and a half.
    const double rim = std::max(side / pixels, rimWidth);
    const QRectF tile(margin, margin, side - 2 * margin, side - 2 * margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(surface);
    painter.drawRoundedRect(tile, corner, corner);
    QLinearGradient edge(64, 0, 192, 256);
    edge.setColorAt(0, colour(BrandIcon::mint()));
    edge.setColorAt(1, colour(BrandIcon::cyan()));
    painter.setPen(QPen(QBrush(edge), rim));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the path is inset by half the rim and its radius cut by as
    // much; the rim's outer edge then coincides with the tile's.
    painter.drawRoundedRect(tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2), corner - rim / 2, corner - rim / 2);
    const BrandIcon::TemplateImage glyph = BrandIcon::menuBarImage();
    const double scale = glyphBox / glyph.size.height;
    QLinearGradient ink(64, 48, 192, 208);
    ink.setColorAt(0, colour(BrandIcon::mint()));
    ink.setColorAt(1, colour(BrandIcon::cyan()));
    // A little bolder than the template, and bolder still where the picture is small or may be
    // drawn smaller.
    const double bolder = scaledDown ? 1.5 : pixels <= 24 ? 1.25 : 1;
    const double lineWidth = glyph.lineWidth * scale * 1.15 * bolder;
    QTransform place;
    place.translate((side - glyph.size.width * scale) / 2, (side - glyphBox) / 2);
    place.scale(scale, scale);
    painter.setPen(QPen(QBrush(ink), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The path is mapped instead of scaling the painter, because the pen width already contains
    // scale and the ink gradient is laid out in 256 units.
    for (const OutlinePath& stroke : glyph.strokes) painter.drawPath(place.map(kit::toQPainterPath(stroke)));
    painter.end();
    return image;
}

}  // namespace

QIcon applicationIcon(const std::filesystem::path& hicolor) {
    QIcon icon;
    for (int side : windowIconSizes) {
        const auto file = hicolor / (std::to_string(side) + "x" + std::to_string(side)) / "apps" /
                          (std::string(installedlayout::desktopIdentifier) + ".png");
        const QImage image(QString::fromStdString(file.string()));
        // A missing or unreadable file loads as a null image of size 0 × 0, so this one test skips
        // it together with pictures of the wrong size.
        if (image.size() == QSize(side, side)) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(installedlayout::desktopIdentifier)) : icon;
}
QIcon pocketIcon() { return templateIcon(BrandIcon::pocketImage()); }

}  // namespace BrandImages

}  // namespace veviva
