#pragma once
// What the program asks the system about the rights it needs: to read and drive other
// programs' windows (accessibility), to script terminals (automation), to capture the
// screen, and to start at login. Reads never ask the user; the request operations may
// show the system's own prompt.
//
// On Linux (X11) the first three need no grant, so they read as granted and their
// requests do nothing; the login item is there only once an autostart writer is plugged
// in, otherwise `isAvailable` says it is missing. The simulated backend is for tests.
#include "Platform/System/LoginItem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

enum class PermissionFacility { accessibility, automation, screenCapture, loginItem };

// The statuses of an automation check, as the desktop's scripting system reports them.
namespace automationstatus {
inline constexpr std::int32_t granted = 0;
inline constexpr std::int32_t wouldRequireConsent = -1744;
inline constexpr std::int32_t notPermitted = -1743;
inline constexpr std::int32_t processNotFound = -600;
}  // namespace automationstatus

class SystemPermissions {
public:
    virtual ~SystemPermissions() = default;

    // Whether this system has the facility at all; where it does not, `unavailableText`
    // is the sentence for the user.
    virtual bool isAvailable(PermissionFacility facility) const = 0;
    virtual std::optional<std::string> unavailableText(PermissionFacility facility) const = 0;

    // Reads, safe on any thread, never showing a prompt.
    virtual bool isAccessibilityTrusted() const = 0;
    virtual bool isScreenCaptureAllowed() const = 0;
    virtual LoginItemStatus loginItemStatus() const = 0;
    // May block while the system asks the user (only with `askUser`): call it off the
    // main thread then. `processNotFound` when the application is not running.
    virtual std::int32_t automationStatus(const std::string& bundleIdentifier, bool askUser) = 0;

    // Requests.
    virtual void promptAccessibility() = 0;
    virtual void requestScreenCapture() = 0;
    // Nothing when it worked, else the description of the failure.
    virtual std::optional<std::string> registerLoginItem() = 0;
    // Opens a page of the system's settings; false when this system has no such page.
    virtual bool openSettings(const std::string& url) = 0;
    virtual bool openLoginItemsSettings() = 0;

    static std::shared_ptr<SystemPermissions> system();
};

class LinuxSystemPermissions final : public SystemPermissions {
public:
    // Without a login item the facility is unavailable.
    explicit LinuxSystemPermissions(std::shared_ptr<LoginItem> loginItem = nullptr);

    // Plugs in the login item (the autostart writer) later; main thread only.
    void setLoginItem(std::shared_ptr<LoginItem> loginItem);

    bool isAvailable(PermissionFacility facility) const override;
    std::optional<std::string> unavailableText(PermissionFacility facility) const override;
    bool isAccessibilityTrusted() const override { return true; }
    bool isScreenCaptureAllowed() const override { return true; }
    LoginItemStatus loginItemStatus() const override;
    std::int32_t automationStatus(const std::string&, bool) override { return automationstatus::granted; }
    void promptAccessibility() override {}
    void requestScreenCapture() override {}
    std::optional<std::string> registerLoginItem() override;
    bool openSettings(const std::string&) override { return false; }
    bool openLoginItemsSettings() override { return false; }

    static const std::string loginItemUnavailableText;

private:
    std::shared_ptr<LoginItem> loginItem() const;

    mutable std::mutex mutex_;
    std::shared_ptr<LoginItem> loginItem_;
};

class SimulatedSystemPermissions final : public SystemPermissions {
public:
    SimulatedSystemPermissions();

    void setAvailable(PermissionFacility facility, bool available, std::optional<std::string> text = std::nullopt);
    void setAccessibilityTrusted(bool trusted);
    // What the prompt leaves behind (the user's answer); unchanged when not set.
    void setAccessibilityAfterPrompt(bool trusted);
    void setScreenCaptureAllowed(bool allowed);
    void setScreenCaptureAfterRequest(bool allowed);
    // The status of a silent check, and the one when the user is asked (default: the same).
    void setAutomationStatus(const std::string& bundleIdentifier, std::int32_t status,
                             std::optional<std::int32_t> whenAsked = std::nullopt);
    SimulatedLoginItem& loginItem() { return *loginItem_; }

    struct AutomationCheck {
        std::string bundleIdentifier;
        bool askUser = false;
        bool operator==(const AutomationCheck&) const = default;
    };
    std::vector<AutomationCheck> automationChecks() const;
    int accessibilityPrompts() const;
    int screenCaptureRequests() const;
    std::vector<std::string> openedSettings() const;  // URLs, and "loginItems" for that page

    bool isAvailable(PermissionFacility facility) const override;
    std::optional<std::string> unavailableText(PermissionFacility facility) const override;
    bool isAccessibilityTrusted() const override;
    bool isScreenCaptureAllowed() const override;
    LoginItemStatus loginItemStatus() const override { return loginItem_->status(); }
    std::int32_t automationStatus(const std::string& bundleIdentifier, bool askUser) override;
    void promptAccessibility() override;
    void requestScreenCapture() override;
    std::optional<std::string> registerLoginItem() override { return loginItem_->registerItem(); }
    bool openSettings(const std::string& url) override;
    bool openLoginItemsSettings() override;

private:
    struct Automation {
        std::int32_t silent = automationstatus::processNotFound;
        std::int32_t asked = automationstatus::processNotFound;
    };
    mutable std::mutex mutex_;
    std::map<PermissionFacility, std::optional<std::string>> unavailable_;  // facility → text
    bool accessibility_ = false;
    std::optional<bool> accessibilityAfterPrompt_;
    bool screenCapture_ = false;
    std::optional<bool> screenCaptureAfterRequest_;
    std::map<std::string, Automation> automation_;
    std::vector<AutomationCheck> checks_;
    int accessibilityPrompts_ = 0;
    int screenCaptureRequests_ = 0;
    std::vector<std::string> opened_;
    std::shared_ptr<SimulatedLoginItem> loginItem_;
};

}  // namespace veviva
