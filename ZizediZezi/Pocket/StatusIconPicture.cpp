/*
 * Turns what a status icon offers into a picture of the bar's height. A name first becomes a query
 * against the current Qt icon theme, which is settled beforehand; the image found for it, or the
 * item's own pixmap, is then scaled and marked with the pixel ratio.
 */
#include "ZizediZezi/Pocket/StatusIconPicture.h"

#include "PlatformQt/X11/X11TrayColours.h"

#include <QFileInfo>
#include <QIcon>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veviva::statusicon {

namespace {

bool themeInstalled(const QString& name) {
    for (const QString& folder : QIcon::themeSearchPaths())
        if (QFileInfo::exists(folder + u'/' + name + QStringLiteral("/index.theme"))) return true;
    return false;
}

// A picture no taller than `height` points, at the pixel ratio.
QImage fitted(const QImage& image, int height, double ratio) {
    // A 64 × 64 picture at height 22 and ratio 2 becomes 44 × 44 pixels, shown as 22 × 22. A
    // 16-pixel one keeps 16 points rather than growing to 22.
    if (image.isNull() || image.height() <= 0) return {};
    const double shown = std::min<double>(height, image.height());
    const double width = image.width() * shown / image.height();
    QImage scaled = image;
    if (image.height() != static_cast<int>(shown * ratio))
        scaled =
            image.scaled(QSize(static_cast<int>(std::lround(width * ratio)), static_cast<int>(std::lround(shown * ratio))),
                         Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// A symbolic icon is a shape: drawn in the ink of the bar it stands on.
QImage tinted(const QImage& image, const QColor& ink) {
    // SourceIn keeps the picture's alpha and replaces its colour, which needs a format with an
    // alpha channel.
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), ink);
    return out;
}

}  // namespace

void followDesktopIconTheme() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a theme that isn't installed is not looked for again.
    done = true;
    QString wanted;
    if (const auto named = x11::xsettingsText("Net/IconThemeName")) wanted = QString::fromStdString(*named).left(256);
    const QString current = QIcon::themeName();
    if (wanted.isEmpty() && !current.isEmpty() && current != QLatin1String("hicolor")) return;
    if (wanted.isEmpty()) wanted = QStringLiteral("Adwaita");
    // The name becomes part of a path, so one with a slash is refused.
    if (wanted.contains(u'/') || !themeInstalled(wanted)) return;
    QIcon::setThemeName(wanted);
}

std::optional<iconfiles::Query> query(const QString& iconName, const QString& programFolder, int height, double ratio) {
    if (iconName.isEmpty() || iconName.contains(u'/')) return std::nullopt;
    // Must run before the theme name is read below.
    followDesktopIconTheme();
    iconfiles::Query query;
    query.name = iconName;
    if (programFolder.startsWith(u'/')) query.programFolder = programFolder;
    query.theme = QIcon::themeName();
    query.themeFolders = QIcon::themeSearchPaths();
    query.plainFolders = QIcon::fallbackSearchPaths();
    // Pixels, not points: height 22 at ratio 1.5 asks for 33, and the result is at least 1.
    query.side = std::max(1, static_cast<int>(std::lround(height * ratio)));
    return query;
}

QImage shown(const iconfiles::Found& found, int height, double ratio, const QColor& ink) {
    if (found.image.isNull()) return {};
    return fitted(found.symbolic ? tinted(found.image, ink) : found.image, height, ratio);
}

QImage fromPixmaps(const ForeignStatusNotifierItems::Item& item, int height, double ratio) {
    if (!item.picture.isNull()) return fitted(item.picture, height, ratio);
    return fitted(item.attentionPicture, height, ratio);
}

}  // namespace veviva::statusicon
