/*
 * Carries one user-facing sentence together with a kind that tells a bad configuration from a
 * failed operation. The private constructor leaves the two named factories as the way to create
 * one from a message.
 */
#pragma once
#include <stdexcept>
#include <string>

namespace veviva {

// The core's general user-facing error. Its description is always its one Chinese sentence.
class LauncherError : public std::runtime_error {
public:
    enum class Kind { invalidConfiguration, operation };

    static LauncherError invalidConfiguration(std::string message) {
        return LauncherError(Kind::invalidConfiguration, std::move(message));
    }
    static LauncherError operation(std::string message) { return LauncherError(Kind::operation, std::move(message)); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::string& errorDescription() const { return message_; }

    bool operator==(const LauncherError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    // The base class is initialised first and copies the text before `message_` takes it over, so
    // what() and message() agree.
    LauncherError(Kind kind, std::string message) : std::runtime_error(message), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace veviva
