/*
 * Computes the onboarding animations as functions of elapsed time or an amount, keeping no running
 * state, so a frame can be asked for in any order. The pulse and breathing phases share one eased
 * back-and-forth curve, while the two angles wrap linearly. The confetti table is built once from
 * a fixed sine formula, and a pose is then worked out from a piece, a time and a width.
 */
#include "VevivaCore/Settings/HomeMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veviva::HomeMotion {

namespace {

constexpr double pi = std::numbers::pi;

// The fraction left when the whole number is taken away, without its sign.
double fractionOf(double value) { return std::fabs(value - std::trunc(value)); }

// Finds t by bisection: bx rises with t over 0 to 1, so 40 halvings narrow the interval to about
// 1e-12. The x passed in must lie within 0 to 1.
double easeInOut(double x) {
    // The ease-in-ease-out timing curve, (0.42, 0) (0.58, 1), solved for x.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        const double bx = 3 * (1 - t) * (1 - t) * t * 0.42 + 3 * (1 - t) * t * t * 0.58 + t * t * t;
        if (bx < x) lo = t;
        else hi = t;
    }
    return 3 * (1 - t) * t * t + t * t * t;
}

// 0 → 1 → 0 over two halves, eased, repeating.
double autoreverse(double t, double half) {
    if (t <= 0) return 0;
    // With half 1.1 and t 1.65, cycle is 1.5, which folds back to 0.5 on the return half.
    const double cycle = std::fmod(t, 2 * half) / half;
    return easeInOut(cycle <= 1 ? cycle : 2 - cycle);
}

}  // namespace

double brightnessShift(bool pressed, bool hovered) {
    if (pressed) return -0.08;
    if (hovered) return 0.05;
    return 0;
}

Rgb shifted(Rgb c, double shift) {
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {clamp(c.red + shift), clamp(c.green + shift), clamp(c.blue + shift), c.alpha};
}

// Three full swings per unit of amount, ending at zero on whole amounts.
double shakeOffset(double amount) { return 6 * std::sin(6 * pi * amount); }

double pulsePhase(double t) { return autoreverse(t, pulseHalf); }
double breathPhase(double t) { return autoreverse(t, breathHalf); }
double ringAngle(double t) { return std::fmod(std::max(0.0, t), ringTurn) / ringTurn * 360; }
double arcAngle(double t) { return std::fmod(std::max(0.0, t), 1.0) * 360; }

int waitingDots(double secondsSince2001) {
    const long long n = static_cast<long long>(std::floor(secondsSince2001 / 0.4));
    // The remainder of a negative n is negative, so -1 becomes 3 instead of -1.
    return static_cast<int>(((n % 4) + 4) % 4);
}

std::string waitingText(const std::string& text, double secondsSince2001) {
    std::string out = text;
    for (int i = 0; i < waitingDots(secondsSince2001); ++i) out += "\u00B7";
    return out;
}

const std::array<ConfettiPiece, confettiCount>& confettiPieces() {
    static const std::array<ConfettiPiece, confettiCount> pieces = [] {
        std::array<ConfettiPiece, confettiCount> made{};
        for (int i = 0; i < confettiCount; ++i) {
            const double x = i * 12.9898;
            double h[5];
            for (int k = 1; k <= 4; ++k) h[k] = fractionOf(std::sin(k * x) * 43758.5453);
            made[i] = {2 * pi * h[1], 160 + 260 * h[2], -4 + 8 * h[3], 4 + 5 * h[4], i % 4};
        }
        return made;
    }();
    return pieces;
}

ConfettiPose confettiPose(const ConfettiPiece& p, double t, double width) {
    ConfettiPose pose;
    // Outside the burst the default pose has opacity 0.
    if (t >= confettiDraw || t < 0) return pose;
    pose.opacity = std::max(0.0, 1 - t / confettiDraw);
    pose.x = width / 2 + std::cos(p.angle) * p.speed * t;
    pose.y = 100 + std::sin(p.angle) * p.speed * t * 0.8 + 260 * t * t;
    pose.rotation = p.spin * t;
    return pose;
}

}  // namespace veviva::HomeMotion
