// A pool whose last owner is work running on it (the application's shared pool at exit, when
// work still running holds it): that worker ends the pool and must not wait for itself.
#include "Platform/BackgroundExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using namespace veviva;

TEST(BackgroundExecutor, WorkThatReleasesThePoolsLastReferenceEndsItOnItsOwnWorker) {
    auto holder = std::make_shared<std::shared_ptr<ThreadPoolExecutor>>(std::make_shared<ThreadPoolExecutor>(2, "owned"));
    std::weak_ptr<ThreadPoolExecutor> watch = *holder;
    std::promise<void> ended;
    auto endedFuture = ended.get_future();
    (*holder)->run([holder, &ended] {
        holder->reset();  // the pool ends here, on one of its own workers
        ended.set_value();
    });
    holder.reset();
    endedFuture.wait();
    EXPECT_TRUE(watch.expired());
}

TEST(BackgroundExecutor, FinishRunsWhatIsQueuedThenLetsGoOfWorkThatOverstays) {
    {
        ThreadPoolExecutor pool(2, "finish");
        std::atomic<int> ran{0};
        for (int i = 0; i < 5; ++i)
            pool.run([&pool, &ran] {
                ++ran;
                pool.run([&ran] { ++ran; });  // queued by queued work: still run
            });
        EXPECT_TRUE(pool.finish(std::chrono::seconds(60)));
        EXPECT_EQ(ran.load(), 10);
        pool.run([&ran] { ++ran; });  // after the end: dropped
        EXPECT_EQ(ran.load(), 10);
    }

    // Work blocked past the limit: finish gives up on it, and neither it nor the pool's end waits.
    std::promise<void> release;
    std::promise<void> done;
    auto pool = std::make_unique<ThreadPoolExecutor>(1, "overstay");
    std::promise<void> started;
    pool->run([&] {
        started.set_value();
        release.get_future().wait();
        done.set_value();
    });
    bool queuedRan = false;
    started.get_future().wait();
    pool->run([&queuedRan] { queuedRan = true; });
    EXPECT_FALSE(pool->finish(std::chrono::milliseconds(20)));
    pool.reset();
    release.set_value();
    done.get_future().wait();
    EXPECT_FALSE(queuedRan);
}
