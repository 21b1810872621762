#include "Platform/ThreadPriority.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace veviva::threadpriority {

namespace {

thread_local bool lowered = false;

#ifdef __linux__

// Enough for the pools' refresh passes and file reads to lose most races for a core against
// the main thread, not so much that their own results stall on a loaded machine.
constexpr int niceSteps = 5;

struct Step {
    const std::function<void()>* run = nullptr;
    std::exception_ptr error;
    bool finished = false;
};

// Runs steps for lowered threads. Started before the first thread is lowered, by that thread,
// so it keeps the program's priority. Never freed: it outlives every lowered thread.
struct Helper {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Step*> steps;

    void loop() {
        ::pthread_setname_np(::pthread_self(), "Zadadizu starts");
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !steps.empty(); });
            Step* step = steps.front();
            steps.pop_front();
            lock.unlock();
            try {
                (*step->run)();
            } catch (...) {
                step->error = std::current_exception();
            }
            lock.lock();
            step->finished = true;
            done.notify_all();
        }
    }
};

Helper* startHelper() {
    auto* helper = new Helper;
    try {
        std::thread([helper] { helper->loop(); }).detach();
    } catch (...) {
        delete helper;
        return nullptr;
    }
    return helper;
}

Helper* helper() {
    static Helper* const shared = startHelper();
    return shared;
}

#endif

}  // namespace

bool lowerCurrentThread() {
    if (lowered) return true;
#ifdef __linux__
    // Without the helper what this thread starts would stay lowered: then it is not lowered.
    if (!helper()) return false;
    const int policy = ::sched_getscheduler(0);
    if (policy != SCHED_OTHER && policy != SCHED_BATCH) return false;  // a policy the user chose stays
    const pid_t self = ::gettid();
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (nice == -1 && errno != 0) return false;
    const sched_param none{};
    const bool batch = ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
    const bool niced = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(nice + niceSteps, PRIO_MAX - 1)) == 0;
    lowered = batch || niced;
#endif
    return lowered;
}

void atOwnPriority(const std::function<void()>& step) {
#ifdef __linux__
    if (lowered) {
        Helper* shared = helper();
        Step queued{.run = &step};
        std::unique_lock lock(shared->mutex);
        shared->steps.push_back(&queued);
        shared->wake.notify_one();
        shared->done.wait(lock, [&] { return queued.finished; });
        if (queued.error) std::rethrow_exception(queued.error);
        return;
    }
#endif
    step();
}

}  // namespace veviva::threadpriority
