/*
 * Turns global chords into passive key grabs on the X root window and reports their presses and
 * releases to whoever registered them. Registrations pass through a small per-client object into
 * one shared table, keyed by X key code and modifier mask, so a chord has a single owner across
 * all clients. Key events are looked up in that table, and a separate set of held chords pairs
 * each reported press with its release and filters auto-repeat. When the keyboard mapping changes,
 * chords whose key code or lock masks moved are released and grabbed anew.
 */
#include "PlatformQt/X11/X11HotKeys.h"

#include "Platform/Log.h"

#include <QTimer>

namespace veviva::x11 {

using desktop::HotKeyRegistration;
using Status = HotKeyRegistration::Status;

// Its address is the owner key in the grab table. It shares ownership of the service, so the
// service outlives its registrars.
class X11HotKeys::Registrar final : public desktop::HotKeyRegistrar {
public:
    explicit Registrar(std::shared_ptr<X11HotKeys> service) : service_(std::move(service)) {}
    // Table entries hold a raw pointer to this object, so they must go before it does.
    ~Registrar() override { service_->ungrab(this, std::nullopt); }

    bool isAvailable() const override { return true; }
    int installationStatus() const override { return 0; }
    HotKeyRegistration registerChord(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        return service_->grab(this, id, keyCode, modifiers);
    }
    void unregisterChord(std::uint32_t id) override { service_->ungrab(this, id); }
    void unregisterAll() override { service_->ungrab(this, std::nullopt); }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    // Calls a copy, because the handler may replace or clear handler_ while it runs.
    void deliver(std::uint32_t id, bool pressed) {
        if (auto handler = handler_) handler(id, pressed);
    }

private:
    std::shared_ptr<X11HotKeys> service_;
    Handler handler_;
};

X11HotKeys::X11HotKeys(std::shared_ptr<Connection> connection, std::shared_ptr<Keyboard> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)), grabbedNumLock_(keyboard_->masks().numLock) {
    events_ = connection_->addEventHandler([this](const xcb_generic_event_t& event) { handle(event); });
    keyboard_->setChangeHandler([this] { regrabAll(); });
}

X11HotKeys::~X11HotKeys() {
    // The keyboard is shared and may live on, and its handler captures this object.
    keyboard_->setChangeHandler(nullptr);
    for (const auto& [chord, grab] : grabs_) ungrabVariants(chord);
    xcb_flush(connection_->raw());
}

std::unique_ptr<desktop::HotKeyRegistrar> X11HotKeys::makeRegistrar() {
    return std::make_unique<Registrar>(shared_from_this());
}

std::optional<std::pair<std::uint8_t, std::uint16_t>> X11HotKeys::chordFor(std::uint32_t keyCode,
                                                                           std::uint32_t modifiers) const {
    const auto code = keyboard_->keyCode(keyCode);
    const auto mask = modifierMask(modifiers, keyboard_->masks());
    if (!code || !mask) return std::nullopt;
    return XChord{*code, *mask};
}

// Sends every variant before checking any, so the replies overlap instead of costing a round trip
// each.
int X11HotKeys::grabVariants(const XChord& chord) {
    xcb_connection_t* c = connection_->raw();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t mask : x11::grabVariants(chord.second, keyboard_->masks().numLock))
        cookies.push_back(
            xcb_grab_key_checked(c, 1, connection_->root(), mask, chord.first, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int failure = 0;
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            if (!failure) failure = error->error_code;
            std::free(error);
        }
    }
    // Waiting for the checks may have pulled key events into xcb's queue, where the socket no
    // longer announces them.
    connection_->scheduleQueuedDispatch();
    // All variants or none: otherwise the chord would work only in some lock states.
    if (failure) ungrabVariants(chord);
    return failure;
}

// Matches the stored key code and modifiers, not the X chord, and delivers press and release
// together without touching held_.
bool X11HotKeys::pressInOurPopup(std::uint32_t keyCode, std::uint32_t modifiers) {
    for (const auto& [chord, grab] : grabs_) {
        if (grab.macKeyCode != keyCode || grab.modifiers != modifiers) continue;
        // The handler may change the grabs (and end its registrar): what is needed is copied first.
        const XChord key = chord;
        const Grab pressed = grab;
        pressed.owner->deliver(pressed.registrationID, true);
        // The release is sent only if the same registration still has the chord; otherwise the
        // owner may be gone.
        const auto still = grabs_.find(key);
        if (still != grabs_.end() && still->second.owner == pressed.owner &&
            still->second.registrationID == pressed.registrationID)
            pressed.owner->deliver(pressed.registrationID, false);
        return true;
    }
    return false;
}

void X11HotKeys::ungrabVariants(const XChord& chord) {
    // Uses the NumLock mask from grab time, since the keyboard may already report another.
    for (std::uint16_t mask : x11::grabVariants(chord.second, grabbedNumLock_))
        xcb_ungrab_key(connection_->raw(), chord.first, connection_->root(), mask);
    xcb_flush(connection_->raw());
}

