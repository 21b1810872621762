// Lowered pools: their workers give way; what they start (threads, pools, programs, the
// threads that read for a card) keeps the program's own priority, as does the main thread.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/FolderWatch.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/ThreadPriority.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/ThreadStanding.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace veviva;

using namespace testsupport;

namespace {

// Runs the measurement as a job on the pool and blocks until the worker has stored its answer,
// which lets the job use the caller's locals by reference. It must not be called from the sole
// worker of the same pool: that worker would wait for a job that it alone could run.
Standing onPool(BackgroundExecutor& pool, std::function<Standing()> measure = ofThisThread) {
    std::promise<Standing> standing;
    pool.run([&] { standing.set_value(measure()); });
    return standing.get_future().get();
}

}  // namespace

TEST(ThreadPriority, LoweredPoolsWorkersGiveWayWhileTheCallerAndOtherPoolsKeepTheirs) {
    if (!ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    // The main thread is measured before the pools below are made; the expected standings are
    // derived from this value, so the test holds whatever priority it was started with.
    const Standing mine = ofThisThread();
    ThreadPoolExecutor loweredPool(2, "lowered test", ThreadPoolExecutor::Priority::lowered);
    ThreadPoolExecutor ownPool(1, "own test");
    struct Case {
        const char* pool;
        BackgroundExecutor& executor;
        Standing expected;
    };
    const Case cases[] = {
        {"the program's shared pool", *BackgroundExecutor::system(), loweredFrom(mine)},
        {"the program's pool for awaited work", *BackgroundExecutor::awaited(), mine},
        {"a lowered pool", loweredPool, loweredFrom(mine)},
        {"a pool at its own priority", ownPool, mine},
    };
    // The job measures the worker that runs it, so each row tells about a thread of that pool and
    // not about the caller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool);
        EXPECT_EQ(onPool(c.executor), c.expected);
    }
    // Measured again after the pools have been made and used: a lowering that reached beyond the
    // worker threads would show here.
    EXPECT_EQ(ofThisThread(), mine) << "the main thread keeps its own priority";
}

TEST(ThreadPriority, WhatLoweredWorkStartsKeepsTheProgramsPriority) {
    if (!ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    const Standing mine = ofThisThread();
    ThreadPoolExecutor pool(1, "lowered test", ThreadPoolExecutor::Priority::lowered);

    // In each row the lowered worker starts something and returns the standing of what it started,
    // not its own.
    struct Case {
        const char* started;
        std::function<Standing()> measure;  // run on the lowered worker
        Standing expected;
    };
    // Starts a thread that measures itself. The join comes before the return, so the value is
    // written by the time it is read.
    auto threadStanding = [](bool atOwnPriority) {
        Standing standing;
        auto start = [&] { return std::thread([&] { standing = ofThisThread(); }); };
        std::thread thread;
        // Just the creation runs at the program's priority, for that is the moment a new thread
        // takes over its creator's standing. The measuring itself happens later, on the new
        // thread.
        if (atOwnPriority) threadpriority::atOwnPriority([&] { thread = start(); });
        else thread = start();
        thread.join();
        return standing;
    };
    const Case cases[] = {
        // The fault the helper is there for: a thread inherits its starter's priority.
        {"a thread started directly", [&] { return threadStanding(false); }, loweredFrom(mine)},
        {"a thread started at the program's priority", [&] { return threadStanding(true); }, mine},
        {"a pool's workers",
         [] {
             // The lowered worker makes this pool and then waits for its worker. The two pools are
             // distinct, so the wait cannot block itself.
             ThreadPoolExecutor inner(1, "inner test");
             return onPool(inner);
         },
         mine},
        {"a program",
         [] {
             // /proc/self/stat describes the process that reads it, here cat, so the output
             // carries the standing of the started program itself.
             auto outcome = ChildProcess::run({.executable = "/bin/cat", .arguments = {"/proc/self/stat"}});
             if (!outcome.result || outcome.result->status != 0) return Standing{};
             return fromStatLine(outcome.result->output).value_or(Standing{});
         },
         mine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.started);
        EXPECT_EQ(onPool(pool, c.measure), c.expected);
    }
}

// Whoever asks for it first, the pool for what a user waits on keeps the program's priority: in
// the program the first to ask may be a lowered worker. (A case of its own process, so this is
// the first ask.)
TEST(ThreadPriority, ThePoolForAwaitedWorkFirstAskedForByLoweredWorkKeepsTheProgramsPriority) {
    if (!ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    const Standing mine = ofThisThread();
    ThreadPoolExecutor pool(1, "lowered test", ThreadPoolExecutor::Priority::lowered);
    // Makes sure that the asker really is lowered; otherwise the next check would prove nothing.
    const Standing asker = onPool(pool);
    ASSERT_EQ(asker, loweredFrom(mine));
    // Two jobs are nested: the outer one, on the lowered worker, asks for the awaited pool, and
    // the inner one measures a worker of that pool.
    EXPECT_EQ(onPool(pool, [] { return onPool(*BackgroundExecutor::awaited()); }), mine);
    // The job above reaches a single worker; this goes through the threads found under the name.
    for (const auto& standing : threadsNamed("Zadadizu now")) EXPECT_EQ(standing, mine);
}

TEST(ThreadPriority, WorkStartedAtTheProgramsPriorityHandsBackWhatItThrows) {
    ThreadPoolExecutor pool(1, "lowered test", ThreadPoolExecutor::Priority::lowered);
    std::promise<std::string> caught;
    // The exception has to come out of atOwnPriority on the same worker, where the job catches it
    // by type. The promise carries the message to the test's thread, and the "nothing" branch
    // keeps the get below from waiting forever if no exception arrives.
    pool.run([&] {
        try {
            threadpriority::atOwnPriority([] { throw std::runtime_error("no thread"); });
            caught.set_value("nothing");
        } catch (const std::runtime_error& error) {
            caught.set_value(error.what());
        }
    });
    EXPECT_EQ(caught.get_future().get(), "no thread");
}

TEST(ThreadPriority, ThreadsThatReadForACardKeepTheProgramsPriorityWhenLoweredWorkStartsThem) {
    if (!ordinaryPolicy()) GTEST_SKIP() << "the test runs under a policy the program leaves alone";
    const Standing mine = ofThisThread();
    testsupport::TempDir temp;
    ThreadPoolExecutor pool(1, "lowered test", ThreadPoolExecutor::Priority::lowered);
    // The watch is started on the lowered worker but handed to the test's thread, which owns it
    // from then on.
    std::promise<std::unique_ptr<FolderWatch>> started;
    pool.run([&] {
        started.set_value(
            FolderWatch::start({temp.path()}, std::make_shared<ManualMainQueue>(), [](const auto&, const auto&) {}));
    });
    // Held until the end of the test, so the watch is still alive while its threads are looked up.
    auto watch = started.get_future().get();
    ASSERT_TRUE(watch);
    for (const auto& standing : threadsNamed("folder watch")) EXPECT_EQ(standing, mine);
}
