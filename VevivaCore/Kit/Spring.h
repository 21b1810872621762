#pragma once
// A damped spring in closed form, named the way the design names its springs: the period
// of the undamped oscillation (`response`, seconds) and the damping fraction (1: critical,
// below 1: it overshoots). Mass 1, stiffness (2π / response)², damping 4π·fraction / response.
namespace veviva {

struct Spring {
    double response = 0.55;
    double dampingFraction = 0.825;
    bool operator==(const Spring&) const = default;

    // Distance from the target after `t` seconds, starting `from` away with velocity `velocity`.
    double displacement(double from, double velocity, double t) const;
    double velocity(double from, double velocity, double t) const;
    // From rest at 0 towards 1.
    double value(double t) const { return 1 - displacement(1, 0, t); }
    // When the motion stays within `epsilon` (relative to 1) of the target from then on.
    double settlingTime(double from, double velocity, double epsilon = 0.001) const;
};

}  // namespace veviva
