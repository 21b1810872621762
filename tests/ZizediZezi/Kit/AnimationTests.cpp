#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/Kit/Delay.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SymbolEffects.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QWidget>

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::kit;

namespace {

using kittest::MovingAnimations;

// A client that counts its frames.
struct Counting : AnimationClock::Client {
    int frames = 0;
    using Client::activate;
    using Client::deactivate;
    using Client::setFrameInterval;
    void step(double) override { ++frames; }
    void finish() override { deactivate(); }
};

}  // namespace

TEST(AnimationClock, SlowClientsTakeFewerFramesAndTheClockWakesForTheFastest) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    EXPECT_EQ(clock.wakeInterval(), 0);
    Counting slow;
    slow.setFrameInterval(0.05);
    slow.activate();
    EXPECT_DOUBLE_EQ(clock.wakeInterval(), 0.05) << "only a slow client: the clock wakes at its pace";
    clock.advance(1);
    EXPECT_NEAR(slow.frames, 20, 1);

    // A motion that wants every frame sets the pace; the slow client keeps its own.
    slow.frames = 0;
    Counting fast;
    fast.activate();
    EXPECT_DOUBLE_EQ(clock.wakeInterval(), 1.0 / 60);
    clock.advance(1);
    EXPECT_NEAR(fast.frames, 60, 1);
    EXPECT_NEAR(slow.frames, 20, 1);
    fast.deactivate();
    EXPECT_DOUBLE_EQ(clock.wakeInterval(), 0.05) << "the fast one ended: back to the slow pace";

    // The switch still ends them all.
    clock.setDisabled(true);
    EXPECT_EQ(clock.activeCount(), 0u);
    EXPECT_EQ(clock.wakeInterval(), 0);
}

// The clock sleeps until its first client is due: slow clients of different paces each get
// their frame on time, and none wakes it for another.
TEST(AnimationClock, TheClockWakesWhenItsFirstClientIsDue) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    EXPECT_FALSE(clock.nextWake());
    Counting often, seldom;
    often.setFrameInterval(0.3);
    seldom.setFrameInterval(0.5);
    often.activate();
    seldom.activate();
    const double start = clock.now();
    ASSERT_TRUE(clock.nextWake());
    EXPECT_NEAR(*clock.nextWake(), start + 0.016, 1e-9) << "new clients take the next frame";
    clock.advance(0.016, 0.016);
    const double first = clock.now();
    EXPECT_EQ(often.frames + seldom.frames, 2);
    struct Wake {
        double after;       // seconds since both first stepped
        int often, seldom;  // frames each has taken by then
        double next;        // the next wake, seconds since both first stepped
    };
    for (const Wake& w : {Wake{0.3, 2, 1, 0.5}, Wake{0.5, 2, 2, 0.6}, Wake{0.6, 3, 2, 0.9}, Wake{0.9, 4, 2, 1.0}}) {
        SCOPED_TRACE(w.after);
        clock.advance(first + w.after - clock.now(), 1);
        EXPECT_EQ(often.frames, w.often);
        EXPECT_EQ(seldom.frames, w.seldom);
        ASSERT_TRUE(clock.nextWake());
        EXPECT_NEAR(*clock.nextWake() - first, w.next, 1e-9);
    }
    // A client that wants every frame wakes it 16 ms on.
    Counting every;
    every.activate();
    clock.advance(0.016, 0.016);
    EXPECT_NEAR(*clock.nextWake() - clock.now(), 0.016, 1e-9);
    every.deactivate();
    often.deactivate();
    seldom.deactivate();
    EXPECT_FALSE(clock.nextWake()) << "nothing runs: no wake";
}

