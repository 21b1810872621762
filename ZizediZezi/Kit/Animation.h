#pragma once
// One clock ticks every running animation of the program; one switch turns animations off
// (reduce motion, tests): every animation then jumps to its end and repeating effects stop.
#include "Platform/Published.h"
#include "VevivaCore/Kit/Spring.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTimer;
class QWidget;

namespace veviva::kit {

// A timed curve: an easing over a duration in seconds.
struct Curve {
    QEasingCurve easing{QEasingCurve::Linear};
    double duration = 0.25;

    // A cubic timing curve through two control points, as the design gives its curves.
    static Curve bezier(QPointF c1, QPointF c2, double duration);
    static Curve easeOut(double duration);    // (0, 0), (0.58, 1)
    static Curve easeInOut(double duration);  // (0.42, 0), (0.58, 1)
    static Curve linear(double duration);
};

using Timing = std::variant<Spring, Curve>;

class AnimationClock {
public:
    // Everything the clock drives.
    class Client {
    public:
        Client() = default;
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;
        virtual ~Client();

    protected:
        // Called on every frame while active.
        virtual void step(double now) = 0;
        // Animations were switched off: jump to the end and go inactive.
        virtual void finish() = 0;
        void activate();
        void deactivate();
        bool active() const { return active_; }
        // At most one frame per `seconds` (0: every frame of the clock). A slow effect asks
        // for fewer frames, and while only slow clients run the clock wakes less often.
        void setFrameInterval(double seconds);
        double frameInterval() const { return frameInterval_; }
        // A frame due within `seconds` is taken early on a wake another client brings, so
        // motions that only change now and then share wakes (0: never early).
        void setJoinEarly(double seconds) { joinEarly_ = seconds; }
        // The client drew a frame outside the clock's tick: its next is due from now.
        void tookFrame();
        static double now();
        static bool animationsOff();

    private:
        friend class AnimationClock;
        bool active_ = false;
        double frameInterval_ = 0;
        double joinEarly_ = 0;
        double lastStep_ = -1;  // clock time of the last frame since activation
    };

    static AnimationClock& shared();

    // Seconds on the clock's own time line.
    double now() const;

    // The global switch. Views may also observe it.
    bool disabled() const { return disabled_.current(); }
    void setDisabled(bool disabled);
    Published<bool>& disabledValue() { return disabled_; }

    // Tests: a manual time line that only moves with advance(), which then runs the frames.
    void useManualTime(double start = 0);
    void useSystemTime();
    void advance(double seconds, double frame = 1.0 / 60);
    // One frame for every active client.
    void tick();
    std::size_t activeCount() const { return clients_.size(); }
    // How often the clock wakes while its clients run, in seconds (0 while nothing runs).
    double wakeInterval() const;
    // The clock time of its next wake: when the first client is due for a frame (none while
    // nothing runs). Between frames the clock sleeps, however far apart its clients' frames are.
    std::optional<double> nextWake() const;

private:
    AnimationClock();
    void add(Client* client);
    void remove(Client* client);
    // Sets the wake for the first client due; an earlier one already set stays unless `reschedule`.
    void updateTimer(bool reschedule = false);

    std::vector<Client*> clients_;
    Published<bool> disabled_{false};
    std::optional<double> manualTime_;
    std::unique_ptr<QTimer> timer_;
};

// One animated number. Springs carry their velocity into a new target.
class Animation : public AnimationClock::Client {
public:
    explicit Animation(double initial = 0, std::function<void()> onChange = {});

    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
    // Called once when a motion reaches its target (also when it jumps there).
    void setOnFinished(std::function<void()> onFinished) { onFinished_ = std::move(onFinished); }

    // From the current value towards `to`. With animations off: at once. `ahead` > 0 draws the
    // first frame now for when it will be on screen: the motion is that far along already.
    void animate(double to, const Timing& timing, double ahead = 0);
    // Jumps, ending any motion.
    void set(double value);

