#include "PlatformQt/QtMainQueue.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace veviva {

namespace {

std::function<void()> guarded(std::function<void()> work) {
    return [work = std::move(work)] {
        // Nothing runs once the application has begun to tear down.
        if (QCoreApplication::closingDown()) return;
        try {
            work();
        } catch (const std::exception& error) {
            Log::error("main-queue", std::string("posted work failed: ") + error.what());
        } catch (...) {
            Log::error("main-queue", "posted work failed");
        }
    };
}

}  // namespace

QtMainQueue::QtMainQueue(QObject* context) : target_(std::make_shared<Target>()) {
    target_->context = context;
    if (!context) return;
    // Runs on the context's own thread as it goes, before any of its posted events are dropped.
    QObject::connect(context, &QObject::destroyed, [target = target_] {
        std::lock_guard guard(target->lock);
        target->context = nullptr;
    });
}

void QtMainQueue::hand(std::function<void()> work) {
    std::lock_guard guard(target_->lock);
    if (!target_->context) return;
    QMetaObject::invokeMethod(target_->context, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::post(std::function<void()> work) { hand(guarded(std::move(work))); }

void QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    if (!(seconds > 0)) {
        post(std::move(work));
        return;
    }
    // QTimer's interval is an int of milliseconds; longer waits are capped near 24 days.
    const int milliseconds = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2'000'000'000.0));
    // The timer is started on the context's own thread, whichever thread posts; the handed
    // work runs only while the context lives, and the timer goes with it.
    hand([target = target_, milliseconds, work = guarded(std::move(work))]() mutable {
        QObject* context = target->context;  // read on the context's own thread
        if (context) QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(work));
    });
}

}  // namespace veviva
