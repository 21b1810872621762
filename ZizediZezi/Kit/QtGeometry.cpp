#include "ZizediZezi/Kit/QtGeometry.h"

#include <variant>

namespace veviva::kit {

QColor toQColor(const Rgb& colour) { return QColor::fromRgbF(colour.red, colour.green, colour.blue, colour.alpha); }

QPainterPath toQPainterPath(const OutlinePath& outline) {
    QPainterPath path;
    for (const PathSegment& segment : outline.segments) {
        std::visit(
            [&](const auto& step) {
                using T = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<T, MoveTo>) {
                    path.moveTo(toQt(step.to));
                } else if constexpr (std::is_same_v<T, LineTo>) {
                    path.lineTo(toQt(step.to));
                } else if constexpr (std::is_same_v<T, QuadTo>) {
                    path.quadTo(toQt(step.control), toQt(step.to));
                } else if constexpr (std::is_same_v<T, ArcTo>) {
                    const QRectF box(step.centre.x - step.radius, step.centre.y - step.radius, 2 * step.radius,
                                     2 * step.radius);
                    // Qt counts angles counter-clockwise on screen; ours grow clockwise.
                    path.arcTo(box, -step.startDegrees, -step.sweepDegrees);
                } else {
                    path.closeSubpath();
                }
            },
            segment);
    }
    return path;
}

}  // namespace veviva::kit
