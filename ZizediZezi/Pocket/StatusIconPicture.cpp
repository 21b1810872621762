#include "ZizediZezi/Pocket/StatusIconPicture.h"

#include "PlatformQt/X11/X11TrayColours.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veviva::statusicon {

namespace {

// The folders other programs added, bounded: each one is searched for every icon name.
constexpr int addedFolderLimit = 32;

bool themeInstalled(const QString& name) {
    for (const QString& folder : QIcon::themeSearchPaths())
        if (QFileInfo::exists(folder + u'/' + name + QStringLiteral("/index.theme"))) return true;
    return false;
}

// Icons of a program's own folder are found both as a theme folder and as plain files in it.
void addProgramFolder(const QString& folder) {
    static int added = 0;
    if (folder.isEmpty() || added >= addedFolderLimit || !QFileInfo(folder).isDir()) return;
    const QString clean = QDir::cleanPath(folder);
    QStringList themes = QIcon::themeSearchPaths();
    if (themes.contains(clean)) return;
    ++added;
    themes.append(clean);
    QIcon::setThemeSearchPaths(themes);
    QStringList plain = QIcon::fallbackSearchPaths();
    plain.append(clean);
    QIcon::setFallbackSearchPaths(plain);
}

// A picture no taller than `height` points, at the pixel ratio.
QImage fitted(const QImage& image, int height, double ratio) {
    if (image.isNull() || image.height() <= 0) return {};
    const double shown = std::min<double>(height, image.height());
    const double width = image.width() * shown / image.height();
    QImage scaled = image;
    if (image.height() != static_cast<int>(shown * ratio))
        scaled = image.scaled(QSize(static_cast<int>(std::lround(width * ratio)), static_cast<int>(std::lround(shown * ratio))),
                              Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

// A symbolic icon is a shape: drawn in the ink of the bar it stands on.
QImage tinted(const QImage& image, const QColor& ink) {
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
    done = true;
    QString wanted;
    if (const auto named = x11::xsettingsText("Net/IconThemeName")) wanted = QString::fromStdString(*named).left(256);
    const QString current = QIcon::themeName();
    if (wanted.isEmpty() && !current.isEmpty() && current != QLatin1String("hicolor")) return;
    if (wanted.isEmpty()) wanted = QStringLiteral("Adwaita");
    if (wanted.contains(u'/') || !themeInstalled(wanted)) return;
    QIcon::setThemeName(wanted);
}

QImage picture(const ForeignStatusNotifierItems::Item& item, int height, double ratio, const QColor& ink) {
    if (!item.iconName.isEmpty() && !item.iconName.contains(u'/')) {
        followDesktopIconTheme();
        addProgramFolder(item.iconThemePath);
        const QString symbolic = QStringLiteral("-symbolic");
        QStringList names{item.iconName};
        if (!item.iconName.endsWith(symbolic)) names.append(item.iconName + symbolic);
        for (const QString& name : names) {
            const QIcon themed = QIcon::fromTheme(name);
            if (themed.isNull()) continue;
            QImage image = themed.pixmap(QSize(height, height), ratio).toImage();
            if (image.isNull()) continue;
            if (name.endsWith(symbolic)) image = tinted(image, ink);
            return fitted(image, height, ratio);
        }
    }
    if (!item.picture.isNull()) return fitted(item.picture, height, ratio);
    return fitted(item.attentionPicture, height, ratio);
}

}  // namespace veviva::statusicon
