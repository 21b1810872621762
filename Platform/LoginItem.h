#pragma once
// Starting the program when the user logs in. On Linux the item is an XDG autostart
// entry; the writer of that entry plugs in here. The simulated item is for tests.
#include <mutex>
#include <optional>
#include <string>

namespace veviva {

enum class LoginItemStatus {
    notRegistered,
    enabled,
    requiresApproval,  // registered, and the system waits for the user to allow it
    notFound,          // the system cannot find the program to register
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Safe on any thread; never asks the user.
    virtual LoginItemStatus status() const = 0;
    // Registers the program to start at login: nothing when that worked, else the
    // description of what went wrong.
    virtual std::optional<std::string> registerItem() = 0;
};

class SimulatedLoginItem final : public LoginItem {
public:
    void setStatus(LoginItemStatus status);
    // What the next registrations do: the status they leave, or an error (status unchanged).
    void setRegistrationOutcome(LoginItemStatus statusAfter, std::optional<std::string> error = std::nullopt);
    int registrationCount() const;

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;

private:
    mutable std::mutex mutex_;
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
    LoginItemStatus statusAfterRegistration_ = LoginItemStatus::enabled;
    std::optional<std::string> registrationError_;
    int registrations_ = 0;
};

}  // namespace veviva
