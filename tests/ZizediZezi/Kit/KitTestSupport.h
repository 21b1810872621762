#pragma once
// Renders for the view tests: widgets and glyphs drawn offscreen at a device pixel ratio,
// saved as PNG files under the build folder for people to look at, and the structural
// probes the tests check them with (no stored reference images).
#include "ZizediZezi/Kit/Animation.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kittest {

// The folder the renders go to: <build>/gallery.
inline std::filesystem::path galleryFolder() {
    const std::filesystem::path folder = std::filesystem::path(ZADADIZU_BIN_DIR).parent_path() / "gallery";
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string save(const QImage& image, const std::string& name) {
    const std::filesystem::path file = galleryFolder() / (name + ".png");
    image.save(QString::fromStdString(file.string()));
    std::printf("[gallery] %s\n", file.string().c_str());
    return file.string();
}

// Animations off for a test's duration, with the clock's own time line for steps.
struct QuietAnimations {
    QuietAnimations() {
        apptest::application();
        veviva::kit::AnimationClock::shared().useManualTime(0);
        veviva::kit::AnimationClock::shared().setDisabled(true);
    }
    ~QuietAnimations() {
        veviva::kit::AnimationClock::shared().setDisabled(true);
        veviva::kit::AnimationClock::shared().useSystemTime();
    }
};

// Animations on, moving only when the test advances the clock's manual time line; quiet again
// afterwards.
struct MovingAnimations : QuietAnimations {
    MovingAnimations() { veviva::kit::AnimationClock::shared().setDisabled(false); }
};

// The widget drawn on a transparent image (or over `background`) at a device pixel ratio.
inline QImage render(QWidget& widget, double devicePixelRatio, QColor background = Qt::transparent) {
    widget.ensurePolished();
    if (widget.layout()) widget.layout()->activate();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint());
    QImage image(widget.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The smallest rectangle holding every pixel with any opacity (physical pixels).
inline QRect alphaBounds(const QImage& image, int threshold = 0) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = argb.width(), top = argb.height(), right = -1, bottom = -1;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > threshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The share of pixels with any opacity.
inline double coverage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) sum += qAlpha(argb.pixel(x, y)) / 255.0;
    return sum / (argb.width() * argb.height());
}

// The colour (without opacity) of the most opaque pixel.
inline QColor strongestColour(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > qAlpha(best)) best = argb.pixel(x, y);
    return QColor(qRed(best), qGreen(best), qBlue(best));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel at a point in device-independent coordinates, without premultiplication.
// A widget's frame in the coordinates of one of its ancestors.
inline QRect inAncestor(QWidget* widget, QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

inline QColor pixelAt(const QImage& image, QPointF point) {
    const double dpr = image.devicePixelRatio();
    return image.convertToFormat(QImage::Format_ARGB32)
        .pixelColor(static_cast<int>(point.x() * dpr), static_cast<int>(point.y() * dpr));
}

}  // namespace kittest
