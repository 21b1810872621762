#include "ZizediZezi/Kit/Palette.h"

#include <algorithm>

namespace veviva::kit {

namespace Palette {

const Curve& easeOut() {
    static const Curve curve = Curve::bezier({0.23, 1.0}, {0.32, 1.0}, 0.4);
    return curve;
}

}  // namespace Palette

QColor mix(const QColor& from, const QColor& to, double t) {
    const float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
    auto lerp = [f](float a, float b) { return a + (b - a) * f; };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

}  // namespace veviva::kit