    double value() const { return value_; }
    double target() const { return to_; }
    bool running() const { return active(); }

protected:
    void step(double now) override;
    void finish() override;

private:
    void changed();
    void arrive();

    double value_ = 0;
    double from_ = 0;
    double to_ = 0;
    double velocity_ = 0;  // of the spring motion at its start, units per second
    double start_ = 0;
    Timing timing_ = Spring{};
    double lastStep_ = 0;
    std::function<void()> onChange_;
    std::function<void()> onFinished_;
};

// A repeating motion (a spinner, a wave, dots that cycle): while running, `onFrame` gets the
// seconds since it started, at most `fps` times a second. Nothing runs while animations are
// off: `onFrame` then gets 0 once, its still picture, and the motion resumes when they are
// switched back on.
class Beat : public AnimationClock::Client {
public:
    explicit Beat(std::function<void(double)> onFrame, double fps = 60);
    ~Beat() override;
    void setRunning(bool running);
    bool running() const { return running_; }
    // Running and driven by the clock (not while animations are off).
    bool ticking() const { return running_ && active(); }
    // Seconds since the start; 0 while stopped.
    double elapsed() const;
    // Starts from a given clock time, so several beats keep one phase.
    void setStart(double start) { start_ = start; }

protected:
    void step(double now) override;
    void finish() override;

private:
    std::function<void(double)> onFrame_;
    bool running_ = false;
    double start_ = 0;
    Subscription switch_;
};

// A repeating motion drawn in steps (a breath in tenths, a light going round in 72 turns):
// `stepAt` gives the step on screen at a time since the start, and the beat wakes only when
// that changes, handing `onStep` the new step. A change due within `early` seconds is drawn on
// a wake another motion brings, so stepped motions share wakes. Stopped, or while animations
// are off, it stands at its first step; stopped, `onStep` gets `still` once.
class StepBeat : public AnimationClock::Client {
public:
    StepBeat(std::function<int(double)> stepAt, std::function<void(int)> onStep, int still = 0, double early = 0.025);
    ~StepBeat() override;
    void setRunning(bool running);
    bool running() const { return running_; }
    bool ticking() const { return running_ && active(); }
    // The step on screen.
    int shown() const { return shown_; }
    // Starts from a given clock time, so several beats keep one phase.
    void setStart(double start);
    // Runs from a given clock time (already running: moves its start there), without a frame
    // of its first step on the way.
    void runFrom(double start);
    // A motion whose next change can be worked out directly (seconds since the start, to the
    // time the step after the one at `t` shows): no search for it at every step.
    void setNextChange(std::function<double(double)> nextChange) { nextChange_ = std::move(nextChange); }
    // The first time after `t` (seconds since the start) at which `stepAt` differs from its
    // value at `t`, to a millisecond; `t` + `horizon` when it holds that long.
    static double nextChange(const std::function<int(double)>& stepAt, double t, double horizon = 1);

protected:
    void step(double now) override;
    void finish() override;

private:
    void show(int step);
    void schedule(double time, double at);
    std::function<int(double)> stepAt_;
    std::function<void(int)> onStep_;
    std::function<double(double)> nextChange_;
    int still_;
    int shown_;
    bool running_ = false;
    double start_ = 0;
    double due_ = 0;  // clock time of the next change
    Subscription switch_;
};

// A window's opacity moving on the clock (at once while animations are off). It belongs to
// the window and ends with it; a new fade takes over from where one under way is.
class WindowFade : public QObject {
    Q_OBJECT
public:
    // The fade of `window`, made on first use.
    static WindowFade& of(QWidget* window);
    // From the window's opacity to `to`; `done` once it is there (not when a newer fade took over).
    void fade(double to, const Curve& curve, std::function<void()> done = {});
    bool running() const { return opacity_.running(); }

private:
    explicit WindowFade(QWidget* window);
    QWidget* window_;
    Animation opacity_;
    std::function<void()> done_;
};

}  // namespace veviva::kit
