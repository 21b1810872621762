#pragma once
#include "Platform/MainQueue.h"

#include <QObject>

#include <memory>
#include <mutex>

namespace veviva {

// Runs posted work on the thread of `context` (the application's main thread),
// in the order posted. Work posted after `context` is gone is dropped; an exception
// thrown by posted work is logged, never left to the event loop. Any thread may post.
class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(QObject* context);
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;

private:
    // The context as other threads see it: cleared, under the lock, when it is destroyed,
    // and a post holds the lock while it hands its work over, so it never reaches an object
    // being destroyed.
    struct Target {
        std::mutex lock;
        QObject* context = nullptr;
    };
    void hand(std::function<void()> work);
    std::shared_ptr<Target> target_;
};

}  // namespace veviva
