/*
 * Folds finished gestures, zoom steps and wheel events into the published pan and zoom. Changes
 * that multiply the zoom pass through clampedZoom, while the pan has no limits.
 */
#include "VevivaCore/WorkMap/MapViewport.h"

#include <algorithm>
#include <cmath>

namespace veviva {

double MapViewport::clampedZoom(double value) {
    // std::clamp would hand a NaN back, and it would then stick through later multiplications.
    if (std::isnan(value)) return minZoom;
    return std::clamp(value, minZoom, maxZoom);
}

void MapViewport::step(double factor) { zoom.set(clampedZoom(zoom() * factor)); }

void MapViewport::reset() {
    pan.set({0, 0});
    zoom.set(1.0);
}

void MapViewport::endDrag(Size translation) {
    pan.set({pan().width + translation.width, pan().height + translation.height});
}

void MapViewport::endPinch(double magnification) { zoom.set(clampedZoom(zoom() * magnification)); }

void MapViewport::wheel(const MapWheel& event) {
    const bool precise = event.pixelDelta.x != 0 || event.pixelDelta.y != 0;
    const double step = precise ? 1 : 12;
    const double dx = precise ? event.pixelDelta.x : event.angleDelta.x / 120;
    const double dy = precise ? event.pixelDelta.y : event.angleDelta.y / 120;
    if (event.control) {
        // One notch up is 12 × 1 ÷ 300 + 1 = 1.04, so zoom 1 becomes 1.04.
        zoom.set(clampedZoom((step * dy / 300 + 1) * zoom()));
    } else {
        pan.set({pan().width + step * dx, pan().height + step * dy});
    }
}

}  // namespace veviva
