/*
 * Plays a login item from values set in advance, without touching the system. The setters store a
 * status and the outcomes of later calls, which registerItem() and unregisterItem() then apply;
 * one mutex guards it all.
 */
#include "Platform/System/LoginItem.h"

namespace veviva {

void SimulatedLoginItem::setStatus(LoginItemStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// The outcome stays in force for every later registration until it is set again; leaving out the
// error clears an earlier one.
void SimulatedLoginItem::setRegistrationOutcome(LoginItemStatus statusAfter, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    statusAfterRegistration_ = statusAfter;
    registrationError_ = std::move(error);
}

int SimulatedLoginItem::registrationCount() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

LoginItemStatus SimulatedLoginItem::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<std::string> SimulatedLoginItem::registerItem() {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so failed attempts show in registrationCount() too.
    ++registrations_;
    if (registrationError_) return registrationError_;
    status_ = statusAfterRegistration_;
    return std::nullopt;
}

std::optional<std::string> SimulatedLoginItem::unregisterItem() {
    std::lock_guard lock(mutex_);
    if (unregistrationError_) return unregistrationError_;
    status_ = LoginItemStatus::notRegistered;
    return std::nullopt;
}

void SimulatedLoginItem::setUnregistrationError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    unregistrationError_ = std::move(error);
}

void SimulatedLoginItem::setLocation(std::optional<std::filesystem::path> location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

std::optional<std::filesystem::path> SimulatedLoginItem::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

}  // namespace veviva
