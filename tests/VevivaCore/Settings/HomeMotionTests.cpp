// The onboarding's motions as numbers: the confetti table against one computed by Python, a
// burst's path, the shake, the waiting dots, the button's brightness and the beats.
#include "VevivaCore/Settings/HomeMotion.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace veviva;
using namespace veviva::HomeMotion;

TEST(HomeMotion, ConfettiTableMatchesAnIndependentComputation) {
    std::istringstream csv(testsupport::readText(std::filesystem::path(ZADADIZU_FIXTURES) / "home" / "confetti.csv"));
    std::string line;
    std::getline(csv, line);  // header
    int rows = 0;
    while (std::getline(csv, line)) {
        std::istringstream row(line);
        std::string field;
        std::vector<double> v;
        while (std::getline(row, field, ',')) v.push_back(std::stod(field));
        ASSERT_EQ(v.size(), 6u);
        const ConfettiPiece& p = confettiPieces().at(static_cast<std::size_t>(v[0]));
        EXPECT_NEAR(p.angle, v[1], 1e-9) << line;
        EXPECT_NEAR(p.speed, v[2], 1e-9) << line;
        EXPECT_NEAR(p.spin, v[3], 1e-9) << line;
        EXPECT_NEAR(p.size, v[4], 1e-9) << line;
        EXPECT_EQ(p.colour, static_cast<int>(v[5])) << line;
        ++rows;
    }
    EXPECT_EQ(rows, confettiCount);
    const ConfettiPiece& first = confettiPieces()[0];
    EXPECT_EQ(first.angle, 0);
    EXPECT_EQ(first.speed, 160);
    EXPECT_EQ(first.spin, -4);
    EXPECT_EQ(first.size, 4);
}

TEST(HomeMotion, ConfettiFliesFromBelowTheTopCentreFadesAndStops) {
    const ConfettiPiece& p = confettiPieces()[0];  // angle 0: straight to the right
    auto start = confettiPose(p, 0, 600);
    EXPECT_EQ(start.x, 300);
    EXPECT_EQ(start.y, 100);
    EXPECT_EQ(start.opacity, 1);
    auto later = confettiPose(p, 1.1, 600);
    EXPECT_NEAR(later.x, 300 + 160 * 1.1, 1e-9);
    EXPECT_NEAR(later.y, 100 + 260 * 1.21, 1e-9);
    EXPECT_NEAR(later.opacity, 0.5, 1e-12);
    EXPECT_NEAR(later.rotation, -4.4, 1e-12);
    EXPECT_EQ(confettiPose(p, 2.2, 600).opacity, 0);
    EXPECT_LT(confettiDraw, confettiPause);
}

TEST(HomeMotion, ShakeDotsBrightnessAndBeats) {
    // Whole amounts rest; three swings of 6 points in between.
    for (double a : {0.0, 1.0, 2.0}) EXPECT_NEAR(shakeOffset(a), 0, 1e-9);
    EXPECT_NEAR(shakeOffset(1.0 / 12), 6, 1e-9);
    EXPECT_NEAR(shakeOffset(0.25), -6, 1e-9);
    // One update in four shows the bare text.
    EXPECT_EQ(waitingText("等", 0.0), "等");
    EXPECT_EQ(waitingText("等", 0.41), "等·");
    EXPECT_EQ(waitingText("等", 1.21), "等···");
    EXPECT_EQ(waitingText("等", 1.61), "等");
    // Pressed wins over hover; shifts add to every component and stay in range.
    EXPECT_EQ(brightnessShift(true, true), -0.08);
    EXPECT_EQ(brightnessShift(false, true), 0.05);
    EXPECT_EQ(brightnessShift(false, false), 0);
    EXPECT_EQ(shifted(Rgb{0.5, 0.02, 0.98, 1}, 0.05), (Rgb{0.55, 0.07, 1, 1}));
    EXPECT_EQ(shifted(Rgb{0.05, 0.5, 1, 0.5}, -0.08).red, 0);
    // Beats: rest at 0, top after one half, rest after two.
    EXPECT_EQ(pulsePhase(0), 0);
    EXPECT_NEAR(pulsePhase(1.1), 1, 1e-6);
    EXPECT_NEAR(pulsePhase(2.2), 0, 1e-6);
    EXPECT_NEAR(breathPhase(2.2), 1, 1e-6);
    EXPECT_NEAR(ringAngle(1.75), 180, 1e-9);
    EXPECT_NEAR(arcAngle(2.25), 90, 1e-9);
}
