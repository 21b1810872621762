#include "ZizediZezi/Kit/Animation.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace veviva::kit {

// MARK: - Curves

Curve Curve::bezier(QPointF c1, QPointF c2, double duration) {
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return {easing, duration};
}

Curve Curve::easeOut(double duration) { return bezier({0, 0}, {0.58, 1}, duration); }
Curve Curve::easeInOut(double duration) { return bezier({0.42, 0}, {0.58, 1}, duration); }
Curve Curve::linear(double duration) { return {QEasingCurve(QEasingCurve::Linear), duration}; }

// MARK: - Clock

AnimationClock::Client::~Client() { deactivate(); }

void AnimationClock::Client::activate() {
    if (active_) return;
    active_ = true;
    lastStep_ = -1;
    AnimationClock::shared().add(this);
}

void AnimationClock::Client::deactivate() {
    if (!active_) return;
    active_ = false;
    AnimationClock::shared().remove(this);
}

void AnimationClock::Client::setFrameInterval(double seconds) {
    if (seconds == frameInterval_) return;
    frameInterval_ = seconds;
    if (active_) AnimationClock::shared().updateTimer();
}

void AnimationClock::Client::tookFrame() {
    lastStep_ = now();
    if (active_) AnimationClock::shared().updateTimer(true);
}

double AnimationClock::Client::now() { return AnimationClock::shared().now(); }
bool AnimationClock::Client::animationsOff() { return AnimationClock::shared().disabled(); }

AnimationClock& AnimationClock::shared() {
    static AnimationClock* clock = new AnimationClock;  // lives as long as the process
    return *clock;
}

AnimationClock::AnimationClock() = default;

double AnimationClock::now() const {
    if (manualTime_) return *manualTime_;
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void AnimationClock::setDisabled(bool disabled) {
    if (!disabled_.set(disabled) || !disabled) return;
    // Everything running ends where it was heading.
    const auto snapshot = clients_;
    for (Client* client : snapshot)
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) client->finish();
}

void AnimationClock::useManualTime(double start) {
    manualTime_ = start;
    updateTimer();
}

void AnimationClock::useSystemTime() {
    manualTime_.reset();
    updateTimer();
}

void AnimationClock::advance(double seconds, double frame) {
    if (!manualTime_) return;
    const double end = *manualTime_ + seconds;
    while (*manualTime_ + frame < end) {
        *manualTime_ += frame;
        tick();
    }
    *manualTime_ = end;
    tick();
}

namespace {

constexpr double everyFrame = 1.0 / 60;
// What the timer waits between frames for clients that want every one.
constexpr double wakeEvery = 0.016;
// A timer may fire a little early: a slow client takes a frame that comes this close to its due time.
constexpr double frameSlack = 0.004;

}  // namespace

void AnimationClock::tick() {
    const double time = now();
    auto waitLeft = [time](const Client* client) {
        if (client->frameInterval_ <= 0 || client->lastStep_ < 0) return 0.0;
        return client->frameInterval_ - frameSlack - (time - client->lastStep_);
    };
    // A slow client due within half its interval takes its frame now when another of its pace
    // does, so slow effects started at different moments fall on the same wakes and paints
    // instead of each waking the program. Each draws from the time it is given: a frame a
    // little early is the same picture sooner. Clients of other paces keep their own times.
    std::vector<double> duePaces;
    for (const Client* client : clients_)
        if (client->frameInterval_ > everyFrame && waitLeft(client) <= 0) duePaces.push_back(client->frameInterval_);
    auto joins = [&](const Client* client) {
        return client->frameInterval_ > everyFrame && waitLeft(client) <= client->frameInterval_ / 2 &&
               std::any_of(duePaces.begin(), duePaces.end(),
                           [&](double pace) { return std::abs(pace - client->frameInterval_) < 1e-9; });
    };
    // A wake that draws anything also takes the frames due soon of clients that draw early.
    const bool waking = std::any_of(clients_.begin(), clients_.end(), [&](const Client* c) { return waitLeft(c) <= 0; });
    const auto snapshot = clients_;
    for (Client* client : snapshot) {
        if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) continue;
        const double left = waitLeft(client);
        if (left > 0 && !joins(client) && !(waking && left <= client->joinEarly_)) continue;
        client->lastStep_ = time;
        client->step(time);
    }
}

