#include "VevivaCore/Kit/Spring.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace veviva;

TEST(Spring, ClosedFormStartsAtRestAndSettlesOnTheTarget) {
    for (const Spring spring : {Spring{0.5, 0.85}, Spring{0.35, 1.0}, Spring{0.4, 1.6}, Spring{0.3, 0.5}}) {
        SCOPED_TRACE(spring.dampingFraction);
        EXPECT_EQ(spring.value(0), 0);
        EXPECT_NEAR(spring.velocity(1, 0, 0), 0, 1e-12);
        const double settle = spring.settlingTime(1, 0);
        EXPECT_GT(settle, 0);
        EXPECT_LT(settle, 3);
        // From the settling time on the motion stays within the tolerance.
        for (double t = settle; t < settle + 2; t += 0.01) EXPECT_NEAR(spring.value(t), 1, 0.001);
        // The velocity is the derivative of the displacement.
        for (double t : {0.01, 0.1, 0.3}) {
            const double h = 1e-6;
            const double slope = (spring.displacement(1, 2, t + h) - spring.displacement(1, 2, t - h)) / (2 * h);
            EXPECT_NEAR(spring.velocity(1, 2, t), slope, 1e-4);
        }
    }
}

TEST(Spring, DampingDecidesTheOvershoot) {
    const Spring bouncy{0.5, 0.5};
    double peak = 0;
    for (double t = 0; t < 2; t += 0.001) peak = std::max(peak, bouncy.value(t));
    // Overshoot of an under-damped spring: e^(−πζ/√(1−ζ²)).
    EXPECT_NEAR(peak - 1, std::exp(-std::numbers::pi * 0.5 / std::sqrt(0.75)), 1e-3);
    // The undamped period is the response: the first peak lies half a damped period in.
    const double wd = 2 * std::numbers::pi / 0.5 * std::sqrt(0.75);
    EXPECT_NEAR(bouncy.velocity(1, 0, std::numbers::pi / wd), 0, 1e-9);

    for (const Spring spring : {Spring{0.5, 1.0}, Spring{0.5, 2.0}})
        for (double t = 0; t < 2; t += 0.001) EXPECT_LE(spring.value(t), 1 + 1e-12);

    // No response: already there.
    EXPECT_EQ((Spring{0, 0.8}).value(0.01), 1);
    EXPECT_EQ((Spring{0, 0.8}).settlingTime(1, 0), 0);
    // No damping still ends.
    EXPECT_EQ((Spring{0.5, 0}).settlingTime(1, 0), 10);
}
