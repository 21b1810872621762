#pragma once
// The pointer, its buttons and the modifier keys, from one QueryPointer on the root window.
// Where the server speaks XInput 2.2, raw motion and button events on the root tell when the
// pointer moved, wherever it is and whoever holds a grab; they are asked for only while
// someone observes, so a still pointer and an unobserved one cost nothing.
#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/X11/Keyboard.h"

#include <cstdint>
#include <optional>

namespace veviva::x11 {

class X11Pointer final : public desktop::PointerSource {
public:
    X11Pointer(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard);
    ~X11Pointer() override;
    X11Pointer(const X11Pointer&) = delete;
    X11Pointer& operator=(const X11Pointer&) = delete;

    desktop::PointerSample sample() const override;
    bool reportsMotion() const override { return inputOpcode_.has_value(); }
    Subscription observeMotion(std::function<void()> handler) const override;
    std::uint64_t buttonPresses() const override;

private:
    struct Observers;

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Keyboard> keyboard_;
    std::optional<std::uint8_t> inputOpcode_;  // XInput's major opcode, when 2.2 or later is there
    std::shared_ptr<Observers> observers_;
};

}  // namespace veviva::x11