double AnimationClock::wakeInterval() const {
    if (clients_.empty()) return 0;
    double interval = 1;
    for (const Client* client : clients_)
        interval = std::min(interval, client->frameInterval_ > everyFrame ? client->frameInterval_ : everyFrame);
    return interval;
}

std::optional<double> AnimationClock::nextWake() const {
    std::optional<double> next;
    const double time = now();
    for (const Client* client : clients_) {
        // A client that just started, or wants every frame, takes one 16 ms on; a slow one when
        // its own interval is up.
        const double due =
            client->lastStep_ < 0
                ? time + wakeEvery
                : client->lastStep_ + (client->frameInterval_ > everyFrame ? client->frameInterval_ : wakeEvery);
        if (!next || due < *next) next = due;
    }
    return next;
}

void AnimationClock::add(Client* client) {
    clients_.push_back(client);
    updateTimer();
}

void AnimationClock::remove(Client* client) {
    std::erase(clients_, client);
    updateTimer();
}

// One single-shot timer, set after every change and every tick for the moment the first client
// is due: slow clients of different paces never wake the clock for one another.
void AnimationClock::updateTimer(bool reschedule) {
    const std::optional<double> next = manualTime_ ? std::nullopt : nextWake();
    if (next && !timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            tick();
            // The tick's clients moved their due times: the wake goes where they are now.
            updateTimer(true);
        });
    }
    if (!timer_) return;
    if (!next) {
        timer_->stop();
        return;
    }
    const int wait = std::max(0, static_cast<int>(std::lround((*next - now()) * 1000)));
    // A wake already due sooner stays: the tick it brings sets the next one.
    if (!reschedule && timer_->isActive() && timer_->remainingTime() <= wait) return;
    timer_->start(wait);
}

// MARK: - Animation

Animation::Animation(double initial, std::function<void()> onChange)
    : value_(initial), from_(initial), to_(initial), onChange_(std::move(onChange)) {}

void Animation::animate(double to, const Timing& timing, double ahead) {
    double velocity = 0;
    if (active()) {
        // Carry the current motion's velocity into the new spring.
        const double dt = now() - start_;
        if (const Spring* spring = std::get_if<Spring>(&timing_)) velocity = spring->velocity(from_ - to_, velocity_, dt);
    }
    if (animationsOff()) {
        to_ = to;
        arrive();
        return;
    }
    from_ = value_;
    to_ = to;
    velocity_ = velocity;
    timing_ = timing;
    start_ = now() - ahead;
    if (from_ == to_ && velocity == 0) {
        arrive();
        return;
    }
    activate();
    if (ahead > 0) step(now());
}

void Animation::set(double value) {
    to_ = value;
    arrive();
}

void Animation::arrive() {
    const bool wasRunning = active();
    deactivate();
    velocity_ = 0;
    from_ = to_;
    const bool moved = value_ != to_;
    value_ = to_;
    if (moved) changed();
    if (wasRunning || moved)
        if (onFinished_) onFinished_();
}

void Animation::step(double time) {
    const double t = time - start_;
    if (const Spring* spring = std::get_if<Spring>(&timing_)) {
        const double d0 = from_ - to_;
        if (t >= spring->settlingTime(d0, velocity_)) {
            arrive();
            return;
        }
        value_ = to_ + spring->displacement(d0, velocity_, t);
    } else {
        const Curve& curve = std::get<Curve>(timing_);
        if (t >= curve.duration) {
            arrive();
            return;
        }
        const double progress = curve.easing.valueForProgress(std::clamp(t / curve.duration, 0.0, 1.0));
        value_ = from_ + (to_ - from_) * progress;
    }
    changed();
}

void Animation::finish() { arrive(); }

void Animation::changed() {
    if (onChange_) onChange_();
}

// MARK: - Beat

Beat::Beat(std::function<void(double)> onFrame, double fps) : onFrame_(std::move(onFrame)) {
    setFrameInterval(1.0 / fps);
    switch_ = AnimationClock::shared().disabledValue().changes([this](bool off) {
        if (off) finish();
        else if (running_) activate();
    });
}

