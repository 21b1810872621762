#include "Platform/BackgroundExecutor.h"

#include "Platform/Log.h"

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

std::shared_ptr<BackgroundExecutor> BackgroundExecutor::system() {
    static const auto shared = std::make_shared<ThreadPoolExecutor>(
        std::max(4u, std::min(8u, std::thread::hardware_concurrency())), "Zadadizu work");
    return shared;
}

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t threads, std::string name) : name_(std::move(name)) {
    if (name_.size() > 15) name_.resize(15);
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        work_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ThreadPoolExecutor::run(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void ThreadPoolExecutor::loop() {
    pthread_setname_np(pthread_self(), name_.c_str());
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (stopping_) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        runGuarded(next);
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
