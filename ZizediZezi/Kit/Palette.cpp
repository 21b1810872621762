/*
 * Builds the shared easing curve on first use, blends colours in float components, and makes a
 * window's inactive colours match its active ones.
 */
#include "ZizediZezi/Kit/Palette.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace veviva::kit {

namespace Palette {

const Curve& easeOut() {
    static const Curve curve = Curve::bezier({0.23, 1.0}, {0.32, 1.0}, 0.4);
    return curve;
}

}  // namespace Palette

QColor mix(const QColor& from, const QColor& to, double t) {
    // Past the ends the nearer colour is kept: t = 1.2 gives `to`.
    const float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    auto lerp = [f](float a, float b) { return a + (b - a) * f; };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
                            lerp(from.alphaF(), to.alphaF()));
}

void sameWhenInactive(QWidget* window) {
    QPalette palette = window->palette();
    // Only the Inactive group is overwritten; Active and Disabled keep their brushes.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        palette.setBrush(QPalette::Inactive, r, palette.brush(QPalette::Active, r));
    }
    window->setPalette(palette);
}

}  // namespace veviva::kit
