#pragma once
// The picture a panel shows for another program's status icon: its icon name looked up in the
// desktop's icon theme (and in the folder of icons the program names; a theme that has only the
// symbolic form of the name gives that, drawn in the bar's ink as panels draw symbolic icons),
// else its own pixmap, else its attention pixmap. The lookup reads files another program
// names, so it runs off the main thread (iconfiles::Finder); the rest is main thread only.
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"
#include "PlatformQt/StatusNotifier/IconFiles.h"

#include <QImage>
#include <QString>

#include <optional>

namespace veviva::statusicon {

// The icon theme the desktop's panels draw with: the one XSETTINGS names, else Qt's own
// unless that is only the bare fallback, else GTK's default theme where it is installed.
// Sets it as Qt's icon theme once; later calls do nothing.
void followDesktopIconTheme();
// What to look up for a name an item or a menu entry gives, `height` points high at the pixel
// ratio; nothing for a name that is no icon name.
std::optional<iconfiles::Query> query(const QString& iconName, const QString& programFolder, int height, double ratio);
// A found themed icon as shown: at most `height` points high, a symbolic one in `ink`.
QImage shown(const iconfiles::Found& found, int height, double ratio, const QColor& ink);
// The item's own pixmap (else its attention pixmap) at most `height` points high; null when none.
QImage fromPixmaps(const ForeignStatusNotifierItems::Item& item, int height, double ratio);

}  // namespace veviva::statusicon
