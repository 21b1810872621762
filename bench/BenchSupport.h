#pragma once
// What the benchmarks share: a main queue the benchmark's own loop drains, timing in wall
// and CPU seconds, and the /proc floor.
#include "Platform/MainQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace benchsupport {

// The best of `rounds` runs of `work`, in wall seconds.
inline double bestOf(int rounds, const std::function<void()>& work) {
    double fastest = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

// Posts from the readers' threads wake the benchmark's own loop.
class WaitingQueue final : public veviva::MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        wake_.notify_one();
    }
    void postAfter(double, std::function<void()>) override {}  // timers are not started here
    // Runs posted work until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !work_.empty(); });
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
};

struct Cost {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of user and system time, threads and children included
};

inline double cpuSeconds() {
    auto total = [](int who) {
        rusage usage{};
        ::getrusage(who, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

template <class F>
Cost measure(F&& work) {
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpu};
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One listing of /proc with every process's stat line: what a scan of the processes cannot
// do without. Returns the processes read.
inline std::size_t readProc() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    char buffer[4096];
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, buffer, sizeof buffer) > 0) ++count;
        ::close(fd);
    }
    ::closedir(dir);
    return count;
}

}  // namespace benchsupport
