#pragma once
// The dark colours of the terminal views. They follow the program's shared palette; the
// views take them from here until the shared visual kit provides them.
#include <QColor>
#include <array>
#include <cstdint>

namespace veviva::TerminalPalette {

inline QColor surface() { return QColor(22, 23, 25); }
inline QColor field() { return QColor(31, 32, 35); }
inline QColor hover() { return QColor(30, 31, 34); }
inline QColor line() { return QColor(35, 36, 38); }
inline QColor ink() { return QColor(230, 232, 234); }
inline QColor ink2() { return QColor(156, 159, 163); }
inline QColor ink3() { return QColor(105, 108, 114); }
inline QColor orange() { return QColor(246, 143, 60); }

// The session colours, by the slot a session identity keeps (SessionColorSlots).
inline QColor sessionColor(std::int64_t slot) {
    static const std::array<QColor, 12> colours{QColor(90, 200, 250),  QColor(255, 159, 10), QColor(48, 209, 88),
                                                QColor(191, 90, 242),  QColor(255, 214, 10), QColor(255, 69, 58),
                                                QColor(100, 210, 255), QColor(255, 55, 95),  QColor(172, 142, 104),
                                                QColor(102, 212, 207), QColor(94, 92, 230),  QColor(142, 142, 147)};
    std::int64_t index = slot % static_cast<std::int64_t>(colours.size());
    if (index < 0) index += static_cast<std::int64_t>(colours.size());
    return colours[static_cast<std::size_t>(index)];
}

}  // namespace veviva::TerminalPalette
