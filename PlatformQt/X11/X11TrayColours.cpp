/*
 * Reads colour hints from the X server over Qt's connection, asking afresh on each call. The
 * tray's foreground and the desktop settings are found alike: look up the window that owns a
 * manager selection, then read a property on it. The dark theme test builds on the settings,
 * passing their bytes through the parser and searching the theme name it returns. The screen
 * colour is read from the root window instead.
 */
#include "PlatformQt/X11/X11TrayColours.h"

#include "PlatformQt/X11/X11Atoms.h"
#include "PlatformQt/X11/X11Connection.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace veviva::x11 {

namespace {

xcb_screen_t* firstScreen(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data; }

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) { return internAtom(c, name, true); }

// The window owning a manager selection of the first screen ("_NET_SYSTEM_TRAY_S0").
xcb_window_t selectionOwner(xcb_connection_t* c, const std::string& prefix) {
    const xcb_atom_t selection = atom(c, prefix + "0");
    if (selection == XCB_ATOM_NONE) return XCB_NONE;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : XCB_NONE;
}

// A property's bytes, whatever its type.
std::string propertyBytes(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    // The length limit counts 4-byte units, so at most 256 KiB are read and a longer value arrives
    // cut off.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
    if (!reply) return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<QColor> trayForeground() {
    xcb_connection_t* c = qtConnection();
    if (!c) return std::nullopt;
    const xcb_window_t tray = selectionOwner(c, "_NET_SYSTEM_TRAY_S");
    if (tray == XCB_NONE) return std::nullopt;
    // The 12 requested here counts 32-bit units, room for all four colours, while the check below
    // counts bytes: the three foreground channels are enough.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, tray, atom(c, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return std::nullopt;
    // Foreground, error, warning and success, each red, green, blue from 0 to 65535.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Dividing by 257 maps 16 bits onto 8 with exact ends: 0 stays 0, 32896 gives 128, 65535 gives
    // 255. The clamp keeps larger values from passing 255.
    auto channel = [&](int i) { return static_cast<int>(std::min<std::uint32_t>(values[i], 65535) / 257); };
    return QColor(channel(0), channel(1), channel(2));
}

// Walks the settings in order, because where the next one starts follows only from the lengths and
// type of the one before. A setting of the right name that is not a string is passed over.
std::optional<std::string> xsettingsString(std::string_view data, std::string_view name) {
    // Byte order, three bytes of padding, the serial, the number of settings, then each:
    // type, padding, name length, name (padded to 4), last change serial, value.
    if (data.size() < 12) return std::nullopt;
    const bool msb = data[0] != 0;
    // Takes the most significant byte first, from whichever end holds it: bytes 01 02 give 258
    // with msb set and 513 without. A read past the end gives nothing.
    auto read = [&](std::size_t at, std::size_t size) -> std::optional<std::uint32_t> {
        if (at + size > data.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<std::uint8_t>(data[at + (msb ? i : size - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays.
    auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
    const auto count = read(8, 4);
    if (!count) return std::nullopt;
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = read(at, 1);
        const auto nameLength = read(at + 2, 2);
        if (!type || !nameLength) return std::nullopt;
        const std::size_t nameAt = at + 4;
        if (nameAt + *nameLength > data.size()) return std::nullopt;
        const std::string_view settingName = data.substr(nameAt, *nameLength);
        // The last 4 skips the change serial. For "Net/ThemeName" (13 characters) as the first
        // setting, at is 12, the name starts at 16 and the value at 36.
        std::size_t valueAt = nameAt + padded(*nameLength) + 4;
        if (*type == 0) {  // integer
            at = valueAt + 4;
        } else if (*type == 1) {  // string
            const auto length = read(valueAt, 4);
            // Checks the length without padding, so a final string whose padding is absent is
            // still accepted.
            if (!length || valueAt + 4 + *length > data.size()) return std::nullopt;
            if (settingName == name) return std::string(data.substr(valueAt + 4, *length));
            at = valueAt + 4 + padded(*length);
        } else if (*type == 2) {  // colour
            // A colour is four 16-bit channels, 8 bytes in all.
            at = valueAt + 8;
        } else {
            // The size of an unknown type is unknown too, so the next setting cannot be found.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> xsettingsText(std::string_view name) {
    xcb_connection_t* c = qtConnection();
    if (!c) return std::nullopt;
    const xcb_window_t manager = selectionOwner(c, "_XSETTINGS_S");
    if (manager == XCB_NONE) return std::nullopt;
    return xsettingsString(propertyBytes(c, manager, atom(c, "_XSETTINGS_SETTINGS")), name);
}

std::optional<bool> themeIsDark() {
    const auto theme = xsettingsText("Net/ThemeName");
    if (!theme) return std::nullopt;
    std::string lower = *theme;
    // Lowercasing lets "Dark" and "dark" both match. The unsigned char parameter matters, since
    // tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return lower.find("dark") != std::string::npos;
}

std::optional<QColor> screenColour(QPoint point) {
    xcb_connection_t* c = qtConnection();
    if (!c) return std::nullopt;
    xcb_screen_t* screen = firstScreen(c);
    // The server answers an image request outside the root with an error, so the point must lie
    // within it: on a screen 1920 wide, x runs from 0 to 1919.
    if (!screen || point.x() < 0 || point.y() < 0 || point.x() >= screen->width_in_pixels ||
        point.y() >= screen->height_in_pixels)
        return std::nullopt;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(point.x()),
                                          static_cast<std::int16_t>(point.y()), 1, 1, ~0u),
                            nullptr));
    // The usual true-colour root: 24 bits of depth in a 32-bit pixel, blue in the low byte.
    if (!image || image->depth < 24 || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    // Pixel 0x00336699 gives red 51, green 102 and blue 153; the top byte is ignored.
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    return QColor((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

}  // namespace veviva::x11
