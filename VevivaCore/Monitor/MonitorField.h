#pragma once
// The session monitor's observable state. Unlike Published<T> (which views use and which
// stays quiet on an equal value), every assignment here is announced: first the model's
// one will-change signal, then the field's own subscribers with the new value, then the
// store, then the field's change rule with the old value. Initial values announce nothing.
// Main thread only.
#include "Platform/Published.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veviva {

namespace monitorfield {

// Observers kept by id, so a callback may add or end observations while a call runs.
template <class... Args>
class ObserverList {
public:
    using Observer = std::function<void(const Args&...)>;

    ObserverList() : state_(std::make_shared<State>()) {}
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    [[nodiscard]] Subscription add(Observer observer) {
        const std::uint64_t id = ++state_->nextID;
        state_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
        });
    }

    void call(const Args&... args) const {
        const auto state = state_;
        const auto snapshot = state->entries;
        for (const Entry& entry : snapshot) {
            bool live = false;
            for (const Entry& current : state->entries)
                if (current.id == entry.id) live = true;
            if (live) (*entry.observer)(args...);
        }
    }
    std::size_t size() const { return state_->entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        std::vector<Entry> entries;
        std::uint64_t nextID = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace monitorfield

// The model-wide signal fired before any published field changes. It carries nothing:
// observers read the fields they need.
class WillChangeSignal {
public:
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) { return observers_.add(std::move(observer)); }
    void fire() const { observers_.call(); }

private:
    monitorfield::ObserverList<> observers_;
};

template <class T>
class MonitorField {
public:
    using Observer = std::function<void(const T&)>;
    // Runs after the store, with the value the field held before.
    using ChangeRule = std::function<void(const T& old)>;

    MonitorField(WillChangeSignal& willChange, T initial = T{}) : willChange_(&willChange), value_(std::move(initial)) {}
    MonitorField(const MonitorField&) = delete;
    MonitorField& operator=(const MonitorField&) = delete;

    const T& operator()() const { return value_; }
    const T& current() const { return value_; }

    // An announced assignment, also when the value equals the current one.
    void set(T value) {
        willChange_->fire();
        observers_.call(value);
        assignedEntries_ += entries(value);
        T old = std::exchange(value_, std::move(value));
        ++revision_;
        if (rule_) rule_(old);
    }
    // Assigns only a different value, so an equal one announces nothing.
    bool setIfDifferent(T value) requires std::equality_comparable<T> {
        if (value == value_) return false;
        set(std::move(value));
        return true;
    }

    // An announced change made in place, so that one entry of a large map costs one entry:
    // nothing is copied while no subscriber and no rule wants the new value apart from the old.
    // With either, it is an assignment of the changed copy, announced as `set` announces.
    template <class Change>
    void update(Change&& change) {
        if (observers_.size() == 0 && !rule_) {
            willChange_->fire();
            std::forward<Change>(change)(value_);
            ++revision_;
            return;
        }
        T next = value_;
        std::forward<Change>(change)(next);
        set(std::move(next));
    }

    // Announced changes so far: equal revisions, the same value.
    std::uint64_t revision() const { return revision_; }
    // Entries stored by whole assignments so far (one for a value that is no container): what
    // replacing the value cost, as tests count it.
    std::uint64_t assignedEntries() const { return assignedEntries_; }

    // The current value at once, then every assigned value before it is stored.
    [[nodiscard]] Subscription subscribe(Observer observer) {
        observer(value_);
        return observers_.add(std::move(observer));
    }

    // For the model's construction only: a value that announces nothing and runs no rule.
    void initialize(T value) { value_ = std::move(value); }
    void setChangeRule(ChangeRule rule) { rule_ = std::move(rule); }
    std::size_t observerCount() const { return observers_.size(); }

private:
    static std::uint64_t entries(const T& value) {
        if constexpr (requires { value.size(); }) return value.size();
        else return 1;
    }

    WillChangeSignal* willChange_;
    T value_;
    std::uint64_t revision_ = 0;
    std::uint64_t assignedEntries_ = 0;
    monitorfield::ObserverList<T> observers_;
    ChangeRule rule_;
};

}  // namespace veviva
