#pragma once
// System-wide shortcuts of one group (the application's own, or the island's card
// chords), registered through the platform's hot-key registrar. The owner hands over
// the complete list of bindings whenever anything changes; the manager registers them
// all again and answers with one sentence for the user per binding it did not
// register. A press reaches `onPress` as the id of the binding that owns the chord,
// once per press however long the keys are held. Main thread only.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Support/HotKey.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veviva {

struct HotKeyBinding {
    std::string id;                // what onPress receives and the key of the error map
    std::string name;              // quoted when a later binding asks for the same chord
    std::optional<HotKey> hotKey;  // none: nothing to register, and no error
    bool operator==(const HotKeyBinding&) const = default;
};

// A four-character code, the first character in the high byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

class GlobalHotKeyManager {
public:
    using PressHandler = std::function<void(const std::string& bindingID)>;
    // A chord the system keeps for itself: key code and Carbon modifier mask.
    struct SystemChord {
        std::uint32_t keyCode = 0;
        std::uint32_t carbonModifiers = 0;
        bool operator==(const SystemChord&) const = default;
    };
    // The system's enabled shortcuts, read once per update. The X11 desktop has no such
    // list: a chord the desktop holds is refused by the server and reported as taken.
    using SystemHotKeys = std::function<std::vector<SystemChord>()>;

    static constexpr std::uint32_t applicationSignature = fourCharCode("ZRVK");
    static constexpr std::uint32_t cardSignature = fourCharCode("ZVCA");

    // Carbon's statuses that the texts print for a refused registration.
    static constexpr int hotKeyExistsStatus = -9878;
    static constexpr int hotKeyInvalidStatus = -9879;

    // Made on the main thread; the registrar is this manager's own (one per group).
    GlobalHotKeyManager(std::uint32_t signature, std::unique_ptr<desktop::HotKeyRegistrar> registrar, MainQueue& mainQueue,
                        PressHandler onPress, SystemHotKeys systemHotKeys = {});
    // Gives back every registration, on the main thread (posted there when destroyed elsewhere).
    ~GlobalHotKeyManager();
    GlobalHotKeyManager(const GlobalHotKeyManager&) = delete;
    GlobalHotKeyManager& operator=(const GlobalHotKeyManager&) = delete;

    // Replaces every registration; binding id → error text for each binding that is not
    // registered for a reason the user must see. While suspended only the list is kept.
    std::map<std::string, std::string> update(std::vector<HotKeyBinding> bindings);
    // True: nothing registered, presses ignored, an empty map. False: the last list is
    // registered again and its errors returned.
    std::map<std::string, std::string> setSuspended(bool suspended);
    // Final: nothing is registered or delivered any more.
    void stop();

    std::uint32_t signature() const { return signature_; }
    bool isSuspended() const { return suspended_; }
    bool isStopped() const { return stopped_; }
    // The registrar's status when it could not be installed.
    std::optional<int> installationError() const { return installationError_; }
    const std::vector<HotKeyBinding>& desiredBindings() const { return desiredBindings_; }
    // Registration id → binding id of what is registered now.
    const std::map<std::uint32_t, std::string>& bindingIDs() const { return bindingIDs_; }
    std::uint32_t nextRegistrationID() const { return nextRegistrationID_; }

    // The texts, as the checks of `update` give them.
    static std::string duplicateText(const std::string& earlierName);
    static std::string unavailableText(int status);
    static std::string systemReservedText(const HotKey& hotKey);
    static std::string occupiedText(const HotKey& hotKey);
    static std::string failedText(const HotKey& hotKey, int status);

private:
    struct Context;
    void unregisterBindings();
    void handle(std::uint32_t registrationID, bool pressed);
    void logHeld();

    std::uint32_t signature_;
    std::shared_ptr<desktop::HotKeyRegistrar> registrar_;
    MainQueue& mainQueue_;
    std::shared_ptr<Context> context_;
    PressHandler onPress_;
    SystemHotKeys systemHotKeys_;
    std::thread::id mainThread_;
    std::vector<HotKeyBinding> desiredBindings_;
    std::map<std::uint32_t, std::string> bindingIDs_;
    std::uint32_t nextRegistrationID_ = 1;
    std::set<std::uint32_t> heldKeys_;
    bool suspended_ = false;
    bool stopped_ = false;
    std::optional<int> installationError_;
    HeldChordsLog heldLog_;
};

}  // namespace veviva
