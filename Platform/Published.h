#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veviva {

// Ends an observation when it goes out of scope. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// The observations an object holds for its lifetime; a member of the observer.
class Subscriptions {
public:
    void add(Subscription subscription) { items_.push_back(std::move(subscription)); }
    Subscriptions& operator+=(Subscription subscription) {
        add(std::move(subscription));
        return *this;
    }
    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }

private:
    std::vector<Subscription> items_;
};

// An observable value owned by the main thread.
// set() notifies only on a real change, forceSet() always; subscribe() delivers the
// current value at once and then every change. A subscription may end inside a
// callback, and may outlive the value it observes.
template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    Published() : state_(std::make_shared<State>()) {}
    explicit Published(T initial) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& current() const { return state_->value; }
    const T& operator()() const { return state_->value; }

    // Returns whether the value changed (and observers were told).
    bool set(T value) {
        if (value == state_->value) return false;
        state_->value = std::move(value);
        notify();
        return true;
    }
    void forceSet(T value) {
        state_->value = std::move(value);
        notify();
    }

    // Observing does not change the value: both work on a const Published.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        observer(state_->value);
        return changes(std::move(observer));
    }
    // Like subscribe(), without the first delivery of the current value.
    [[nodiscard]] Subscription changes(Observer observer) const {
        const std::uint64_t id = ++state_->nextID;
        state_->observers.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                auto& list = state->observers;
                for (auto it = list.begin(); it != list.end(); ++it)
                    if (it->id == id) {
                        list.erase(it);
                        break;
                    }
            }
        });
    }
    std::size_t observerCount() const { return state_->observers.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        T value{};
        std::vector<Entry> observers;
        std::uint64_t nextID = 0;
    };

    void notify() {
        // A snapshot, so callbacks may subscribe or unsubscribe; one that was removed
        // meanwhile is not called.
        const auto snapshot = state_->observers;
        const auto state = state_;
        for (const Entry& entry : snapshot) {
            bool stillThere = false;
            for (const Entry& live : state->observers)
                if (live.id == entry.id) stillThere = true;
            if (stillThere) (*entry.observer)(state->value);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace veviva
