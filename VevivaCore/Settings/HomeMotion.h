#pragma once
// The onboarding window's small motions as plain numbers: the button fill's brightness
// shift, the denial shake, the pulse and breathing phases, the waiting dots, the focus
// ring's turn and the celebration's confetti (a fixed table of 70 pieces and where each
// is at a moment of the burst). The views only paint what these say.
#include "VevivaCore/Kit/Rgb.h"

#include <array>
#include <string>

namespace veviva::HomeMotion {

// The capsule button's fill: darker while pressed, a little lighter while hovered.
double brightnessShift(bool pressed, bool hovered);
// Added to each sRGB component, kept within 0…1.
Rgb shifted(Rgb colour, double shift);

// The denial shake: sideways points at an amount that moves from n to n + 1.
double shakeOffset(double amount);
inline constexpr double shakeDuration = 0.4;

// Pulse of the focused card's button: 1.1 s to glow, 1.1 s back (ease in and out).
inline constexpr double pulseHalf = 1.1;
// 0 at rest, 1 at the top of the beat, `t` seconds after the beat started.
double pulsePhase(double t);
// Breathing of the halo's glow and icon: 2.2 s each way, from their rest pose.
inline constexpr double breathHalf = 2.2;
double breathPhase(double t);
// The focus ring's light: one turn in 3.5 s; degrees.
inline constexpr double ringTurn = 3.5;
double ringAngle(double t);
// The waiting arc: one turn a second; degrees.
double arcAngle(double t);

// "text" and 0…3 middle dots, by the seconds since 1 January 2001 UTC (one step each 0.4 s).
int waitingDots(double secondsSince2001);
std::string waitingText(const std::string& text, double secondsSince2001);
// Seconds since 2001 of a Unix time.
inline constexpr double referenceOffset = 978307200;

struct ConfettiPiece {
    double angle = 0;  // radians
    double speed = 0;  // points per second
    double spin = 0;   // radians per second
    double size = 0;   // points
    int colour = 0;    // 0…3
};
inline constexpr int confettiCount = 70;
inline constexpr double confettiDraw = 2.2;   // seconds drawn
inline constexpr double confettiPause = 2.3;  // seconds until the frames stop
const std::array<ConfettiPiece, confettiCount>& confettiPieces();

struct ConfettiPose {
    double x = 0, y = 0;  // points from the top left of the view
    double rotation = 0;  // radians
    double opacity = 0;
};
// Where a piece is `t` seconds into a burst in a view `width` wide; nothing drawn from 2.2 s on.
ConfettiPose confettiPose(const ConfettiPiece& piece, double t, double width);

}  // namespace veviva::HomeMotion
