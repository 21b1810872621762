/*
 * Provides cancellable delayed and repeating work on a queue, and a queue driven by hand against a
 * manual clock. Timers hand the queue closures that hold a weak reference to a shared flag, so
 * cancelling never has to find them in the queue. The manual queue keeps immediate and timed work
 * apart under one mutex and runs each item with the mutex released, so work may post more.
 */
#include "Platform/MainQueue.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace veviva {

namespace {
// A wait beyond a year is taken as a year, so the due time cannot overflow.
constexpr double kLongestWait = 365.0 * 24 * 3600;
}  // namespace

void ScheduledWork::schedule(MainQueue& queue, double seconds, std::function<void()> work) {
    cancel();
    token_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = token_;
    // The closure stays queued after a cancel and finds its flag gone or false when it runs.
    // Scheduling again makes a new flag, so an older closure cannot fire for the newer work.
    queue.postAfter(seconds, [weak, work = std::move(work)] {
        auto token = weak.lock();
        if (!token || !*token) return;
        *token = false;
        work();
    });
}

void ScheduledWork::cancel() {
    if (token_) *token_ = false;
    token_.reset();
}

void RepeatingTimer::start(MainQueue& queue, double interval, std::function<void()> work) {
    stop();
    token_ = std::make_shared<bool>(true);
    // The callable is shared, so its own state carries over from one round to the next. The queue
    // is held by reference and must outlive the closures waiting in it.
    struct Loop {
        static void arm(MainQueue& queue, double interval, std::weak_ptr<bool> weak,
                        std::shared_ptr<std::function<void()>> work) {
            queue.postAfter(interval, [&queue, interval, weak, work] {
                auto token = weak.lock();
                if (!token || !*token) return;
                // Re-armed before the work runs, so work that stops the timer wins.
                arm(queue, interval, weak, work);
                (*work)();
            });
        }
    };
    Loop::arm(queue, interval, token_, std::make_shared<std::function<void()>>(std::move(work)));
}

void RepeatingTimer::stop() {
    if (token_) *token_ = false;
    token_.reset();
}

ManualMainQueue::ManualMainQueue(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = std::make_shared<ManualClock>();
}

void ManualMainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

void ManualMainQueue::postAfter(double seconds, std::function<void()> work) {
    // Written as a negation so that NaN, like zero and negative waits, becomes immediate work.
    if (!(seconds > 0)) {
        post(std::move(work));
        return;
    }
    const Date due = clock_->now() + std::chrono::duration_cast<Date::duration>(Seconds(std::min(seconds, kLongestWait)));
    std::lock_guard lock(mutex_);
    timed_.push_back({due, nextOrder_++, std::move(work)});
}

bool ManualMainQueue::runOneDue() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        const Date now = clock_->now();
        auto best = timed_.end();
        // Earliest due time first, then posting order: of items due at 3, 1 and 1, the first
        // posted of the two at 1 is taken.
        for (auto it = timed_.begin(); it != timed_.end(); ++it)
            if (it->due <= now && (best == timed_.end() || std::tie(it->due, it->order) < std::tie(best->due, best->order)))
                best = it;
        if (best == timed_.end()) return false;
        // Taken out before the erase, which invalidates `best`.
        next = std::move(best->work);
        timed_.erase(best);
    }
    next();
    return true;
}

int ManualMainQueue::drain() {
    int count = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (!work_.empty()) {
                next = std::move(work_.front());
                work_.pop_front();
            }
        }
        if (next) {
            next();
            ++count;
            continue;
        }
        // Timed work runs one item at a time, and only when no immediate work waits, so whatever
        // an item posts runs before the next timed one.
        if (!runOneDue()) return count;
        ++count;
    }
}

int ManualMainQueue::advance(double seconds) {
    // The end is fixed first, then the clock moves from one due time to the next, so work sees the
    // time it was due. Advancing 5 from 0 with a timer repeating every 2 runs it at 2 and 4,
    // leaves it armed for 6 and ends at 5.
    const Date end =
        clock_->now() + std::chrono::duration_cast<Date::duration>(Seconds(std::clamp(seconds, 0.0, kLongestWait)));
    int count = drain();
    for (;;) {
        std::optional<Date> nextDue;
        {
            std::lock_guard lock(mutex_);
            for (const Timed& timed : timed_)
                if (timed.due <= end && (!nextDue || timed.due < *nextDue)) nextDue = timed.due;
        }
        if (!nextDue) break;
        // Work may have moved the clock on itself; it is not set back.
        if (*nextDue > clock_->now()) clock_->set(*nextDue);
        count += drain();
    }
    if (end > clock_->now()) clock_->set(end);
    return count + drain();
}

std::size_t ManualMainQueue::pendingCount() const {
    // Counts immediate work only; timed items are left out even when already due.
    std::lock_guard lock(mutex_);
    return work_.size();
}

std::size_t ManualMainQueue::timedCount() const {
    std::lock_guard lock(mutex_);
    return timed_.size();
}

}  // namespace veviva
