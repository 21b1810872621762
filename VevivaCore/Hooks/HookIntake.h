#pragma once
// Hook events on their way from the bridge's thread to the monitor on the main thread. They
// are handed over a bounded batch per turn of the main queue (a count and a time), so the main thread answers input
// between batches however fast events come; a waiting request goes before other sessions'
// ordinary events (after its own session's earlier ones), so its card shows at once. Past
// `capacity` ordinary events the bridge's thread is held until a batch was taken, and new
// connections wait in the listen backlog, where relays wait within their own limits.
#include "Platform/MainQueue.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Hooks/HookResponder.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace veviva {

class HookIntake {
public:
    struct Event {
        HookMessage message;
        std::shared_ptr<HookResponder> responder;  // a waiting request's connection
        std::shared_ptr<const PreparedHookRequest> prepared;
    };
    // Main thread, once per event, in the order they are taken.
    using Deliver = std::function<void(const Event&)>;

    static constexpr std::size_t defaultBatch = 64;
    // A pass stops taking events once it ran this long, whatever each costs.
    static constexpr std::chrono::milliseconds defaultPassTime{8};
    static constexpr std::size_t defaultCapacity = 1024;

    HookIntake(std::shared_ptr<MainQueue> queue, Deliver deliver, std::size_t batch = defaultBatch,
               std::size_t capacity = defaultCapacity, std::chrono::nanoseconds passTime = defaultPassTime);
    ~HookIntake();
    HookIntake(const HookIntake&) = delete;
    HookIntake& operator=(const HookIntake&) = delete;

    // Any thread. Holds the caller while `capacity` ordinary events wait; a waiting request is
    // never held (the bridge bounds those).
    void push(Event event);
    // Nothing is delivered any more; a waiting hook still here is closed without a reply and a
    // held push returns. Call it before the bridge stops: the bridge's thread may be held here.
    void stop();
    // Events not delivered yet.
    std::size_t pending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace veviva