// Repeating an identical registration succeeds without a request; a chord in the table under any
// other owner or id is taken. An id has one chord, so its old one is released before the new one
// is requested.
HotKeyRegistration X11HotKeys::grab(Registrar* owner, std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
    const auto chord = chordFor(keyCode, modifiers);
    if (!chord) return {Status::unsupportedKey, 0};
    if (auto it = grabs_.find(*chord); it != grabs_.end()) {
        if (it->second.owner == owner && it->second.registrationID == id) return {Status::registered, 0};
        return {Status::taken, 0};
    }
    ungrab(owner, id);
    const int failure = grabVariants(*chord);
    if (failure == XCB_ACCESS) return {Status::taken, failure};
    if (failure) return {Status::failed, failure};
    grabs_[*chord] = Grab{owner, id, keyCode, modifiers};
    return {Status::registered, 0};
}

// Without an id, drops all of the owner's chords. A chord dropped while held gets no release call.
void X11HotKeys::ungrab(Registrar* owner, std::optional<std::uint32_t> id) {
    for (auto it = grabs_.begin(); it != grabs_.end();) {
        if (it->second.owner == owner && (!id || it->second.registrationID == *id)) {
            ungrabVariants(it->first);
            held_.erase(it->first);
            it = grabs_.erase(it);
        } else {
            ++it;
        }
    }
}

void X11HotKeys::regrabAll() {
    // The keyboard changed, or only another keyboard took over with the same map, as its first
    // key does. A chord that stays on its key code and lock masks stays grabbed, held or not:
    // let go and taken again, a press the server handled in between would go to the focused
    // window (that very first key, as often as not).
    const std::uint16_t numLock = keyboard_->masks().numLock;
    const bool locksMoved = numLock != grabbedNumLock_;
    // All moved chords are released before any is grabbed. If two swap key codes 24 and 38,
    // grabbing one at a time would find the other's old entry and report it taken.
    std::vector<Grab> wanted;
    for (auto it = grabs_.begin(); it != grabs_.end();) {
        if (!locksMoved && chordFor(it->second.macKeyCode, it->second.modifiers) == it->first) {
            ++it;
            continue;
        }
        ungrabVariants(it->first);
        held_.erase(it->first);
        wanted.push_back(it->second);
        it = grabs_.erase(it);
    }
    // Only after the loop above, whose ungrabs still need the old mask.
    grabbedNumLock_ = numLock;
    if (!wanted.empty())
        Log::write(Log::Level::debug, "hotkeys",
                   "keyboard changed: " + std::to_string(wanted.size()) + " chords grabbed anew");
    for (const Grab& g : wanted) {
        const auto result = grab(g.owner, g.registrationID, g.macKeyCode, g.modifiers);
        if (result.status != Status::registered)
            Log::notice("desktop", "a global chord could not be grabbed again after a keyboard change");
    }
}

void X11HotKeys::handle(const xcb_generic_event_t& event) {
    // The top bit marks events sent by a client: 0x82 becomes 2, a key press.
    const std::uint8_t type = event.response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
    const XChord chord{key.detail, chordState(key.state, keyboard_->masks().numLock)};
    auto it = grabs_.find(chord);
    if (type == XCB_KEY_PRESS) {
        if (pendingRelease_ && pendingRelease_->first.first == key.detail && pendingRelease_->second == key.time) {
            pendingRelease_.reset();  // the release was half of an auto-repeat
            Log::write(Log::Level::debug, "hotkeys", "key " + std::to_string(key.detail) + " repeated");
            return;
        }
        if (it == grabs_.end()) {
            Log::write(
                Log::Level::debug, "hotkeys",
                "key " + std::to_string(key.detail) + " state " + std::to_string(key.state) + " pressed: no chord of ours");
            return;
        }
        // A chord already held is not reported again, so the handler sees one press per hold.
        if (!held_.insert(chord).second) {
            Log::write(Log::Level::debug, "hotkeys",
                       "key " + std::to_string(key.detail) + " pressed again without a release");
            return;
        }
        // Copied because the handler may change grabs_ and invalidate the iterator.
        const Grab grab = it->second;
        grab.owner->deliver(grab.registrationID, true);
        return;
    }
    if (keyboard_->detectableAutoRepeat()) {
        releaseKey(key.detail);
        return;
    }
    // Without detectable auto-repeat, a repeat arrives as a release and a press with equal times:
    // a release at 5000 followed by a press at 5000 is dropped as a pair. Only the key code is
    // compared, so the mask stays 0.
    pendingRelease_ = {XChord{key.detail, 0}, key.time};
    // The zero timer lets a press already queued cancel this release first. The connection can
    // outlive this object, hence the weak check.
    QTimer::singleShot(0, connection_.get(), [this, weak = weak_from_this(), code = key.detail, time = key.time] {
        if (weak.expired()) return;
        if (!pendingRelease_ || pendingRelease_->first.first != code || pendingRelease_->second != time) return;
        pendingRelease_.reset();
        releaseKey(code);
    });
}

void X11HotKeys::releaseKey(std::uint8_t code) {
    // Matched by key alone: the modifiers may have been let go first.
    for (auto h = held_.begin(); h != held_.end(); ++h) {
        if (h->first != code) continue;
        const XChord released = *h;
        // Erased before delivery, since the handler may change held_; the return then avoids the
        // stale iterator.
        held_.erase(h);
        if (auto g = grabs_.find(released); g != grabs_.end()) g->second.owner->deliver(g->second.registrationID, false);
        return;
    }
}

}  // namespace veviva::x11
