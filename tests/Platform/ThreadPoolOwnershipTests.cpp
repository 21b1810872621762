// A pool whose last owner is work running on it (the application's shared pool at exit, when
// work still running holds it): that worker ends the pool and must not wait for itself.
#include "Platform/BackgroundExecutor.h"

#include <gtest/gtest.h>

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
