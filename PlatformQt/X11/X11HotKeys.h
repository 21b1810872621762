#pragma once
// Global chords on X11: passive key grabs on the root window, for the chord and its
// CapsLock/NumLock variants, on our own connection. A chord another client grabbed
// gives BadAccess and is reported taken.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "PlatformQt/X11/Keyboard.h"

#include <map>
#include <memory>
#include <set>

namespace veviva::x11 {

class X11HotKeys final : public desktop::HotKeyService, public std::enable_shared_from_this<X11HotKeys> {
public:
    X11HotKeys(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard);
    ~X11HotKeys() override;

    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
    bool heardOnlyInOurWindows() const override { return underWayland_; }
    bool pressInOurPopup(std::uint32_t keyCode, std::uint32_t modifiers) override;
    // The X server is Xwayland under a Wayland compositor.
    void setUnderWayland(bool underWayland) { underWayland_ = underWayland; }

    // The X chord a stored chord maps to (key code, modifier mask), for tests and logs.
    std::optional<std::pair<std::uint8_t, std::uint16_t>> chordFor(std::uint32_t keyCode, std::uint32_t modifiers) const;

private:
    bool underWayland_ = false;
    class Registrar;
    struct Grab {
        Registrar* owner = nullptr;
        std::uint32_t registrationID = 0;
        std::uint32_t macKeyCode = 0;
        std::uint32_t modifiers = 0;
    };
    using XChord = std::pair<std::uint8_t, std::uint16_t>;

    desktop::HotKeyRegistration grab(Registrar* owner, std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers);
    void ungrab(Registrar* owner, std::optional<std::uint32_t> id);
    // Error code of the first failing variant; 0 when every variant was grabbed.
    int grabVariants(const XChord& chord);
    void ungrabVariants(const XChord& chord);
    void regrabAll();
    void handle(const xcb_generic_event_t& event);
    void releaseKey(std::uint8_t code);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Keyboard> keyboard_;
    Subscription events_;
    std::map<XChord, Grab> grabs_;
    // The NumLock mask the grabs' variants were made with.
    std::uint16_t grabbedNumLock_ = 0;
    std::set<XChord> held_;
    // A release that may be the first half of an auto-repeat pair (servers without
    // detectable auto-repeat): key code and time.
    std::optional<std::pair<XChord, std::uint32_t>> pendingRelease_;
};

}  // namespace veviva::x11
