/*
 * Turns a complete list of wanted chords into live registrations and sorts every refusal into a
 * text for the user. An update first drops what is held, then walks the list in order, and a chord
 * reaches the registrar only after the validity, duplicate, service and system checks. Events come
 * back through a shared context as registration ids, which are mapped to binding ids, with repeats
 * of a held chord dropped. Suspending empties the registrations but keeps the wanted list, so
 * resuming is simply another update; stopping cannot be undone.
 */
#include "VevivaCore/Shell/GlobalHotKeyManager.h"

#include "VevivaCore/Support/LauncherError.h"

#include <algorithm>
#include <unordered_map>

namespace veviva {

using desktop::HotKeyRegistration;

// What the registrar's handler reaches: cleared when the manager stops or goes, so a
// late event finds nothing to call.
struct GlobalHotKeyManager::Context {
    std::uint32_t signature = 0;
    std::function<void(std::uint32_t registrationID, bool pressed)> callback;
};

GlobalHotKeyManager::GlobalHotKeyManager(std::uint32_t signature, std::unique_ptr<desktop::HotKeyRegistrar> registrar,
                                         MainQueue& mainQueue, PressHandler onPress, SystemHotKeys systemHotKeys)
    : signature_(signature),
      registrar_(std::move(registrar)),
      mainQueue_(mainQueue),
      context_(std::make_shared<Context>()),
      onPress_(std::move(onPress)),
      systemHotKeys_(std::move(systemHotKeys)),
      mainThread_(std::this_thread::get_id()),
      heldLog_(std::string{char(signature >> 24), char(signature >> 16), char(signature >> 8), char(signature)}) {
    context_->signature = signature_;
    // Holds a bare pointer to the manager, which is why the destructor clears this callback before
    // it does anything else.
    context_->callback = [this](std::uint32_t id, bool pressed) { handle(id, pressed); };
    if (!registrar_ || !registrar_->isAvailable()) {
        // A missing registrar is recorded as status -1. From then on update stops at the
        // installation check and never reaches the null pointer.
        installationError_ = registrar_ ? registrar_->installationStatus() : -1;
        return;
    }
    // The handler shares ownership of the context and knows nothing of the manager, so it may
    // outlive the manager.
    registrar_->setHandler([context = context_](std::uint32_t id, bool pressed) {
        // Works on a copy, so a press that leads to stop() does not destroy the function while it
        // is running.
        if (auto callback = context->callback) callback(id, pressed);
    });
}

GlobalHotKeyManager::~GlobalHotKeyManager() {
    context_->callback = nullptr;
    if (!registrar_) return;
    // The registrar moves into the closure, so it lives until the release has run, even when that
    // happens after the manager is gone.
    auto release = [registrar = std::move(registrar_)] {
        registrar->setHandler(nullptr);
        registrar->unregisterAll();
    };
    if (std::this_thread::get_id() == mainThread_) release();
    else mainQueue_.post(std::move(release));
}

std::string GlobalHotKeyManager::duplicateText(const std::string& earlierName) {
    return "快捷键已绑定给 " + earlierName + "。";
}

std::string GlobalHotKeyManager::unavailableText(int status) {
    return "快捷键服务不可用（" + std::to_string(status) + "），请重新启动 Zadadizu。";
}

std::string GlobalHotKeyManager::systemReservedText(const HotKey& hotKey) {
    return hotKey.displayString() + " 已被系统快捷键占用，请换一个组合。";
}

std::string GlobalHotKeyManager::occupiedText(const HotKey& hotKey) {
    return hotKey.displayString() + " 已被其他快捷键占用，请换一个组合。";
}

std::string GlobalHotKeyManager::failedText(const HotKey& hotKey, int status) {
    return "无法注册 " + hotKey.displayString() + "（" + std::to_string(status) + "），请换一个组合。";
}

void GlobalHotKeyManager::unregisterBindings() {
    // After an installation error nothing was ever registered, so there is nothing to give back.
    if (registrar_ && !installationError_) registrar_->unregisterAll();
    bindingIDs_.clear();
    // Held marks belong to the ids just dropped. Releases under those ids are ignored from now on,
    // so a mark left here would never be erased.
    heldKeys_.clear();
}

std::map<std::string, std::string> GlobalHotKeyManager::update(std::vector<HotKeyBinding> bindings) {
    // Stored before the suspended check, because setSuspended(false) registers from this list.
    desiredBindings_ = std::move(bindings);
    unregisterBindings();
    std::map<std::string, std::string> errors;
    if (suspended_) {
        logHeld();
        return errors;
    }

    std::unordered_map<HotKey, std::string> seen;  // chord → name of the binding that claimed it
    const std::vector<SystemChord> reserved = systemHotKeys_ ? systemHotKeys_() : std::vector<SystemChord>{};
    for (const HotKeyBinding& binding : desiredBindings_) {
        if (!binding.hotKey) continue;
        const HotKey& hotKey = *binding.hotKey;
        try {
            hotKey.validate();
        } catch (const LauncherError& error) {
            errors[binding.id] = error.message();
            continue;  // an invalid chord claims nothing
        }
        // The first binding in the list wins. If A and B want the same chord and another program
        // holds it, A gets the occupied text and B the duplicate text naming A, with a single
        // registration attempt.
        if (auto it = seen.find(hotKey); it != seen.end()) {
            errors[binding.id] = duplicateText(it->second);
            continue;
        }
        seen.emplace(hotKey, binding.name);  // claimed from here on, whatever happens next
        if (installationError_) {
            errors[binding.id] = unavailableText(*installationError_);
            continue;
        }
        // The system's list is compared by Carbon mask, while the registrar below takes the
        // modifiers as the hot key stores them.
        const SystemChord chord{hotKey.keyCode, hotKey.carbonModifiers()};
        if (std::find(reserved.begin(), reserved.end(), chord) != reserved.end()) {
            errors[binding.id] = systemReservedText(hotKey);
            continue;
        }
        // Ids are never reused during the manager's life, also when the registration fails.
        const std::uint32_t registrationID = nextRegistrationID_;
        // At the top of the range 4294967295 + 1 wraps to 0, which the next line turns into 1, so
        // id 0 is never handed out.
        const std::uint32_t next = registrationID + 1;
        nextRegistrationID_ = next <= 1 ? 1 : next;

        const HotKeyRegistration result = registrar_->registerChord(registrationID, hotKey.keyCode, hotKey.modifiers);
        switch (result.status) {
        case HotKeyRegistration::Status::registered: bindingIDs_[registrationID] = binding.id; break;
        case HotKeyRegistration::Status::taken: errors[binding.id] = occupiedText(hotKey); break;
        // This status is reported with a fixed number in the text instead of the registrar's code.
        case HotKeyRegistration::Status::unsupportedKey: errors[binding.id] = failedText(hotKey, hotKeyInvalidStatus); break;
        case HotKeyRegistration::Status::failed: errors[binding.id] = failedText(hotKey, result.code); break;
        }
    }
    logHeld();
    return errors;
}

void GlobalHotKeyManager::logHeld() { heldLog_.note(bindingIDs_); }

std::map<std::string, std::string> GlobalHotKeyManager::setSuspended(bool suspended) {
    if (suspended) {
        suspended_ = true;
        unregisterBindings();
        logHeld();
        return {};
    }
    if (stopped_) return {};  // a stopped manager stays down
    suspended_ = false;
    // The argument is a copy, so update can overwrite desiredBindings_ with it.
    return update(desiredBindings_);
}

// Both flags are needed: suspended_ makes update and handle return early, and stopped_ keeps
// setSuspended(false) from lifting that.
void GlobalHotKeyManager::stop() {
    desiredBindings_.clear();
    suspended_ = true;
    stopped_ = true;
    unregisterBindings();
    if (registrar_) registrar_->setHandler(nullptr);
    context_->callback = nullptr;
}

void GlobalHotKeyManager::handle(std::uint32_t registrationID, bool pressed) {
    if (suspended_) return;
    auto it = bindingIDs_.find(registrationID);
    if (it == bindingIDs_.end()) return;  // e.g. a release after the chords were registered again
    if (pressed) {
        // A second press of id 5 without a release fails to insert and is dropped; the release
        // erases 5, so the next press counts again.
        if (!heldKeys_.insert(registrationID).second) return;  // still held: one press
        // The handler may hand over new bindings; keep the id.
        const std::string bindingID = it->second;
        if (onPress_) onPress_(bindingID);
    } else {
        heldKeys_.erase(registrationID);
    }
}

}  // namespace veviva
