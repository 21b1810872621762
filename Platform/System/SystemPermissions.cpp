/*
 * Answers which system permissions the program has and carries out requests for them. The Linux
 * version treats the login item as the one facility that can be missing, and forwards status and
 * registration to whichever item is plugged in. The simulated version keeps its state under one
 * mutex: setters prepare answers, requests apply them, and the calls are recorded for reading
 * back.
 */
#include "Platform/System/SystemPermissions.h"

namespace veviva {

std::shared_ptr<SystemPermissions> SystemPermissions::system() {
    // Every caller shares this one object, so a login item set on it is seen by all of them.
    static auto permissions = std::make_shared<LinuxSystemPermissions>();
    return permissions;
}

// ---- Linux

const std::string LinuxSystemPermissions::loginItemUnavailableText = "这个系统上无法设置登录时启动 Zadadizu。";

LinuxSystemPermissions::LinuxSystemPermissions(std::shared_ptr<LoginItem> loginItem) : loginItem_(std::move(loginItem)) {}

void LinuxSystemPermissions::setLoginItem(std::shared_ptr<LoginItem> loginItem) {
    std::lock_guard lock(mutex_);
    loginItem_ = std::move(loginItem);
}

// Hands out a shared pointer copied under the lock. Callers then use the item with the lock
// released, and it stays alive even if setLoginItem() replaces it meanwhile.
std::shared_ptr<LoginItem> LinuxSystemPermissions::loginItem() const {
    std::lock_guard lock(mutex_);
    return loginItem_;
}

bool LinuxSystemPermissions::isAvailable(PermissionFacility facility) const {
    if (facility == PermissionFacility::loginItem) return loginItem() != nullptr;
    return true;
}

std::optional<std::string> LinuxSystemPermissions::unavailableText(PermissionFacility facility) const {
    if (isAvailable(facility)) return std::nullopt;
    // One text is enough, because isAvailable() refuses no other facility.
    return loginItemUnavailableText;
}

LoginItemStatus LinuxSystemPermissions::loginItemStatus() const {
    auto item = loginItem();
    // Without an item the status is notFound rather than notRegistered, which would suggest that
    // registering could work.
    return item ? item->status() : LoginItemStatus::notFound;
}

std::optional<std::string> LinuxSystemPermissions::registerLoginItem() {
    auto item = loginItem();
    if (!item) return loginItemUnavailableText;
    return item->registerItem();
}

// ---- Simulated

SimulatedSystemPermissions::SimulatedSystemPermissions() : loginItem_(std::make_shared<SimulatedLoginItem>()) {}

// Making a facility available again also forgets its text.
void SimulatedSystemPermissions::setAvailable(PermissionFacility facility, bool available, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    if (available) unavailable_.erase(facility);
    else unavailable_[facility] = std::move(text);
}

void SimulatedSystemPermissions::setAccessibilityTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    accessibility_ = trusted;
}

// Changes nothing by itself: the value is applied by the next promptAccessibility(), and by each
// one after that.
void SimulatedSystemPermissions::setAccessibilityAfterPrompt(bool trusted) {
    std::lock_guard lock(mutex_);
    accessibilityAfterPrompt_ = trusted;
}

void SimulatedSystemPermissions::setScreenCaptureAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    screenCapture_ = allowed;
}

void SimulatedSystemPermissions::setScreenCaptureAfterRequest(bool allowed) {
    std::lock_guard lock(mutex_);
    screenCaptureAfterRequest_ = allowed;
}

void SimulatedSystemPermissions::setAutomationStatus(const std::string& bundleIdentifier, std::int32_t status,
                                                     std::optional<std::int32_t> whenAsked) {
    std::lock_guard lock(mutex_);
    // Keeps two answers: one for a silent check, one for when the user is asked. Without whenAsked
    // both are the same, so asking changes nothing.
    automation_[bundleIdentifier] = Automation{status, whenAsked.value_or(status)};
}

std::vector<SimulatedSystemPermissions::AutomationCheck> SimulatedSystemPermissions::automationChecks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

int SimulatedSystemPermissions::accessibilityPrompts() const {
    std::lock_guard lock(mutex_);
    return accessibilityPrompts_;
}

int SimulatedSystemPermissions::screenCaptureRequests() const {
    std::lock_guard lock(mutex_);
    return screenCaptureRequests_;
}

std::vector<std::string> SimulatedSystemPermissions::openedSettings() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool SimulatedSystemPermissions::isAvailable(PermissionFacility facility) const {
    std::lock_guard lock(mutex_);
    return unavailable_.count(facility) == 0;
}

// Nothing can also mean that the facility is unavailable but was given no text, so isAvailable()
// is the call that decides.
std::optional<std::string> SimulatedSystemPermissions::unavailableText(PermissionFacility facility) const {
    std::lock_guard lock(mutex_);
    auto it = unavailable_.find(facility);
    return it == unavailable_.end() ? std::nullopt : it->second;
}

bool SimulatedSystemPermissions::isAccessibilityTrusted() const {
    std::lock_guard lock(mutex_);
    return accessibility_;
}

bool SimulatedSystemPermissions::isScreenCaptureAllowed() const {
    std::lock_guard lock(mutex_);
    return screenCapture_;
}

// Records each check, even for an identifier without a prepared status, which is answered with
// processNotFound. For an entry whose asked answer is granted, a silent check gives the prepared
// status first; once the user has been asked, silent checks give granted as well. Any asked answer
// other than granted or notPermitted leaves the silent one alone.
std::int32_t SimulatedSystemPermissions::automationStatus(const std::string& bundleIdentifier, bool askUser) {
    std::lock_guard lock(mutex_);
    checks_.push_back({bundleIdentifier, askUser});
    auto it = automation_.find(bundleIdentifier);
    if (it == automation_.end()) return automationstatus::processNotFound;
    if (!askUser) return it->second.silent;
    // A yes or no from the user stays.
    if (it->second.asked == automationstatus::granted || it->second.asked == automationstatus::notPermitted)
        it->second.silent = it->second.asked;
    return it->second.asked;
}

void SimulatedSystemPermissions::promptAccessibility() {
    std::lock_guard lock(mutex_);
    ++accessibilityPrompts_;
    // With no outcome prepared, the prompt is only counted and the permission stays as it was.
    if (accessibilityAfterPrompt_) accessibility_ = *accessibilityAfterPrompt_;
}

void SimulatedSystemPermissions::requestScreenCapture() {
    std::lock_guard lock(mutex_);
    ++screenCaptureRequests_;
    if (screenCaptureAfterRequest_) screenCapture_ = *screenCaptureAfterRequest_;
}

bool SimulatedSystemPermissions::openSettings(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return true;
}

bool SimulatedSystemPermissions::openLoginItemsSettings() {
    std::lock_guard lock(mutex_);
    // Shares the list with openSettings(), so openedSettings() shows both kinds in call order,
    // this one as a fixed word in place of a URL.
    opened_.push_back("loginItems");
    return true;
}

}  // namespace veviva
