#pragma once
// The keyboard's held modifiers as the X server holds them: XKB state notices on our own
// connection, which come whichever window has the keyboard and during any grab (another
// program's window, a panel's grab, our own chord), so nothing polls.
#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/X11/Keyboard.h"

#include <memory>

namespace veviva::x11 {

class X11ModifierKeys final : public desktop::ModifierKeys {
public:
    // Nothing when the server has no XKB.
    static std::shared_ptr<X11ModifierKeys> open(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard);

    std::uint32_t held() const override { return held_.current(); }
    Subscription changes(std::function<void(std::uint32_t)> handler) const override;

private:
    X11ModifierKeys(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Keyboard> keyboard_;
    Subscription events_;
    Published<std::uint32_t> held_{0};
};

}  // namespace veviva::x11
