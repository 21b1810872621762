#include "Platform/BackgroundExecutor.h"

#include "Platform/Log.h"
#include "Platform/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <pthread.h>

namespace veviva {

namespace {

void runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        Log::error("background", std::string("background work failed: ") + error.what());
    } catch (...) {
        Log::error("background", "background work failed");
    }
}

}  // namespace

namespace {

// Refresh passes, folder and file reads, tools: woken by the same event as the main thread's
// card, they must not take its core.
std::shared_ptr<ThreadPoolExecutor> systemPool() {
    static const auto shared =
        std::make_shared<ThreadPoolExecutor>(std::max(4u, std::min(8u, std::thread::hardware_concurrency())),
                                             "Zadadizu work", ThreadPoolExecutor::Priority::lowered);
    return shared;
}

// What a click or a card waits on: a lowered thread waits long for a core beside a busy
// session. Its workers start from the program's priority whoever asks first (see the
// pool's constructor). A few, so one slow answer does not hold up a card's check.
std::shared_ptr<ThreadPoolExecutor> awaitedPool() {
    static const auto shared = std::make_shared<ThreadPoolExecutor>(4, "Zadadizu now");
    return shared;
}

}  // namespace

std::shared_ptr<BackgroundExecutor> BackgroundExecutor::system() { return systemPool(); }

std::shared_ptr<BackgroundExecutor> BackgroundExecutor::awaited() { return awaitedPool(); }

std::shared_ptr<BackgroundExecutor> BackgroundExecutor::awaitedOr(std::shared_ptr<BackgroundExecutor> awaited,
                                                                  const std::shared_ptr<BackgroundExecutor>& executor) {
    if (awaited) return awaited;
    return executor ? executor : BackgroundExecutor::awaited();
}

void BackgroundExecutor::finishSystem(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool awaitedFinished = awaitedPool()->finish(limit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool systemFinished = systemPool()->finish(std::max(left, std::chrono::milliseconds(0)));
    if (!awaitedFinished || !systemFinished) Log::error("background", "background work still running at quit");
}

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t threads, std::string name, Priority priority) : name_(std::move(name)) {
    if (name_.size() > 15) name_.resize(15);
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    // A pool made by lowered work still starts from the program's own priority.
    threadpriority::atOwnPriority([&] {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([state = state_, name = name_, priority] { loop(state, name, priority); });
    });
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->work);
    }
    state_->wake.notify_all();
    // Work that held the last reference ends the pool on its own worker: that worker cannot
    // wait for itself, so it is let go and finishes on the shared state.
    for (auto& thread : threads_) {
        if (!thread.joinable()) continue;  // finished or let go by finish()
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    // Dropped work is released outside the lock: what it holds may reach back into a pool.
    dropped.clear();
}

bool ThreadPoolExecutor::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished;
    std::deque<std::function<void()>> dropped;
    {
        std::unique_lock lock(state_->mutex);
        finished = state_->idle.wait_until(lock, deadline, [&] { return state_->work.empty() && state_->running == 0; });
        state_->stopping = true;
        dropped.swap(state_->work);
    }
    state_->wake.notify_all();
    for (auto& thread : threads_) {
        if (!thread.joinable()) continue;
        if (finished && thread.get_id() != std::this_thread::get_id()) thread.join();
        else thread.detach();  // still busy: it ends on the shared state when its work returns
    }
    dropped.clear();
    return finished;
}

void ThreadPoolExecutor::run(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void ThreadPoolExecutor::loop(const std::shared_ptr<State>& state, const std::string& name, Priority priority) {
    pthread_setname_np(pthread_self(), name.c_str());
    if (priority == Priority::lowered && !threadpriority::lowerCurrentThread()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) Log::notice("background", "worker threads keep the program's priority");
    }
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            if (state->stopping) return;
            next = std::move(state->work.front());
            state->work.pop_front();
            ++state->running;
        }
        runGuarded(next);
        next = nullptr;  // what the work holds goes before the pool counts it done
        std::lock_guard lock(state->mutex);
        if (--state->running == 0 && state->work.empty()) state->idle.notify_all();
    }
}

void ManualExecutor::run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
}

bool ManualExecutor::runNext() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (work_.empty()) return false;
        next = std::move(work_.front());
        work_.pop_front();
    }
    runGuarded(next);
    return true;
}

int ManualExecutor::runAll() {
    int count = 0;
    while (runNext()) ++count;
    return count;
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return work_.size();
}

}  // namespace veviva
