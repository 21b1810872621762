#pragma once
#include "Platform/MainQueue.h"

#include <QObject>
#include <QPointer>

namespace veviva {

// Runs posted work on the thread of `context` (the application's main thread),
// in the order posted. Work posted after `context` is gone is dropped; an exception
// thrown by posted work is logged, never left to the event loop.
class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(QObject* context);
    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;

private:
    QPointer<QObject> context_;
};

}  // namespace veviva
