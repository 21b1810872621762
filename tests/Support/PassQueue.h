#pragma once
// A main queue run by the test one pass at a time, as an event loop runs its posted work: a
// pass runs what was posted before it began, and what that posts waits for the next pass.
#include "Platform/MainQueue.h"

#include <deque>
#include <functional>
#include <mutex>

namespace testsupport {

class PassQueue final : public veviva::MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    // Timed work is not used where passes are counted: it runs with the next pass.
    void postAfter(double, std::function<void()> work) override { post(std::move(work)); }
    // Returns the count run.
    int pass() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(work_);
        }
        for (auto& work : now) work();
        return static_cast<int>(now.size());
    }
    // Passes until nothing is left; returns the count run.
    int drain() {
        int count = 0;
        while (pendingCount() > 0) count += pass();
        return count;
    }
    std::size_t pendingCount() const {
        std::lock_guard lock(mutex_);
        return work_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

}  // namespace testsupport
