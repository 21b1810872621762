#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veviva {

// Where blocking work (reading files, running tools, talking to sockets) runs, off the
// main thread. Results go back through a MainQueue. Work must not throw; an exception
// that escapes is logged and dropped.
class BackgroundExecutor {
public:
    virtual ~BackgroundExecutor() = default;
    virtual void run(std::function<void()> work) = 0;

    // The application's shared pool. Its workers give way to the main thread on a busy machine:
    // for passes and reads nobody is waiting on at that moment.
    static std::shared_ptr<BackgroundExecutor> system();
    // A small pool at the program's own priority for what a user waits on: an answer sent, a
    // jump, the check that lets a card open the island. Not for passes or long reads.
    static std::shared_ptr<BackgroundExecutor> awaited();
    // An owner's pool for awaited work: `awaited` when given, else its one injected `executor`
    // (tests hand a single executor), else awaited().
    static std::shared_ptr<BackgroundExecutor> awaitedOr(std::shared_ptr<BackgroundExecutor> awaited,
                                                         const std::shared_ptr<BackgroundExecutor>& executor);
    // At quit, before the program's objects and statics go: both pools finish their work
    // within `limit` (see ThreadPoolExecutor::finish).
    static void finishSystem(std::chrono::milliseconds limit);
};

// A fixed set of worker threads. Destroying it drops work that has not started and
// waits for the work that has (blocking work carries its own time limits).
class ThreadPoolExecutor final : public BackgroundExecutor {
public:
    // `lowered`: the workers give way to the main thread and the hook relay on a busy machine
    // (see threadpriority::lowerCurrentThread), for work nobody is waiting on at that moment.
    enum class Priority { own, lowered };

    // `name` is the worker threads' name (cut to 15 bytes).
    explicit ThreadPoolExecutor(std::size_t threads, std::string name = "Zadadizu work", Priority priority = Priority::own);
    ~ThreadPoolExecutor() override;
    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    void run(std::function<void()> work) override;
    // Runs the queued work and what it queues in turn, then ends the workers. Work still running
    // after `limit` is let go (its worker finishes on its own) and what is still queued dropped;
    // true when everything finished. Work submitted afterwards is dropped.
    bool finish(std::chrono::milliseconds limit);

private:
    // Shared with the workers: the last owner of the pool may be work running on one of them.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
        std::size_t running = 0;
        std::condition_variable idle;
    };
    static void loop(const std::shared_ptr<State>& state, const std::string& name, Priority priority);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::string name_;
    std::vector<std::thread> threads_;
};

// Collects work until the test runs it, on the test's own thread.
class ManualExecutor final : public BackgroundExecutor {
public:
    void run(std::function<void()> work) override;
    // Runs what was submitted so far and what that submits in turn; returns the count.
    int runAll();
    // Runs only the oldest piece of work; false when there is none.
    bool runNext();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

}  // namespace veviva
