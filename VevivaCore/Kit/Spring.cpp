/*
 * Evaluates a damped spring's closed-form motion: its displacement, its velocity and the time it
 * needs to settle. Each method takes omega and zeta from terms() and picks the formula for
 * under-damped, critical or over-damped motion. They share the ten-second limit, so a settling
 * time never lies beyond the moment at which displacement and velocity become exactly zero.
 */
#include "VevivaCore/Kit/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veviva {

namespace {

constexpr double longest = 10;  // seconds; an undamped spring still ends

struct Terms {
    bool instant = false;
    double omega = 0;  // undamped angular frequency
    double zeta = 0;
};

Terms terms(const Spring& spring) {
    // The negated comparison also catches NaN. An infinite response would give omega 0, which the
    // formulas divide by.
    if (!(spring.response > 0) || !std::isfinite(spring.response)) return {true};
    // With NaN as its second argument std::max returns 0, so a NaN fraction counts as undamped.
    return {false, 2 * std::numbers::pi / spring.response, std::max(0.0, spring.dampingFraction)};
}

}  // namespace

double Spring::displacement(double d0, double v0, double t) const {
    const Terms k = terms(*this);
    if (k.instant || t >= longest) return 0;
    if (t <= 0) return d0;
    const double w = k.omega, z = k.zeta;
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        return std::exp(-z * w * t) * (d0 * std::cos(wd * t) + (v0 + z * w * d0) / wd * std::sin(wd * t));
    }
    if (z == 1) return std::exp(-w * t) * (d0 + (v0 + w * d0) * t);
    const double root = std::sqrt(z * z - 1);
    // Both rates are negative: zeta 1.25 gives root 0.75, r1 = -0.5w and r2 = -2w.
    const double r1 = -w * (z - root), r2 = -w * (z + root);
    const double a = (v0 - r2 * d0) / (r1 - r2);
    return a * std::exp(r1 * t) + (d0 - a) * std::exp(r2 * t);
}

double Spring::velocity(double d0, double v0, double t) const {
    const Terms k = terms(*this);
    if (k.instant || t >= longest) return 0;
    if (t <= 0) return v0;
    const double w = k.omega, z = k.zeta;
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        const double b = (v0 + z * w * d0) / wd;
        const double e = std::exp(-z * w * t);
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        // This is the product rule applied to the under-damped displacement.
        return e * (-z * w * (d0 * c + b * s) + (-d0 * wd * s + b * wd * c));
    }
    if (z == 1) {
        const double b = v0 + w * d0;
        return std::exp(-w * t) * (b - w * (d0 + b * t));
    }
    const double root = std::sqrt(z * z - 1);
    const double r1 = -w * (z - root), r2 = -w * (z + root);
    const double a = (v0 - r2 * d0) / (r1 - r2);
    return a * r1 * std::exp(r1 * t) + (d0 - a) * r2 * std::exp(r2 * t);
}

double Spring::settlingTime(double d0, double v0, double epsilon) const {
    const Terms k = terms(*this);
    if (k.instant) return 0;
    const double w = k.omega, z = k.zeta;
    double amplitude;
    double decay;  // the slowest exponential rate
    if (z < 1) {
        const double wd = w * std::sqrt(1 - z * z);
        // The hypotenuse is the height of the oscillation's envelope, which bounds the motion
        // whatever its phase.
        amplitude = std::hypot(d0, (v0 + z * w * d0) / wd);
        decay = z * w;
    } else if (z == 1) {
        // e^{-wt}(|d0| + |b| t) stays below e^{-wt/2}·(|d0| + 2|b|/(e w)).
        amplitude = std::abs(d0) + 2 * std::abs(v0 + w * d0) / (std::numbers::e * w);
        decay = w / 2;
    } else {
        const double root = std::sqrt(z * z - 1);
        const double r1 = -w * (z - root), r2 = -w * (z + root);
        const double a = (v0 - r2 * d0) / (r1 - r2);
        amplitude = std::abs(a) + std::abs(d0 - a);
        decay = -r1;
    }
    if (!(amplitude > epsilon) || !(decay > 0)) return amplitude > epsilon ? longest : 0;
    // Solves amplitude * e^(-decay * t) = epsilon. The default spring from 1 at rest has amplitude
    // 1.77 and decay 9.42, so ln(1770) / 9.42 gives about 0.79 s.
    return std::min(longest, std::log(amplitude / epsilon) / decay);
}

}  // namespace veviva
