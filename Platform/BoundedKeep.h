#pragma once
// Values kept by key up to a bound, for pictures drawn again and again (a tile per size, the
// tray's pictures per count): the first ask for a key makes its value, later asks get it back.
// Once the keep holds `bound` values, a new key clears it first: the keys in use come back at
// once, and what is no longer asked for goes. With `Guard::locked` it may be asked from any
// thread (a value is made under the lock, and handed out as a copy); otherwise one thread asks,
// and a value handed out stays valid until a new key clears the keep.
#include <cstddef>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

namespace veviva {

enum class Guard { oneThread, locked };

template <typename Key, typename Value, Guard guard = Guard::oneThread>
class BoundedKeep {
public:
    explicit BoundedKeep(std::size_t bound) : bound_(bound < 1 ? 1 : bound) {}
    BoundedKeep(const BoundedKeep&) = delete;
    BoundedKeep& operator=(const BoundedKeep&) = delete;

    // The value kept for `key`, made by `make()` when there is none.
    template <typename Make>
    std::conditional_t<guard == Guard::locked, Value, const Value&> get(const Key& key, Make&& make) {
        if constexpr (guard == Guard::locked) {
            const std::lock_guard lock(mutex_);
            return find(key, std::forward<Make>(make));
        } else {
            return find(key, std::forward<Make>(make));
        }
    }

    std::size_t size() const {
        if constexpr (guard == Guard::locked) {
            const std::lock_guard lock(mutex_);
            return kept_.size();
        } else {
            return kept_.size();
        }
    }

private:
    template <typename Make>
    const Value& find(const Key& key, Make&& make) {
        if (auto found = kept_.find(key); found != kept_.end()) return found->second;
        if (kept_.size() >= bound_) kept_.clear();
        return kept_.emplace(key, std::forward<Make>(make)()).first->second;
    }

    const std::size_t bound_;
    std::map<Key, Value> kept_;
    mutable std::conditional_t<guard == Guard::locked, std::mutex, std::false_type> mutex_{};
};

}  // namespace veviva
