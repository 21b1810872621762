/*
 * Exercises the thread pool with real threads and the manual executor without any. The pool has to
 * outlive work that throws, and its destruction has to wait for work already started. The manual
 * executor keeps work queued until a test asks for it.
 */
#include "Platform/BackgroundExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace veviva;

TEST(BackgroundExecutor, PoolRunsEverythingAndSurvivesThrowingWork) {
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::condition_variable done;
    {
        ThreadPoolExecutor pool(3, "a very long worker name");
        pool.run([] { throw std::runtime_error("boom"); });
        for (int i = 0; i < 50; ++i)
            pool.run([&] {
                // Only the last increment yields 50. Taking the mutex before notifying keeps the
                // signal from falling between the waiter's check and its sleep, where it would be
                // lost.
                if (++ran == 50) {
                    std::lock_guard lock(mutex);
                    done.notify_all();
                }
            });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return ran.load() == 50; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(BackgroundExecutor, DestroyingThePoolWaitsForStartedWork) {
    std::atomic<bool> started{false}, release{false}, finished{false};
    auto pool = std::make_unique<ThreadPoolExecutor>(1);
    pool->run([&] {
        started = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    while (!started) std::this_thread::yield();
    std::thread releaser([&] { release = true; });
    pool.reset();  // returns only once the started work has ended
    releaser.join();
    EXPECT_TRUE(finished.load());
}

TEST(BackgroundExecutor, ManualExecutorRunsOnlyWhenTold) {
    ManualExecutor executor;
    std::vector<int> order;
    executor.run([&] {
        order.push_back(1);
        executor.run([&] { order.push_back(3); });
    });
    executor.run([&] { order.push_back(2); });
    EXPECT_EQ(executor.pendingCount(), 2u);
    EXPECT_TRUE(executor.runNext());
    EXPECT_EQ(order, std::vector<int>{1});
    // The nested work joined the queue behind the second item, so two are left, run as 2 then 3.
    EXPECT_EQ(executor.runAll(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
