#pragma once
// Whether the application has a desktop to show its windows on, asked before Qt is: Qt ends a
// program it cannot give a platform with an abort and a text about reinstalling.
#include <string_view>

namespace veviva {

namespace graphicalsession {

// What the program says, on one line, when there is none.
inline constexpr std::string_view missingText = "Zadadizu 需要图形桌面会话：DISPLAY 和 WAYLAND_DISPLAY 都没有设置";

// True when neither DISPLAY nor WAYLAND_DISPLAY names a display (null or empty: unset) and
// QT_QPA_PLATFORM names no platform that runs without one (offscreen, minimal, vnc, a frame
// buffer …): a platform the user chose that way is honoured, as tests and screenshots choose it.
bool missing(const char* display, const char* waylandDisplay, const char* qpaPlatform);

}  // namespace graphicalsession

}  // namespace veviva
