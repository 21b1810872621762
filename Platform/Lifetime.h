#pragma once
// How long an object lives, for the work it hands out: callbacks posted to a queue, given to a
// worker or to another object carry a `Lifetime::Watch` and do nothing once the object is gone.
// The lifetime ends when its owner destroys it, or earlier where the owner calls `end` (first
// thing in a destructor whose body would otherwise still run callbacks). Ended and watched on the
// owner's thread; a watch may be copied to, and read on, any thread.
#include <memory>

namespace veviva {

class Lifetime {
public:
    class Watch {
    public:
        Watch() = default;
        // The object still lives.
        explicit operator bool() const { return !token_.expired(); }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<const char> token) : token_(std::move(token)) {}
        std::weak_ptr<const char> token_;
    };

    Lifetime() = default;
    ~Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Watch watch() const { return Watch(token_); }
    void end() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>();
};

}  // namespace veviva
