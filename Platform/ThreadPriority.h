#pragma once
// Background threads give way to the main thread and to the hook relay when the machine is busy:
// a click's decision and a card's first frame should not wait for a core behind our own pools.
#include <functional>
#include <thread>
#include <utility>

namespace veviva::threadpriority {

// Makes the calling thread a batch thread a few nice steps below the program. A lowered thread
// stays lowered (going back needs a privilege the program does not have), and threads and
// processes it starts would inherit that: start those through `atOwnPriority`. False where
// the system refused or offers nothing of the kind; the thread then carries on as it was.
bool lowerCurrentThread();

// Runs `step` where the threads and processes it starts get the program's own priority: at
// once on a thread that was not lowered, else on a helper thread that never is, the caller
// waiting. What `step` throws reaches the caller. Keep `step` short: lowered callers queue.
void atOwnPriority(const std::function<void()>& step);

// A thread started as std::thread(args...) would be, at the program's own priority.
template <class... Args>
std::thread startThread(Args&&... args) {
    std::thread started;
    atOwnPriority([&] { started = std::thread(std::forward<Args>(args)...); });
    return started;
}

}  // namespace veviva::threadpriority
