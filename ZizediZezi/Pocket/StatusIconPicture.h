#pragma once
// The picture a panel shows for another program's status icon: its icon name looked up in the
// desktop's icon theme (and in the folder of icons the program names; a theme that has only the
// symbolic form of the name gives that, drawn in the bar's ink as panels draw symbolic icons),
// else its own pixmap, else its attention pixmap. Main thread only.
#include "PlatformQt/StatusNotifier/ForeignStatusNotifierItems.h"

#include <QImage>
#include <QString>

namespace veviva::statusicon {

// The icon theme the desktop's panels draw with: the one XSETTINGS names, else Qt's own
// unless that is only the bare fallback, else GTK's default theme where it is installed.
// Sets it as Qt's icon theme once; later calls do nothing.
void followDesktopIconTheme();
// The item's picture at most `height` points high, at the pixel ratio; null when it has none.
QImage picture(const ForeignStatusNotifierItems::Item& item, int height, double ratio, const QColor& ink);

}  // namespace veviva::statusicon
