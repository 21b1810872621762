#pragma once
// The X server's keyboard as our connection sees it: which key code sits at each
// position, which modifier bits Alt, Super and NumLock use, and change notices.
#include "PlatformQt/X11/KeyTable.h"
#include "PlatformQt/X11/X11Connection.h"

#include <functional>
#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace veviva::x11 {

class Keyboard {
public:
    explicit Keyboard(std::shared_ptr<Connection> connection);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The X key code at the position of a stored key code; nothing for an unknown key
    // or one the keyboard lacks.
    std::optional<std::uint8_t> keyCode(std::uint32_t macKeyCode) const;
    const ModifierMasks& masks() const { return masks_; }
    // Whether the server sends no release between auto-repeated presses.
    bool detectableAutoRepeat() const { return detectableAutoRepeat_; }
    // The first event number of XKB on the connection; 0 without XKB.
    std::uint8_t xkbEventBase() const { return xkbEventBase_; }
    // Called after the keyboard mapping changed (and was read again).
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    void reload();
    void readModifierMasks();

    std::shared_ptr<Connection> connection_;
    Subscription events_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::int32_t deviceID_ = -1;
    std::uint8_t xkbEventBase_ = 0;
    ModifierMasks masks_;
    bool detectableAutoRepeat_ = false;
    std::function<void()> onChange_;
};

}  // namespace veviva::x11
