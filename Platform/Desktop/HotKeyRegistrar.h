#pragma once
// System-wide key chords: what the global hot-key manager registers its bindings
// through. Chords are given as the program stores them: positional key codes of the
// Mac keyboard layout and the program's modifier bits (shift 1, control 2, option 4,
// command 8); each backend maps them to its own keyboard by key position.
#include "Platform/Published.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace veviva::desktop {

struct HotKeyRegistration {
    enum class Status {
        registered,
        taken,           // another program (or another registrar of ours) holds the chord
        unsupportedKey,  // the keyboard has no key at that position
        failed,          // refused for another reason; `code` says which
    };
    Status status = Status::registered;
    int code = 0;  // the window system's error code for `failed`
    bool operator==(const HotKeyRegistration&) const = default;
};

class HotKeyRegistrar {
public:
    // Called on the main thread: pressed true once per press of a registered chord
    // (holding the keys does not repeat it), false when it is released.
    using Handler = std::function<void(std::uint32_t registrationID, bool pressed)>;

    virtual ~HotKeyRegistrar() = default;
    // False where no global chord can be had (no X11 display); then every registration
    // fails with installationStatus().
    virtual bool isAvailable() const = 0;
    virtual int installationStatus() const = 0;
    virtual HotKeyRegistration registerChord(std::uint32_t registrationID, std::uint32_t keyCode,
                                             std::uint32_t modifiers) = 0;
    virtual void unregisterChord(std::uint32_t registrationID) = 0;
    virtual void unregisterAll() = 0;
    virtual void setHandler(Handler handler) = 0;
};

// Where a registered chord is heard.
enum class HotKeyReach {
    everywhere,
    ourWindows,          // only while one of our windows has the keyboard
    ourWindowsDeclined,  // the same, because the desktop declined it as a global shortcut
    nowhere,             // the desktop declined it and nothing else hears it
};

// Makes the registrars of one program; chords are exclusive across them.
class HotKeyService {
public:
    virtual ~HotKeyService() = default;
    virtual std::unique_ptr<HotKeyRegistrar> makeRegistrar() = 0;
    // Whether a chord is heard only while one of the program's own windows has the keyboard
    // (X11 grabs under a Wayland compositor, which gives Xwayland no key while a Wayland window
    // has the keyboard).
    virtual bool heardOnlyInOurWindows() const { return false; }
    // Where a chord is heard now; it may change once the desktop answers (main thread).
    virtual HotKeyReach reach(std::uint32_t /*keyCode*/, std::uint32_t /*modifiers*/) const {
        return heardOnlyInOurWindows() ? HotKeyReach::ourWindows : HotKeyReach::everywhere;
    }
    // Called on the main thread whenever reach() or heardOnlyInOurWindows() may have changed.
    [[nodiscard]] virtual Subscription reachChanges(std::function<void()> /*changed*/) { return {}; }
    // A chord pressed while a popup of ours holds the keyboard (a context menu): the window
    // system then gives every key to the popup and no grab hears it. Delivered to the chord's
    // registrar as a press and its release; false when none of ours holds the chord.
    virtual bool pressInOurPopup(std::uint32_t /*keyCode*/, std::uint32_t /*modifiers*/) { return false; }
};

// The keyboard and the other programs, simulated: tests occupy chords, press and release them.
class SimulatedHotKeys final : public HotKeyService, public std::enable_shared_from_this<SimulatedHotKeys> {
public:
    using Chord = std::pair<std::uint32_t, std::uint32_t>;  // key code, modifiers

    std::unique_ptr<HotKeyRegistrar> makeRegistrar() override;

    // Another program holds the chord.
    void occupy(std::uint32_t keyCode, std::uint32_t modifiers) { occupied_.insert({keyCode, modifiers}); }
    void setUnavailable(int status) { unavailableStatus_ = status; }
    // A key the keyboard does not have: registrations of it fail.
    void removeKey(std::uint32_t keyCode) { missingKeys_.insert(keyCode); }

    // The user presses the chord (delivered once), keeps it held (auto-repeat, not
    // delivered) and releases it. Return whether a registrar took it.
    bool press(std::uint32_t keyCode, std::uint32_t modifiers);
    bool autoRepeat(std::uint32_t keyCode, std::uint32_t modifiers);
    bool release(std::uint32_t keyCode, std::uint32_t modifiers);
    bool pressInOurPopup(std::uint32_t keyCode, std::uint32_t modifiers) override;

    bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const {
        return owners_.count({keyCode, modifiers}) > 0;
    }
    std::size_t registeredCount() const { return owners_.size(); }

private:
    class Registrar;
    friend class Registrar;
    struct Owner {
        Registrar* registrar = nullptr;
        std::uint32_t registrationID = 0;
    };
    bool deliver(const Chord& chord, bool pressed);

    std::set<Chord> occupied_;
    std::set<std::uint32_t> missingKeys_;
    std::map<Chord, Owner> owners_;
    std::set<Chord> held_;
    std::optional<int> unavailableStatus_;
};

}  // namespace veviva::desktop
