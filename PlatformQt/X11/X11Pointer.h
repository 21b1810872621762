#pragma once
// The pointer, its buttons and the modifier keys, from one QueryPointer on the root window.
#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/X11/Keyboard.h"

namespace veviva::x11 {

class X11Pointer final : public desktop::PointerSource {
public:
    X11Pointer(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard)
        : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {}
    desktop::PointerSample sample() const override;

private:
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Keyboard> keyboard_;
};

}  // namespace veviva::x11
