// The Qt main queue as the program's background threads use it: work posted from any thread
// runs on the context's thread in the order posted, and posts that race the context's end
// never reach it (the sanitizers see any touch of the gone object).
#include "PlatformQt/QtMainQueue.h"

#include "tests/PlatformQt/X11TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace veviva;
using x11test::spinUntil;

TEST(QtMainQueue, WorkFromOtherThreadsRunsOnTheContextsThreadInOrder) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    QObject context;
    auto queue = std::make_shared<QtMainQueue>(&context);
    std::vector<int> order;
    bool everyOnTheMainThread = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            queue->post([&, i] {
                everyOnTheMainThread = everyOnTheMainThread && QThread::currentThread() == context.thread();
                order.push_back(i);
            });
        queue->postAfter(0.01, [&] { order.push_back(100); });
    });
    poster.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 101; }));
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_TRUE(everyOnTheMainThread);
}

TEST(QtMainQueue, PostsThatRaceTheContextsEndAreDroppedWithoutTouchingIt) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto* context = new QObject;
    auto queue = std::make_shared<QtMainQueue>(context);
    std::atomic<int> ran = 0;
    std::atomic<bool> stop = false;
    std::atomic<int> posts = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            while (!stop) {
                queue->post([&] { ++ran; });
                queue->postAfter(0.001, [&] { ++ran; });
                ++posts;
            }
        });
    // The context goes while the threads post; some work ran before, the rest is dropped.
    ASSERT_TRUE(spinUntil([&] { return ran > 0; }));
    ASSERT_TRUE(spinUntil([&] { return posts > 1000; }));
    delete context;
    const int before = posts;
    ASSERT_TRUE(spinUntil([&] { return posts > before + 1000; }));
    stop = true;
    for (auto& poster : posters) poster.join();
    QCoreApplication::processEvents();
    const int settled = ran;
    queue->post([&] { ++ran; });
    queue->postAfter(0.001, [&] { ++ran; });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, settled);
}
