/*
 * Queues hook events from pushing threads and delivers them from turns posted to the main queue.
 * push() appends under the mutex and posts a turn when none is pending; a turn takes events one by
 * one, calls the handler outside the lock, and posts its successor while entries remain. Posted
 * turns share ownership of the state, so one that runs after the HookIntake is gone finds it
 * stopped and returns. stop() empties the queue and releases held pushers.
 */
#include "VevivaCore/Hooks/HookIntake.h"

#include "Platform/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace veviva {

struct HookIntake::State {
    std::shared_ptr<MainQueue> queue;
    Deliver deliver;
    std::size_t batch = defaultBatch;
    std::size_t capacity = defaultCapacity;
    std::chrono::nanoseconds passTime = defaultPassTime;

    struct Entry {
        Event event;
        std::string rowID;
    };
    mutable std::mutex mutex;
    std::condition_variable room;
    std::deque<Entry> entries;
    std::size_t ordinary = 0;  // entries without a waiting hook
    std::size_t requests = 0;  // entries with one
    // True from the push that posts a turn until a turn finds the queue empty, so at most one turn
    // is outstanding.
    bool scheduled = false;
    bool stopped = false;

    // With the lock held: the next event, a waiting request's row first (its earlier events
    // before it).
    Entry next() {
        auto at = entries.begin();
        if (requests > 0) {
            auto request =
                std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.event.responder != nullptr; });
            // The search ends at the request, so the request itself is taken when its row has
            // nothing earlier. With A1, B1, A2 and B's request queued, the order is B1, B's
            // request, A1, A2.
            at = std::find_if(entries.begin(), request, [&](const Entry& e) { return e.rowID == request->rowID; });
        }
        Entry taken = std::move(*at);
        entries.erase(at);
        --(taken.event.responder ? requests : ordinary);
        return taken;
    }

    static void turn(const std::shared_ptr<State>& state) {
        // A pass takes a bounded count of events and stops early once it has run its time: the
        // rest waits for the next pass, and input and timers run in between.
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t taken = 0;; ++taken) {
            std::optional<Entry> entry;
            {
                std::lock_guard lock(state->mutex);
                if (state->stopped) return;
                const bool spent = taken >= state->batch || std::chrono::steady_clock::now() - started >= state->passTime;
                if (state->entries.empty() || spent) {
                    state->scheduled = !state->entries.empty();
                    if (state->scheduled) state->queue->post([state] { turn(state); });
                    break;
                }
                entry = state->next();
            }
            // Each removal may free a place for a held push, which checks the ordinary count again
            // itself.
            state->room.notify_all();
            try {
                // Called without the lock, so pushes go on during a slow delivery; an exception
                // caught here costs only this event.
                state->deliver(entry->event);
            } catch (const std::exception& error) {
                Log::error("hooks", std::string("hook event not delivered: ") + error.what());
            }
        }
    }
};

HookIntake::HookIntake(std::shared_ptr<MainQueue> queue, Deliver deliver, std::size_t batch, std::size_t capacity,
                       std::chrono::nanoseconds passTime)
    : state_(std::make_shared<State>()) {
    state_->passTime = passTime;
    state_->queue = std::move(queue);
    state_->deliver = std::move(deliver);
    // A batch of 0 would end every pass before its first event, and a capacity of 0 would hold
    // ordinary pushes until stop.
    state_->batch = std::max<std::size_t>(1, batch);
    state_->capacity = std::max<std::size_t>(1, capacity);
}

HookIntake::~HookIntake() { stop(); }

void HookIntake::push(Event event) {
    State::Entry entry{std::move(event), {}};
    // Reads the payload, so it is done before the lock is taken.
    entry.rowID = entry.event.message.rowID();
    const bool request = entry.event.responder != nullptr;
    bool post = false;
    {
        std::unique_lock lock(state_->mutex);
        if (!request) state_->room.wait(lock, [&] { return state_->stopped || state_->ordinary < state_->capacity; });
        if (state_->stopped) {
            lock.unlock();
            if (request) entry.event.responder->respond(std::nullopt);
            return;
        }
        ++(request ? state_->requests : state_->ordinary);
        state_->entries.push_back(std::move(entry));
        // A running turn still counts as scheduled and will see this entry.
        post = !std::exchange(state_->scheduled, true);
    }
    if (post) state_->queue->post([state = state_] { State::turn(state); });
}

void HookIntake::stop() {
    std::deque<State::Entry> left;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
        left = std::move(state_->entries);
        state_->entries.clear();
        state_->ordinary = state_->requests = 0;
    }
    state_->room.notify_all();
    // Answered after unlocking, so no connection is ended with the mutex held.
    for (auto& entry : left)
        if (entry.event.responder) entry.event.responder->respond(std::nullopt);
}

std::size_t HookIntake::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

}  // namespace veviva