// Slow effects started at different moments (the welcome window's ring, its button's pulse, the
// halo's breath) take their frames on the same wakes: the program wakes and paints once for them
// all, and each keeps its pace.
TEST(AnimationClock, SlowClientsStartedApartShareTheClocksWakes) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    struct Case {
        double apart;  // seconds between the two starts
        double pace;   // each one's frame interval
    };
    for (const Case& c : {Case{0.025, 0.05}, Case{0.03, 0.05}, Case{0.011, 0.05}, Case{0.06, 0.1}, Case{0.2, 0.4}}) {
        SCOPED_TRACE(std::to_string(c.apart) + " apart, frames every " + std::to_string(c.pace));
        Counting first, second;
        first.setFrameInterval(c.pace);
        second.setFrameInterval(c.pace);
        // The clock's timer: each wake at the time it asks for.
        auto run = [&](double seconds) {
            int wakes = 0;
            for (const double end = clock.now() + seconds; clock.nextWake() && *clock.nextWake() <= end; ++wakes)
                clock.advance(*clock.nextWake() - clock.now(), 1);
            return wakes;
        };
        first.activate();
        clock.advance(c.apart, 1);
        second.activate();
        run(2);  // they find each other
        first.frames = second.frames = 0;
        const int wakes = run(4);
        const int frames = static_cast<int>(std::lround(4 / c.pace));
        EXPECT_NEAR(first.frames, frames, 1);
        EXPECT_NEAR(second.frames, frames, 1);
        EXPECT_LE(wakes, frames + 1) << "each woke the clock on its own";
        first.deactivate();
        second.deactivate();
    }
}

TEST(AnimationClock, CurvesRunForTheirDurationOnTheSharedClock) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    int changes = 0, finished = 0;
    Animation a(0, [&] { ++changes; });
    a.setOnFinished([&] { ++finished; });
    a.animate(100, Curve::linear(0.5));
    EXPECT_TRUE(a.running());
    EXPECT_EQ(clock.activeCount(), 1u);
    clock.advance(0.25);
    EXPECT_NEAR(a.value(), 50, 1e-6);
    clock.advance(0.25);
    EXPECT_EQ(a.value(), 100);
    EXPECT_FALSE(a.running());
    EXPECT_EQ(clock.activeCount(), 0u);
    EXPECT_EQ(finished, 1);
    EXPECT_GT(changes, 10);

    // The shared ease-out: a cubic through (0.23, 1) and (0.32, 1) over 0.4 s, far along early.
    const Curve& ease = Palette::easeOut();
    EXPECT_EQ(ease.duration, 0.4);
    EXPECT_EQ(ease.easing.type(), QEasingCurve::BezierSpline);
    EXPECT_GT(ease.easing.valueForProgress(0.25), 0.75);
    EXPECT_NEAR(ease.easing.valueForProgress(1.0), 1.0, 1e-9);
}

TEST(AnimationClock, SpringsKeepTheirVelocityWhenTheTargetMoves) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    Animation a(0);
    a.animate(1, Spring{0.5, 0.85});
    clock.advance(0.1);
    const double before = a.value();
    clock.advance(1.0 / 60);
    const double speed = (a.value() - before) * 60;
    EXPECT_GT(speed, 1);
    // Retarget: the motion goes on from where it was, at the speed it had.
    const double at = a.value();
    a.animate(2, Spring{0.5, 0.85});
    clock.advance(1.0 / 600);
    EXPECT_NEAR((a.value() - at) * 600, speed, speed * 0.25);
    clock.advance(3);
    EXPECT_EQ(a.value(), 2);
    EXPECT_FALSE(a.running());
}

TEST(AnimationClock, TheSwitchMakesEverythingJumpToItsEnd) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    Animation a(0), b(5);
    int finished = 0;
    b.setOnFinished([&] { ++finished; });
    a.animate(10, Curve::easeOut(1));
    b.animate(-5, Spring{});
    clock.advance(0.1);
    std::vector<bool> seen;
    Subscription watch = clock.disabledValue().changes([&](const bool& off) { seen.push_back(off); });
    clock.setDisabled(true);
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_EQ(a.value(), 10);
    EXPECT_EQ(b.value(), -5);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(clock.activeCount(), 0u);
    // While off, a new motion arrives at once.
    a.animate(3, Curve::linear(5));
    EXPECT_EQ(a.value(), 3);
    EXPECT_FALSE(a.running());
}

