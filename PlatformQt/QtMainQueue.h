#pragma once
#include "Platform/MainQueue.h"

#include <QObject>
#include <QPointer>

namespace veviva {

// Runs posted work on the thread of `context` (the application's main thread),
// in the order posted. Work posted after `context` is gone is dropped.
class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(QObject* context);
    void post(std::function<void()> work) override;

private:
    QPointer<QObject> context_;
};

}  // namespace veviva
