#pragma once
// The pointer and the keyboard's modifier keys, read globally (whatever window is in
// front), for the island's pointer sampling.
#include "Platform/Desktop/Geometry.h"

#include <cstdint>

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
    Point position;               // desktop coordinates
    std::uint32_t modifierFlags = 0;
    std::uint32_t pressedButtons = 0;
    bool operator==(const PointerSample&) const = default;
};

class PointerSource {
public:
    virtual ~PointerSource() = default;
    // One global reading; cheap enough for 20 samples a second.
    virtual PointerSample sample() const = 0;
};

class SimulatedPointer final : public PointerSource {
public:
    PointerSample sample() const override {
        ++samples_;
        return current_;
    }
    void set(PointerSample sample) { current_ = sample; }
    void moveTo(Point position) { current_.position = position; }
    void setModifierFlags(std::uint32_t flags) { current_.modifierFlags = flags; }
    void setPressedButtons(std::uint32_t buttons) { current_.pressedButtons = buttons; }
    int sampleCount() const { return samples_; }

private:
    PointerSample current_;
    mutable int samples_ = 0;
};

}  // namespace veviva::desktop
