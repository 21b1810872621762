#pragma once
// What an X11 desktop tells a one-colour tray icon about the panel it stands on: the tray's
// own colour hint (_NET_SYSTEM_TRAY_COLORS), the theme named in XSETTINGS, and the colour on
// screen behind the icon. Each answers nothing off X11 or when the desktop does not say.
#include <QColor>
#include <QPoint>

#include <optional>
#include <string>
#include <string_view>

namespace veviva::x11 {

// The tray manager's foreground colour for symbolic icons.
std::optional<QColor> trayForeground();
// Whether the XSETTINGS theme (Net/ThemeName) is a dark one.
std::optional<bool> themeIsDark();
// A string setting the desktop's XSETTINGS manager holds ("Net/IconThemeName").
std::optional<std::string> xsettingsText(std::string_view name);
// The colour shown at a point of the screen.
std::optional<QColor> screenColour(QPoint point);

// A string setting of an _XSETTINGS_SETTINGS property value (either byte order).
std::optional<std::string> xsettingsString(std::string_view property, std::string_view name);

}  // namespace veviva::x11