Beat::~Beat() { deactivate(); }

void Beat::setRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    if (running) {
        start_ = now();
        if (!animationsOff()) activate();
    } else {
        deactivate();
    }
    if (onFrame_) onFrame_(0);
}

double Beat::elapsed() const { return running_ && active() ? now() - start_ : 0; }

void Beat::step(double time) {
    if (onFrame_) onFrame_(time - start_);
}

void Beat::finish() {
    deactivate();
    if (onFrame_) onFrame_(0);
}

// MARK: - Stepped beat

namespace {

// The step searched for in strides shorter than any step a motion shows, then to a millisecond.
constexpr double searchStride = 1.0 / 60, searchPrecision = 0.001;
// A timer may fire a little early: the wake goes just past the change.
constexpr double pastChange = 0.002;

}  // namespace

StepBeat::StepBeat(std::function<int(double)> stepAt, std::function<void(int)> onStep, int still, double early)
    : stepAt_(std::move(stepAt)), onStep_(std::move(onStep)), still_(still), shown_(still) {
    setJoinEarly(early);
    switch_ = AnimationClock::shared().disabledValue().changes([this](bool off) {
        if (off) finish();
        else if (running_) {
            due_ = 0;
            activate();
            tookFrame();
            step(now());
        }
    });
}

StepBeat::~StepBeat() { deactivate(); }

double StepBeat::nextChange(const std::function<int(double)>& stepAt, double t, double horizon) {
    const int at = stepAt(t);
    double same = t;
    for (double probe = t + searchStride; probe < t + horizon; probe += searchStride) {
        if (stepAt(probe) == at) {
            same = probe;
            continue;
        }
        double other = probe;
        while (other - same > searchPrecision) {
            const double middle = (same + other) / 2;
            (stepAt(middle) == at ? same : other) = middle;
        }
        return other;
    }
    return t + horizon;
}

void StepBeat::setRunning(bool running) {
    if (running == running_) return;
    if (running) {
        runFrom(now());
        return;
    }
    running_ = false;
    due_ = 0;
    finish();
}

void StepBeat::runFrom(double start) {
    if (running_) {
        setStart(start);
        return;
    }
    running_ = true;
    due_ = 0;
    start_ = start;
    if (animationsOff()) {
        finish();
        return;
    }
    activate();
    tookFrame();
    step(now());
}

void StepBeat::setStart(double start) {
    start_ = start;
    due_ = 0;
    if (!ticking()) return;
    tookFrame();
    step(now());
}

void StepBeat::step(double time) {
    // Taken early on another's wake: the step about to show.
    const double at = std::max(time, due_);
    show(stepAt_(at - start_));
    schedule(time, at);
}

void StepBeat::schedule(double time, double at) {
    const double t = at - start_;
    due_ = start_ + (nextChange_ ? nextChange_(t) : nextChange(stepAt_, t)) + pastChange;
    setFrameInterval(std::max(due_ - time, searchPrecision));
}

void StepBeat::show(int step) {
    if (step == shown_) return;
    shown_ = step;
    if (onStep_) onStep_(step);
}

void StepBeat::finish() {
    deactivate();
    // Running while animations are off: the motion's first step, standing.
    show(running_ ? stepAt_(0) : still_);
}

// MARK: - Window fade

WindowFade& WindowFade::of(QWidget* window) {
    for (QObject* child : window->children())
        if (auto* fade = qobject_cast<WindowFade*>(child)) return *fade;
    return *new WindowFade(window);
}

WindowFade::WindowFade(QWidget* window) : QObject(window), window_(window), opacity_(window->windowOpacity()) {
    opacity_.setOnChange([this] { window_->setWindowOpacity(opacity_.value()); });
    opacity_.setOnFinished([this] {
        // Taken first: `done` may close and delete the window, and this with it.
        if (auto done = std::exchange(done_, nullptr)) done();
    });
}

void WindowFade::fade(double to, const Curve& curve, std::function<void()> done) {
    done_ = nullptr;  // a newer fade: the older one's end never comes
    opacity_.set(window_->windowOpacity());
    done_ = std::move(done);
    opacity_.animate(to, curve);
}

}  // namespace veviva::kit