// A slow repeating motion alone wakes the clock only as often as it needs; a spring beside it
// brings back every frame.
TEST(Beat, FramesAtItsPaceOnlyWhileRunningAndStillWhileAnimationsAreOff) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    std::vector<double> frames;
    Beat beat([&](double elapsed) { frames.push_back(elapsed); }, 10);
    clock.advance(1);
    EXPECT_TRUE(frames.empty()) << "not running: no frames";
    beat.setRunning(true);
    clock.advance(1);
    EXPECT_NEAR(frames.size(), 11u, 1);  // the still frame at the start, then ten a second
    EXPECT_NEAR(beat.elapsed(), 1, 1e-9);

    // Off: one still frame, no more; on again: it resumes where it runs.
    frames.clear();
    clock.setDisabled(true);
    EXPECT_EQ(frames, std::vector<double>{0});
    EXPECT_FALSE(beat.ticking());
    EXPECT_EQ(beat.elapsed(), 0);
    clock.advance(1);
    EXPECT_EQ(frames.size(), 1u);
    clock.setDisabled(false);
    EXPECT_TRUE(beat.ticking());
    beat.setRunning(false);
    EXPECT_FALSE(beat.ticking());
    EXPECT_EQ(clock.activeCount(), 0u);
}

namespace {

// Walks the clock from one wake to the next, as its timer would: the number of wakes until `end`.
int wakesUntil(double end) {
    auto& clock = AnimationClock::shared();
    int wakes = 0;
    for (auto next = clock.nextWake(); next && *next <= end && wakes < 10000; next = clock.nextWake()) {
        clock.advance(std::max(0.0, *next - clock.now()), 1e9);
        ++wakes;
    }
    return wakes;
}

// A light going round in 72 steps every 3.5 s, and a breath in eased tenths over 2.2 s halves.
int turning(double t) { return static_cast<int>(std::lround(std::fmod(t, 3.5) / 3.5 * 72)) % 72; }
int breathing(double t) {
    const double half = std::fmod(t, 4.4) / 2.2, x = half <= 1 ? half : 2 - half;
    return static_cast<int>(std::lround((0.5 - 0.5 * std::cos(std::numbers::pi * x)) * 10));
}

}  // namespace

// A motion drawn in steps wakes the clock only when its step changes and draws each step it
// reaches, whether its next change is searched for or worked out; two of them take their
// changes on shared wakes. Stopped it shows its still step; while animations are off it stands
// at its first.
TEST(StepBeat, WakesOnlyForANewStepAndSharesWakes) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    struct Case {
        const char* name;
        int (*stepAt)(double);
        double seconds;
        double (*nextChange)(double) = nullptr;
    };
    for (const Case& c :
         {Case{"a light going round", turning, 3.5}, Case{"a breath", breathing, 4.4},
          Case{"a pulse told its next change", SymbolEffects::pulseStepAt, 2.4, SymbolEffects::pulseNextChange}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> shown;
        StepBeat beat(
            c.stepAt, [&](int step) { shown.push_back(step); }, -1, 0);
        if (c.nextChange) beat.setNextChange(c.nextChange);
        const double start = clock.now();
        beat.setRunning(true);
        const int wakes = wakesUntil(start + c.seconds);
        // Every change of the step over the time, found frame by frame.
        int changes = 0;
        for (double t = 1.0 / 600; t <= c.seconds; t += 1.0 / 600) changes += c.stepAt(t) != c.stepAt(t - 1.0 / 600);
        EXPECT_NEAR(wakes, changes, 2) << "a wake for each new step, and none between";
        EXPECT_NEAR(static_cast<int>(shown.size()), changes + 1, 2);
        for (std::size_t i = 1; i < shown.size(); ++i) ASSERT_NE(shown[i], shown[i - 1]) << "a step drawn twice";
        EXPECT_EQ(beat.shown(), c.stepAt(clock.now() - start)) << "behind the motion";
        beat.setRunning(false);
        EXPECT_EQ(beat.shown(), -1);
        EXPECT_EQ(clock.activeCount(), 0u);
    }

    // Together: the breath's changes fall on the light's wakes.
    int light = 0, breath = 0;
    StepBeat a(turning, [&](int) { ++light; });
    StepBeat b(breathing, [&](int) { ++breath; });
    a.setRunning(true);
    b.setRunning(true);
    const int wakes = wakesUntil(clock.now() + 4.4);
    EXPECT_GE(breath, 18) << "the breath lost its steps";
    EXPECT_LE(wakes, light + 2) << "the breath wakes the clock apart from the light";

    // Off: at its first step, without a wake; on again, it moves on.
    clock.setDisabled(true);
    EXPECT_EQ(a.shown(), 0);
    EXPECT_EQ(b.shown(), 0);
    EXPECT_FALSE(clock.nextWake());
    clock.setDisabled(false);
    EXPECT_TRUE(a.ticking());
    EXPECT_TRUE(clock.nextWake());
}

