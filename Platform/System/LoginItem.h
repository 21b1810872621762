#pragma once
// Starting the program when the user logs in. On Linux the item is an XDG autostart
// entry; the writer of that entry plugs in here. The simulated item is for tests.
#include <filesystem>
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
    // Stops starting the program at login: nothing when that worked (or there was nothing
    // to stop), else the description of what went wrong.
    virtual std::optional<std::string> unregisterItem() = 0;
    // Where the registration lives, for showing it to the user; nothing when it is no file.
    virtual std::optional<std::filesystem::path> location() const { return std::nullopt; }
};

class SimulatedLoginItem final : public LoginItem {
public:
    void setStatus(LoginItemStatus status);
    // What the next registrations do: the status they leave, or an error (status unchanged).
    void setRegistrationOutcome(LoginItemStatus statusAfter, std::optional<std::string> error = std::nullopt);
    int registrationCount() const;
    // What the next unregistrations answer: an error leaves the status as it is.
    void setUnregistrationError(std::optional<std::string> error);
    void setLocation(std::optional<std::filesystem::path> location);

    LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    std::optional<std::filesystem::path> location() const override;

private:
    mutable std::mutex mutex_;
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
    LoginItemStatus statusAfterRegistration_ = LoginItemStatus::enabled;
    std::optional<std::string> registrationError_;
    std::optional<std::string> unregistrationError_;
    std::optional<std::filesystem::path> location_;
    int registrations_ = 0;
};

}  // namespace veviva
