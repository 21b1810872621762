/*
 * Simulates exclusive system-wide chords. Registrars made by one SimulatedHotKeys share its
 * owners_ map, which ties each chord to a registrar and a registration id; a simulated key action
 * looks the chord up there and calls that registrar's handler. held_ remembers which chords are
 * down, so that a repeated press is not delivered again.
 */
#include "Platform/Desktop/HotKeyRegistrar.h"

namespace veviva::desktop {

class SimulatedHotKeys::Registrar final : public HotKeyRegistrar {
public:
    // The shared pointer keeps the system alive for as long as a registrar exists.
    explicit Registrar(std::shared_ptr<SimulatedHotKeys> system) : system_(std::move(system)) {}
    // owners_ holds plain pointers to registrars, so the entries must go before this object does.
    ~Registrar() override { unregisterAll(); }

    bool isAvailable() const override { return !system_->unavailableStatus_; }
    int installationStatus() const override { return system_->unavailableStatus_.value_or(0); }

    HotKeyRegistration registerChord(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        using Status = HotKeyRegistration::Status;
        if (system_->unavailableStatus_) return {Status::failed, *system_->unavailableStatus_};
        if (system_->missingKeys_.count(keyCode)) return {Status::unsupportedKey, 0};
        const Chord chord{keyCode, modifiers};
        if (system_->occupied_.count(chord)) return {Status::taken, 0};
        auto it = system_->owners_.find(chord);
        // Asking again for a chord under the id that already holds it is allowed; a different id
        // is refused even within the same registrar.
        if (it != system_->owners_.end() && !(it->second.registrar == this && it->second.registrationID == id))
            return {Status::taken, 0};
        // An id holds one chord at a time. The old one is released only after every check has
        // passed, so a refused change leaves the previous binding working.
        unregisterChord(id);
        system_->owners_[chord] = {this, id};
        return {Status::registered, 0};
    }

    void unregisterChord(std::uint32_t id) override {
        for (auto it = system_->owners_.begin(); it != system_->owners_.end();) {
            if (it->second.registrar == this && it->second.registrationID == id) {
                // If the chord stayed marked as down, the first press after a new registration
                // would be taken for a repeat and swallowed.
                system_->held_.erase(it->first);
                it = system_->owners_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void unregisterAll() override {
        for (auto it = system_->owners_.begin(); it != system_->owners_.end();) {
            if (it->second.registrar == this) {
                system_->held_.erase(it->first);
                it = system_->owners_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    void deliver(std::uint32_t id, bool pressed) {
        // Calls a copy, so the running handler survives if it replaces itself through setHandler.
        if (auto handler = handler_) handler(id, pressed);
    }

private:
    std::shared_ptr<SimulatedHotKeys> system_;
    Handler handler_;
};

std::unique_ptr<HotKeyRegistrar> SimulatedHotKeys::makeRegistrar() {
    // shared_from_this requires that this object is already owned by a shared_ptr.
    return std::make_unique<Registrar>(shared_from_this());
}

bool SimulatedHotKeys::deliver(const Chord& chord, bool pressed) {
    auto it = owners_.find(chord);
    if (it == owners_.end()) return false;
    // Copied because the handler may unregister the chord, which erases the map entry.
    const Owner owner = it->second;
    owner.registrar->deliver(owner.registrationID, pressed);
    return true;
}

bool SimulatedHotKeys::press(std::uint32_t keyCode, std::uint32_t modifiers) {
    const Chord chord{keyCode, modifiers};
    if (!owners_.count(chord)) return false;
    if (!held_.insert(chord).second) return true;  // already down: a repeat
    return deliver(chord, true);
}

bool SimulatedHotKeys::autoRepeat(std::uint32_t keyCode, std::uint32_t modifiers) {
    return owners_.count({keyCode, modifiers}) > 0;
}

bool SimulatedHotKeys::pressInOurPopup(std::uint32_t keyCode, std::uint32_t modifiers) {
    const Chord chord{keyCode, modifiers};
    if (!deliver(chord, true)) return false;
    // The result is ignored: the press handler may have unregistered the chord, and the press
    // still counts as taken. held_ is not touched, since the press and release come as a pair.
    deliver(chord, false);
    return true;
}

bool SimulatedHotKeys::release(std::uint32_t keyCode, std::uint32_t modifiers) {
    const Chord chord{keyCode, modifiers};
    held_.erase(chord);
    return deliver(chord, false);
}

}  // namespace veviva::desktop
