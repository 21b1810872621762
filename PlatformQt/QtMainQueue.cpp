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

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}

void QtMainQueue::post(std::function<void()> work) {
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, guarded(std::move(work)), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(double seconds, std::function<void()> work) {
    if (!(seconds > 0)) {
        post(std::move(work));
        return;
    }
    QPointer<QObject> context = context_;
    if (!context) return;
    // QTimer's interval is an int of milliseconds; longer waits are capped near 24 days.
    const int milliseconds = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2'000'000'000.0));
    // The timer is started on the context's own thread, whichever thread posts.
    QMetaObject::invokeMethod(
        context.data(),
        [context, milliseconds, work = guarded(std::move(work))]() mutable {
            if (!context) return;
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, context.data(), std::move(work));
        },
        Qt::QueuedConnection);
}

}  // namespace veviva
