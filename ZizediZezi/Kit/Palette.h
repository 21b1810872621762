#pragma once
// The one dark colour set of the program's own panels, cards and windows, and its
// shared curves. It does not follow the system appearance.
#include "ZizediZezi/Kit/Animation.h"

#include <QColor>

class QWidget;

namespace veviva::kit {

namespace Palette {
inline const QColor surface{22, 23, 25};
inline const QColor field{31, 32, 35};
inline const QColor hover{30, 31, 34};
inline const QColor line{35, 36, 38};
inline const QColor lineStrong{47, 48, 51};
inline const QColor ink{230, 232, 234};
inline const QColor ink2{156, 159, 163};
inline const QColor ink3{105, 108, 114};
inline const QColor green{60, 187, 114};
inline const QColor orange{246, 143, 60};

// The shared animation: a cubic curve through (0.23, 1) and (0.32, 1) over 0.4 s.
const Curve& easeOut();
}  // namespace Palette

// The island's and the cards' own colours.
namespace IslandPalette {
// The secondary foreground on the dark island.
inline const QColor secondary{255, 255, 255, 140};
inline const QColor cardBlue = QColor::fromRgbF(0.23f, 0.55f, 0.94f);
inline const QColor cardRose = QColor::fromRgbF(0.82f, 0.41f, 0.47f);
// White at an opacity: the island's text and strokes.
inline QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
}  // namespace IslandPalette

// Between two colours, component by component; `t` is kept within 0…1 (a spring may overshoot).
QColor mix(const QColor& from, const QColor& to, double t);

// Gives `window` (and so every widget in it) the same colours whether it has the keyboard or
// not. Qt redraws every widget of a window that gains or loses the keyboard when the two differ:
// the click that gives the island the keyboard would be drawn before it is answered.
void sameWhenInactive(QWidget* window);

}  // namespace veviva::kit
