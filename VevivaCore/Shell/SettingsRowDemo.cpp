/*
 * Computes the looping pointer picture from the time alone, without stored state: phase() reduces
 * a moment to a loop position, which frame() turns into one picture.
 */
#include "VevivaCore/Shell/SettingsRowDemo.h"

#include <algorithm>
#include <cmath>

namespace veviva::SettingsRowDemo {

double referenceSeconds(double unixSeconds) { return unixSeconds - 978307200.0; }

double phase(double referenceSeconds, bool animated) {
    if (!animated) return 1;
    double t = std::fmod(referenceSeconds, loopSeconds);
    // fmod keeps the sign of its input: -0.8 becomes 2.4, phase 0.75.
    if (t < 0) t += loopSeconds;
    return t / loopSeconds;
}

double height(PermissionKind kind) { return kind == PermissionKind::automation ? 78 : 46; }

Frame frame(double phase, bool animated, PermissionKind kind, double width) {
    Frame f;
    f.switchOn = animated && phase > 0.5 && phase < 0.92;
    double p = std::min(phase / 0.45, 1.0);
    // Fast start, soft stop: phase 0.225 gives p 0.5 and travel 0.875.
    f.travel = 1 - std::pow(1 - p, 3);
    f.pointerX = 30 + (width - 34 - 30) * f.travel;
    const double y0 = kind == PermissionKind::automation ? 80 : 45;
    f.pointerY = y0 - 22 * f.travel;
    f.pointerScale = phase > 0.46 && phase < 0.54 ? 0.82 : 1;
    f.pointerOpacity = phase <= 0.92 ? 1 : std::max(0.0, 1 - (phase - 0.92) / 0.08);
    return f;
}

}  // namespace veviva::SettingsRowDemo