// A beat run from an earlier start joins that phase: it shows the step the earlier one shows,
// without a frame of its first step on the way, and changes on the same wakes.
TEST(StepBeat, RunFromAnEarlierStartJoinsItsPhase) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    const double start = clock.now();
    std::vector<int> first, second;
    StepBeat a(
        turning, [&](int step) { first.push_back(step); }, -1, 0);
    a.runFrom(start);
    clock.advance(1.3);
    StepBeat b(
        turning, [&](int step) { second.push_back(step); }, -1, 0);
    b.runFrom(start);
    EXPECT_EQ(second, std::vector<int>{a.shown()}) << "one frame, of the step the first shows";
    const int wakes = wakesUntil(clock.now() + 1);
    EXPECT_EQ(b.shown(), a.shown());
    EXPECT_EQ(second.size(), static_cast<std::size_t>(wakes) + 1) << "a step each wake, the two on the same wakes";
    // Running already: moved to another start, it shows that phase's step.
    b.runFrom(start + 0.5);
    EXPECT_EQ(b.shown(), turning(clock.now() - start - 0.5));
}

TEST(Delay, RunsOnceItsTimeHasPassedOnTheClockAndAtOnceWhileAnimationsAreOff) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    std::vector<std::string> ran;
    Delay delay;
    delay.start(0.5, [&] { ran.push_back("first"); });
    clock.advance(0.4);
    EXPECT_TRUE(ran.empty()) << "ran before its time";
    // A new wait replaces the one under way; a wait may start another from its end.
    delay.start(0.5, [&] {
        ran.push_back("second");
        delay.start(0.2, [&] { ran.push_back("third"); });
    });
    clock.advance(0.4);
    EXPECT_TRUE(ran.empty());
    clock.advance(0.2);
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
    clock.advance(0.3);
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "third"}));
    EXPECT_EQ(clock.activeCount(), 0u);

    // Cancelled, or gone: nothing runs.
    ran.clear();
    delay.start(0.1, [&] { ran.push_back("cancelled"); });
    delay.cancel();
    {
        Delay gone;
        gone.start(0.1, [&] { ran.push_back("gone"); });
    }
    clock.advance(1);
    EXPECT_TRUE(ran.empty());

    // Animations off: at once, also for a wait already under way.
    delay.start(5, [&] { ran.push_back("switched off"); });
    clock.setDisabled(true);
    EXPECT_EQ(ran, std::vector<std::string>{"switched off"});
    delay.start(5, [&] { ran.push_back("while off"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"switched off", "while off"}));
    EXPECT_FALSE(delay.waiting());
    clock.setDisabled(false);
}

