#pragma once
#include "Platform/Date.h"

#include <memory>
#include <mutex>

namespace veviva {

// Every rule that compares times takes a clock, so tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The process-wide wall clock.
    static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{}) : current_(start) {}
    Date now() const override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    void set(Date date) {
        std::lock_guard lock(mutex_);
        current_ = date;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        current_ += std::chrono::duration_cast<Date::duration>(Seconds(seconds));
    }

private:
    mutable std::mutex mutex_;
    Date current_;
};

}  // namespace veviva
