#pragma once
#include "Platform/Clock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace veviva {

// Where background work hands its results back to the thread that owns the
// models, and where timed steps wait. The application injects a Qt-backed queue;
// tests use the manual one on a manual clock.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Safe to call from any thread. The work runs later, on the main thread.
    virtual void post(std::function<void()> work) = 0;
    // Safe to call from any thread. The work runs on the main thread once `seconds`
    // have passed (at once for zero or less). Use ScheduledWork to cancel.
    virtual void postAfter(double seconds, std::function<void()> work) = 0;
};

// One pending timed step that can be cancelled: the work runs only while this
// object lives and was not cancelled or replaced. Main thread only.
class ScheduledWork {
public:
    ScheduledWork() = default;
    ScheduledWork(ScheduledWork&&) noexcept = default;
    ScheduledWork& operator=(ScheduledWork&& other) noexcept {
        cancel();
        token_ = std::move(other.token_);
        return *this;
    }
    ScheduledWork(const ScheduledWork&) = delete;
    ScheduledWork& operator=(const ScheduledWork&) = delete;
    ~ScheduledWork() { cancel(); }

    // Replaces whatever was scheduled before.
    void schedule(MainQueue& queue, double seconds, std::function<void()> work);
    void cancel();
    bool isScheduled() const { return token_ && *token_; }

private:
    std::shared_ptr<bool> token_;
};

// Calls its work every `interval` seconds on the main thread until stopped or destroyed.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    ~RepeatingTimer() { stop(); }

    void start(MainQueue& queue, double interval, std::function<void()> work);
    void stop();
    bool isRunning() const { return token_ && *token_; }

private:
    std::shared_ptr<bool> token_;
};

// Collects posted work until the test runs it; timed work waits on a manual clock.
class ManualMainQueue final : public MainQueue {
public:
    explicit ManualMainQueue(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;

    // Runs everything posted so far, what that posts in turn, and timed work that is
    // due on the clock. Returns the count run.
    int drain();
    // Moves the clock forward in steps, stopping at each due time to run what is due
    // (and draining after it), so timed work runs in order and at its own time.
    int advance(double seconds);
    std::size_t pendingCount() const;
    std::size_t timedCount() const;
    const std::shared_ptr<ManualClock>& clock() const { return clock_; }

private:
    struct Timed {
        Date due;
        std::uint64_t order;
        std::function<void()> work;
    };
    bool runOneDue();

    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    std::vector<Timed> timed_;
    std::uint64_t nextOrder_ = 0;
};

}  // namespace veviva