TEST(WindowFade, MovesAWindowsOpacityOnTheClockOrAtOnceWhileAnimationsAreOff) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    QWidget window;
    int done = 0;
    WindowFade::of(&window).fade(0, Curve::linear(1), [&] { ++done; });
    EXPECT_EQ(&WindowFade::of(&window), &WindowFade::of(&window)) << "one fade per window";
    clock.advance(0.5);
    EXPECT_NEAR(window.windowOpacity(), 0.5, 0.01);
    // A newer fade takes over from where the window is; the older one's end never comes.
    WindowFade::of(&window).fade(1, Curve::linear(1), [&] { done += 10; });
    clock.advance(1);
    EXPECT_EQ(window.windowOpacity(), 1);
    EXPECT_EQ(done, 10);

    clock.setDisabled(true);
    WindowFade::of(&window).fade(0.2, Curve::linear(1), [&] { ++done; });
    EXPECT_NEAR(window.windowOpacity(), 0.2, 0.01);
    EXPECT_EQ(done, 11);
}

namespace {

// Symbol effects that note the opacity of every frame they draw.
struct DrawnPulse {
    std::vector<double> drawn;
    SymbolEffects effects{[this] { drawn.push_back(effects.opacity()); }};
};

}  // namespace

// The pulse as drawn: steps of its opacity, each frame a new step, and the clock back only
// when the next step is due.
TEST(SymbolEffects, ThePulseTakesAFrameOnlyWhenItsStepChanges) {
    const double step = SymbolEffects::pulseStep, period = SymbolEffects::pulsePeriod;
    for (double t = 0; t < 2 * period; t += 0.001) {
        const double level = SymbolEffects::pulseLevel(t);
        ASSERT_NEAR(level, SymbolEffects::pulseOpacity(t), step / 2 + 1e-9) << t;
        ASSERT_NEAR(std::remainder(1 - level, step), 0, 1e-9) << t;
    }
    for (double t = 0; t < 2 * period; t += 0.007) {
        const double next = SymbolEffects::pulseNextChange(t), level = SymbolEffects::pulseLevel(t);
        ASSERT_GE(next, t) << t;
        ASSERT_LE(next - t, period / 2) << t;
        for (int i = 1; i < 10; ++i) ASSERT_EQ(SymbolEffects::pulseLevel(t + (next - t) * i / 10), level) << t << " " << i;
        ASSERT_NE(SymbolEffects::pulseLevel(next + 1e-6), level) << t;
    }

    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    DrawnPulse pulse;
    std::vector<double>& drawn = pulse.drawn;
    pulse.effects.setPulsing(true);
    drawn.clear();
    clock.advance(period);
    // Over one period the opacity goes down 8 steps and up 8: about 16 frames, not 24.
    EXPECT_GE(drawn.size(), 14u);
    EXPECT_LE(drawn.size(), 18u);
    double last = 1;
    for (double opacity : drawn) {
        EXPECT_NE(opacity, last) << "a frame that draws what is already there";
        EXPECT_LE(std::abs(opacity - last), 2 * step + 1e-9);
        last = opacity;
    }
    EXPECT_GE(clock.wakeInterval(), 1 / SymbolEffects::repeatingFrames - 1e-9);
}

// A wake that comes a moment before the pulse's next step (a timer firing early, another
// motion's wake) takes that step: the glyph then draws the step the pulse moved to, not the one
// the clock's time still shows, or the old step would stay on screen until the step after.
TEST(SymbolEffects, APulseStepTakenEarlyIsTheStepDrawn) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    DrawnPulse pulse;
    std::vector<double>& drawn = pulse.drawn;
    const double start = clock.now();
    pulse.effects.setPulsing(true);
    ASSERT_EQ(SymbolEffects::pulsingCount(), 1);
    double change = SymbolEffects::pulseNextChange(0);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        drawn.clear();
        clock.advance(start + change - 0.001 - clock.now(), 1);
        ASSERT_EQ(drawn.size(), 1u) << "the step is taken on this wake";
        EXPECT_EQ(drawn.back(), SymbolEffects::pulseLevel(change + 0.001));
        EXPECT_NE(drawn.back(), SymbolEffects::pulseLevel(change - 0.001));
        clock.advance(0.004, 1);
        EXPECT_EQ(drawn.size(), 1u) << "the step drawn again when it is due";
        change = SymbolEffects::pulseNextChange(change + 0.001);
    }
}

