#pragma once
// Whether the user is at the computer: a locked screen, a sleeping display and the time
// since the last keyboard or pointer input. The application plugs in the desktop's
// backend; without one nothing is known (never locked, never asleep, no idle time).
#include <mutex>
#include <optional>

namespace veviva {

class UserPresence {
public:
    virtual ~UserPresence() = default;
    virtual bool screenLocked() const = 0;
    virtual bool displayAsleep() const = 0;
    // Seconds since the last input event of any kind; nothing when it cannot be read.
    virtual std::optional<double> secondsSinceLastInput() const = 0;
};

class UnknownUserPresence final : public UserPresence {
public:
    bool screenLocked() const override { return false; }
    bool displayAsleep() const override { return false; }
    std::optional<double> secondsSinceLastInput() const override { return std::nullopt; }
};

class SimulatedUserPresence final : public UserPresence {
public:
    bool screenLocked() const override {
        std::lock_guard lock(mutex_);
        return locked_;
    }
    bool displayAsleep() const override {
        std::lock_guard lock(mutex_);
        return asleep_;
    }
    std::optional<double> secondsSinceLastInput() const override {
        std::lock_guard lock(mutex_);
        return idle_;
    }
    void setLocked(bool locked) {
        std::lock_guard lock(mutex_);
        locked_ = locked;
    }
    void setAsleep(bool asleep) {
        std::lock_guard lock(mutex_);
        asleep_ = asleep;
    }
    void setIdle(std::optional<double> seconds) {
        std::lock_guard lock(mutex_);
        idle_ = seconds;
    }

private:
    mutable std::mutex mutex_;
    bool locked_ = false;
    bool asleep_ = false;
    std::optional<double> idle_ = 0;
};

}  // namespace veviva
