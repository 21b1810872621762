#include "ZizediZezi/Kit/SymbolEffects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veviva::kit {

namespace {

// One bounce: a kick that lifts the glyph by about a fifth and lets a spring settle it.
constexpr Spring bounceSpring{0.35, 0.45};
constexpr double bounceKick = 6.3;

// The pulses now running and the clock time their common phase began.
int pulses = 0;
double pulsesStart = 0;

}  // namespace

SymbolEffects::SymbolEffects(std::function<void()> onFrame)
    : onFrame_(std::move(onFrame)),
      pulse_(
          pulseStepAt,
          [this](int) {
              if (!updating_ && !animationsOff()) frame();
          },
          0, 0) {
    pulse_.setNextChange(pulseNextChange);
    // Repeating effects resume when animations are switched back on.
    switch_ = AnimationClock::shared().disabledValue().changes([this](const bool&) { update(); });
}

SymbolEffects::~SymbolEffects() {
    if (pulsing_) --pulses;
}

int SymbolEffects::pulsingCount() { return pulses; }

void SymbolEffects::setPulsing(bool on) {
    if (on == pulsing_) return;
    pulsing_ = on;
    if (on) {
        // The first pulse starts bright; later ones join it where it is.
        if (pulses++ == 0) pulsesStart = now();
        pulseStart_ = pulsesStart;
    } else {
        --pulses;
    }
    update();
}

void SymbolEffects::setIterativeColour(bool on) {
    if (on == iterative_) return;
    iterative_ = on;
    iterativeStart_ = now();
    update();
}

void SymbolEffects::bounce(int times) {
    if (times < 1 || animationsOff()) return;
    bounces_ = times;
    bounceStart_ = now();
    update();
}

void SymbolEffects::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    update();
}

bool SymbolEffects::bouncing() const { return bounces_ > 0 && now() - bounceStart_ < bounceDuration(bounces_); }

double SymbolEffects::pulseOpacity(double t) {
    return 1 - 0.6 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / pulsePeriod));
}

int SymbolEffects::pulseStepAt(double t) { return static_cast<int>(std::lround((1 - pulseOpacity(t)) / pulseStep)); }

double SymbolEffects::pulseStepLevel(int step) { return 1 - pulseStep * step; }

double SymbolEffects::pulseLevel(double t) { return pulseStepLevel(pulseStepAt(t)); }

// The opacity is 0.7 + 0.3 cos(phase): it falls over the first half of each period and rises
// over the second. A step is left where the opacity crosses halfway to the next step.
double SymbolEffects::pulseNextChange(double t) {
    constexpr double twoPi = 2 * std::numbers::pi;
    const double period = std::floor(t / pulsePeriod);
    const double phase = (t / pulsePeriod - period) * twoPi;
    const double step = std::round((1 - pulseOpacity(t)) / pulseStep);
    const double lower = 1 - (step + 0.5) * pulseStep, upper = 1 - (step - 0.5) * pulseStep;
    auto phaseOf = [](double opacity) { return std::acos(std::clamp((opacity - 0.7) / 0.3, -1.0, 1.0)); };
    double next;
    if (phase < std::numbers::pi)
        next = lower > 0.4 ? phaseOf(lower) : twoPi - phaseOf(upper);         // past the dimmest: on the way up
    else next = upper < 1 ? twoPi - phaseOf(upper) : twoPi + phaseOf(lower);  // past the brightest: down again
    return (period + next / twoPi) * pulsePeriod;
}

double SymbolEffects::bounceDuration(int times) {
    return bounceInterval * (times - 1) + bounceSpring.settlingTime(0, bounceKick);
}

double SymbolEffects::bounceScale(double t, int times) {
    if (t < 0 || times < 1 || t >= bounceDuration(times)) return 1;
    const int index = std::min(times - 1, static_cast<int>(t / bounceInterval));
    return 1 + bounceSpring.displacement(0, bounceKick, t - index * bounceInterval);
}

double SymbolEffects::iterativeLayerOpacity(double t, int index, int count) {
    if (count <= 1) {
        // A glyph of one layer dims and brightens as a whole.
        const double period = 4 * iterativeStep;
        return 1 - (1 - dimmedLayer) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / period));
    }
    const double cycle = count + 1;
    const double phase = std::fmod(std::max(0.0, t) / iterativeStep, cycle);
    const double lit = std::max(0.0, 1 - std::abs(phase - (index + 0.5)));
    return dimmedLayer + (1 - dimmedLayer) * lit;
}

double SymbolEffects::scale() const {
    if (!bouncing() || animationsOff()) return 1;
    return bounceScale(now() - bounceStart_, bounces_);
}

double SymbolEffects::opacity() const {
    if (!pulsing_ || animationsOff()) return 1;
    // On its own the pulse shows its beat's step, which may be taken a moment before it is due.
    return pulse_.ticking() ? pulseStepLevel(pulse_.shown()) : pulseLevel(now() - pulseStart_);
}

double SymbolEffects::layerOpacity(int index, int count) const {
    if (!iterative_ || animationsOff()) return 1;
    return iterativeLayerOpacity(now() - iterativeStart_, index, count);
}

bool SymbolEffects::pulseAlone() const { return pulsing_ && !iterative_ && bounces_ == 0; }

void SymbolEffects::update() {
    if (bounces_ && !bouncing()) bounces_ = 0;
    const bool on = shown_ && !animationsOff();
    // The pulse's beat draws no frame here: this draws the one frame of the change.
    updating_ = true;
    if (!on || !pulseAlone()) pulse_.setRunning(false);
    else if (!pulse_.running()) pulse_.runFrom(pulseStart_);
    updating_ = false;
    setFrameInterval(bounces_ > 0 ? 0 : 1 / repeatingFrames);
    if (on && (iterative_ || bounces_ > 0)) activate();
    else deactivate();
    frame();
}

void SymbolEffects::step(double time) {
    // The bounce is over: back to what else runs.
    if (bounces_ && time - bounceStart_ >= bounceDuration(bounces_)) update();
    else frame();
}

void SymbolEffects::finish() {
    bounces_ = 0;
    deactivate();
    frame();
}

void SymbolEffects::frame() {
    if (onFrame_) onFrame_();
}

}  // namespace veviva::kit