TEST(SymbolEffects, PulseBounceAndIterativeColourOverTime) {
    MovingAnimations moving;
    auto& clock = AnimationClock::shared();
    int frames = 0;
    SymbolEffects effects([&] { ++frames; });

    effects.setPulsing(true);
    EXPECT_EQ(effects.opacity(), 1);
    clock.advance(SymbolEffects::pulsePeriod / 2);
    EXPECT_NEAR(effects.opacity(), 0.4, 1e-6);
    clock.advance(SymbolEffects::pulsePeriod / 2);
    EXPECT_NEAR(effects.opacity(), 1, 1e-6);
    effects.setPulsing(false);
    EXPECT_EQ(effects.opacity(), 1);

    // One bounce lifts the glyph by about a fifth, dips below and settles.
    effects.bounce(1);
    double peak = 1, dip = 1;
    for (int i = 0; i < 60; ++i) {
        clock.advance(1.0 / 60);
        peak = std::max(peak, effects.scale());
        dip = std::min(dip, effects.scale());
    }
    EXPECT_NEAR(peak, 1.2, 0.03);
    EXPECT_LT(dip, 1);
    EXPECT_GT(dip, 0.9);
    EXPECT_FALSE(effects.bouncing());
    EXPECT_EQ(effects.scale(), 1);

    // Three bounces take three kicks.
    int kicks = 0;
    bool rising = false;
    double last = 1;
    effects.bounce(3);
    const double duration = SymbolEffects::bounceDuration(3);
    for (double t = 0; t < duration + 0.1; t += 1.0 / 120) {
        clock.advance(1.0 / 120);
        const double s = effects.scale();
        if (s > 1.1 && !rising) {
            ++kicks;
            rising = true;
        }
        if (s < 1.02) rising = false;
        last = s;
    }
    EXPECT_EQ(kicks, 3);
    EXPECT_EQ(last, 1);

    // Iterative colour lights one layer after another.
    effects.setIterativeColour(true);
    clock.advance(SymbolEffects::iterativeStep * 0.5);
    EXPECT_NEAR(effects.layerOpacity(0, 5), 1, 1e-6);
    EXPECT_NEAR(effects.layerOpacity(3, 5), SymbolEffects::dimmedLayer, 1e-6);
    clock.advance(SymbolEffects::iterativeStep * 3);
    EXPECT_NEAR(effects.layerOpacity(3, 5), 1, 1e-6);
    EXPECT_GT(frames, 100);

    // Iterative colour takes 20 frames a second, a bounce every frame; a hidden glyph none.
    effects.setPulsing(true);
    frames = 0;
    clock.advance(1);
    EXPECT_NEAR(frames, 20, 1);
    effects.bounce(1);
    frames = 0;
    clock.advance(0.5);
    EXPECT_NEAR(frames, 30, 1);
    clock.advance(SymbolEffects::bounceDuration(1));
    frames = 0;
    clock.advance(1);
    EXPECT_NEAR(frames, 20, 1) << "back to the repeating pace after the bounce";
    effects.setIterativeColour(false);
    effects.setShown(false);
    EXPECT_FALSE(effects.ticking());
    frames = 0;
    clock.advance(SymbolEffects::pulsePeriod / 2);
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(effects.pulsing());
    effects.setShown(true);
    EXPECT_TRUE(effects.ticking());
    effects.setIterativeColour(true);

    // Animations off: every effect is gone at once and comes back when they are on again.
    clock.setDisabled(true);
    EXPECT_EQ(effects.layerOpacity(3, 5), 1);
    effects.bounce(1);
    EXPECT_FALSE(effects.bouncing());
    EXPECT_EQ(clock.activeCount(), 0u);
    clock.setDisabled(false);
    EXPECT_EQ(clock.activeCount(), 1u);
}
