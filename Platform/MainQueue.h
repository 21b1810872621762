#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace veviva {

// Where background work hands its results back to the thread that owns the
// models. The application injects a Qt-backed queue; core tests drain a manual one.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Safe to call from any thread. The work runs later, on the main thread.
    virtual void post(std::function<void()> work) = 0;
};

// Collects posted work until the test runs it.
class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override;
    // Runs everything posted so far, and what that posts in turn. Returns the count run.
    int drain();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

}  // namespace veviva
