#include "Platform/System/GraphicalSession.h"

namespace veviva {

namespace {

bool named(const char* value) { return value && *value; }

// A platform that needs an X or Wayland display: xcb, wayland and its variants (wayland-egl …).
bool needsDisplay(std::string_view platform) {
    platform = platform.substr(0, platform.find(':'));  // "xcb:option=…"
    return platform == "xcb" || platform.starts_with("wayland");
}

}  // namespace

bool graphicalsession::missing(const char* display, const char* waylandDisplay, const char* qpaPlatform) {
    if (named(display) || named(waylandDisplay)) return false;
    // Qt tries the platforms of a list in turn ("wayland;xcb").
    std::string_view platforms = named(qpaPlatform) ? qpaPlatform : "";
    while (!platforms.empty()) {
        const auto end = platforms.find(';');
        const auto platform = platforms.substr(0, end);
        if (!platform.empty() && !needsDisplay(platform)) return false;
        platforms = end == std::string_view::npos ? std::string_view{} : platforms.substr(end + 1);
    }
    return true;
}

}  // namespace veviva
