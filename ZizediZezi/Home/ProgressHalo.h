#pragma once
// The soft glow behind the onboarding's progress halo: a tinted circle blurred on a
// transparent square, rendered once per value of `complete` for the whole process (the
// colour of the first request for each value stays), at the largest pixel ratio among the
// screens, or 2 without a screen.
#include <QColor>
#include <QImage>

namespace veviva::ProgressHalo {

inline constexpr double glowSide = 212;  // points: a 104-point circle and 54 points around it

QImage glow(bool complete, const QColor& color);
// The scale the glow is rendered at.
double glowScale();

}  // namespace veviva::ProgressHalo
