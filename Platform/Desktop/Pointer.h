#pragma once
// The pointer and the keyboard's modifier keys, for the island's pointer sampling: read
// globally where the window system allows it, else known only over the program's own windows.
// `ModifierKeys` follows the modifiers alone, wherever the keyboard is, without sampling.
#include "Platform/Geometry.h"
#include "Platform/Published.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace veviva::desktop {

// The modifier flag bits, the same as the key events' flags of the core.
namespace modifierflags {
inline constexpr std::uint32_t shift = 1u << 0;
inline constexpr std::uint32_t control = 1u << 1;
inline constexpr std::uint32_t option = 1u << 2;   // Alt
inline constexpr std::uint32_t command = 1u << 3;  // Super
inline constexpr std::uint32_t capsLock = 1u << 4;
inline constexpr std::uint32_t numericPad = 1u << 6;
}  // namespace modifierflags

namespace mousebuttons {
inline constexpr std::uint32_t left = 1u << 0;
inline constexpr std::uint32_t right = 1u << 1;
inline constexpr std::uint32_t middle = 1u << 2;
}  // namespace mousebuttons

struct PointerSample {
    Point position;  // desktop coordinates
    // False when the source cannot tell where the pointer is (it is over no window of ours);
    // `position` is then where it was last seen.
    bool known = true;
    std::uint32_t modifierFlags = 0;
    std::uint32_t pressedButtons = 0;
    bool operator==(const PointerSample&) const = default;
};

class PointerSource {
public:
    virtual ~PointerSource() = default;
    // One global reading; cheap enough for 20 samples a second.
    virtual PointerSample sample() const = 0;
    // Whether observeMotion hears every move of the pointer and every press or release of
    // its buttons, so that a reader may stop polling while nothing moves.
    virtual bool reportsMotion() const { return false; }
    // `handler` runs on the main thread after the pointer moved or a button changed (many
    // moves may give one call) until the subscription ends. It carries no position: the
    // reader samples when it wants one. A source that does not report motion never calls it.
    [[nodiscard]] virtual Subscription observeMotion(std::function<void()> handler) const {
        (void)handler;
        return {};
    }
    // How many presses of the left, middle or right button the motion observers have heard
    // so far (wheel turns not counted). A press and its release may both be over by the time
    // a handler samples, so a reader that must not miss a click compares this count.
    virtual std::uint64_t buttonPresses() const { return 0; }
};

// The keyboard's held modifier keys as the window system holds them, whichever window has the
// keyboard and during any grab: a reader is told of every change instead of sampling. Where no
// such source exists the pointer's samples are all there is.
class ModifierKeys {
public:
    virtual ~ModifierKeys() = default;
    // The `modifierflags` bits held now.
    virtual std::uint32_t held() const = 0;
    // `handler` runs on the main thread after the held modifiers changed, with the new bits.
    [[nodiscard]] virtual Subscription changes(std::function<void(std::uint32_t)> handler) const = 0;
};

class SimulatedModifierKeys final : public ModifierKeys {
public:
    std::uint32_t held() const override { return held_.current(); }
    Subscription changes(std::function<void(std::uint32_t)> handler) const override {
        return held_.changes([handler = std::move(handler)](const std::uint32_t& flags) { handler(flags); });
    }
    void hold(std::uint32_t flags) { held_.set(flags); }

private:
    Published<std::uint32_t> held_{0};
};

class SimulatedPointer final : public PointerSource {
public:
    PointerSample sample() const override {
        ++samples_;
        return current_;
    }
    // Moves and button changes reach the motion observers (at once) only once this is on.
    void setReportsMotion(bool reports) { reportsMotion_ = reports; }
    bool reportsMotion() const override { return reportsMotion_; }
    Subscription observeMotion(std::function<void()> handler) const override {
        if (!reportsMotion_) return {};
        auto shared = std::make_shared<std::function<void()>>(std::move(handler));
        observers_->push_back(shared);
        std::weak_ptr<std::vector<std::shared_ptr<std::function<void()>>>> weak = observers_;
        return Subscription([weak, shared] {
            if (auto list = weak.lock()) std::erase(*list, shared);
        });
    }
    std::size_t motionObserverCount() const { return observers_->size(); }

    void set(PointerSample sample) {
        const bool moved = sample.position != current_.position || sample.pressedButtons != current_.pressedButtons ||
                           sample.known != current_.known;
        current_ = sample;
        if (moved) reportMotion();
    }
    void moveTo(Point position) {
        const bool moved = position != current_.position || !current_.known;
        current_.position = position;
        current_.known = true;
        if (moved) reportMotion();
    }
    // The pointer left the windows a source that knows only its own windows can see.
    void leave() {
        const bool changed = current_.known;
        current_.known = false;
        if (changed) reportMotion();
    }
    void setModifierFlags(std::uint32_t flags) { current_.modifierFlags = flags; }
    void setPressedButtons(std::uint32_t buttons) {
        const bool changed = buttons != current_.pressedButtons;
        if (reportsMotion_ && (buttons & ~current_.pressedButtons)) ++presses_;
        current_.pressedButtons = buttons;
        if (changed) reportMotion();
    }
    int sampleCount() const { return samples_; }
    std::uint64_t buttonPresses() const override { return presses_; }

private:
    void reportMotion() {
        if (!reportsMotion_) return;
        const auto snapshot = *observers_;
        for (const auto& observer : snapshot)
            if (std::find(observers_->begin(), observers_->end(), observer) != observers_->end()) (*observer)();
    }

    PointerSample current_;
    mutable int samples_ = 0;
    std::uint64_t presses_ = 0;
    bool reportsMotion_ = false;
    std::shared_ptr<std::vector<std::shared_ptr<std::function<void()>>>> observers_ =
        std::make_shared<std::vector<std::shared_ptr<std::function<void()>>>>();
};

}  // namespace veviva::desktop
