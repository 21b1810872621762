#pragma once
// The effects a symbol can carry: a steady pulse, a bounce (once or several times in a
// row) and iterative colour, which lights the glyph's layers one after another. All are
// driven by the animation clock and are absent while animations are off.
#include "VevivaCore/Kit/Spring.h"
#include "ZizediZezi/Kit/Animation.h"

#include <functional>

namespace veviva::kit {

class SymbolEffects : public AnimationClock::Client {
public:
    explicit SymbolEffects(std::function<void()> onFrame = {});
    ~SymbolEffects() override;

    void setOnFrame(std::function<void()> onFrame) { onFrame_ = std::move(onFrame); }

    // Repeating effects, on while set.
    void setPulsing(bool on);
    void setIterativeColour(bool on);
    bool pulsing() const { return pulsing_; }
    bool iterativeColour() const { return iterative_; }
    // Plays `times` bounces from now.
    void bounce(int times = 1);
    // Whether the glyph is on screen: a hidden glyph takes no frames (its effects keep their
    // phase and show where they are when it comes back).
    void setShown(bool shown);
    bool ticking() const { return active() || pulse_.ticking(); }

    // The current frame.
    double scale() const;    // of the glyph about its centre
    double opacity() const;  // of the whole glyph
    double layerOpacity(int index, int count) const;
    bool bouncing() const;

    // The effects' shapes over time (seconds), exposed for tests.
    static double pulseOpacity(double t);
    static double bounceScale(double t, int times);
    static double bounceDuration(int times);
    static double iterativeLayerOpacity(double t, int index, int count);

    static constexpr double pulsePeriod = 1.2;
    static constexpr double bounceInterval = 0.42;
    static constexpr double iterativeStep = 0.22;
    static constexpr double dimmedLayer = 0.3;
    // The pulse and iterative colour change slowly: this many frames a second draw them
    // smoothly (a bounce moves and takes every frame).
    static constexpr double repeatingFrames = 20;
    // The pulse is drawn in opacity steps no larger than the largest change between two of
    // its frames at that rate (0.6 in 8 steps): a frame comes only when the step changes, so
    // the slow ends of its swing take fewer frames than its fast middle.
    static constexpr double pulseStep = 0.075;
    // The pulse's opacity as drawn at `t`, and when (after `t`) it next shows another step.
    static double pulseLevel(double t);
    static double pulseNextChange(double t);
    // The pulse's step at `t` (0 at its brightest) and the opacity a step draws.
    static int pulseStepAt(double t);
    static double pulseStepLevel(int step);
    // Every pulse keeps the phase of the first that began while none pulsed: their steps fall
    // on the same frames, so several pulsing glyphs wake the program and are drawn once a step.
    static int pulsingCount();

protected:
    void step(double now) override;
    void finish() override;

private:
    void update();
    void frame();
    // Only a pulse runs: it wakes the clock only when its step changes.
    bool pulseAlone() const;

    std::function<void()> onFrame_;
    bool pulsing_ = false;
    bool iterative_ = false;
    int bounces_ = 0;
    double pulseStart_ = 0;
    double iterativeStart_ = 0;
    double bounceStart_ = 0;
    bool shown_ = true;
    // The pulse on its own; with other effects their frames draw it.
    StepBeat pulse_;
    bool updating_ = false;  // update() draws its one frame itself
    Subscription switch_;
};

}  // namespace veviva::kit
