#pragma once
// The one object that knows the state of the system permissions the program needs
// (accessibility, automation of each installed terminal, screen recording, the login
// item): it reads them from the system, keeps them current while a window watches, asks
// the system or opens the right settings page when the user wants to grant one (with the
// guide beside it), announces each permission at the moment it becomes granted, and
// reopens the program when a permission only takes effect in a new process.
// Main thread only; the system is read on the background executor, one read at a time.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Desktop/DesktopAbilities.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "Platform/System/SystemPermissions.h"
#include "VevivaCore/Support/Permissions.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// What this desktop offers where another system asks for a grant, read with the permissions.
struct DesktopOffers {
    bool statusIcons = false;    // a status-icon service: the pocket lists other programs' icons
    bool raisesWindows = false;  // a jump can bring the terminal's window to the front
    // The terminals whose windows, panes and tabs the program finds and types into ("tmux", …).
    std::vector<std::string> terminals;
    bool operator==(const DesktopOffers&) const = default;
};

class PermissionCenter {
public:
    struct Terminal {
        std::string id;  // the terminal application's identifier
        std::string name;
        bool operator==(const Terminal&) const = default;
    };
    // The terminals whose automation the program needs, in order.
    static const std::vector<Terminal>& terminals();

    static constexpr const char* askedPrefix = "permission.asked.";
    static constexpr const char* accessibilityAskedKey = "accessibilityAsked";
    static constexpr const char* automationPrefix = "permission.automation.";
    static constexpr const char* automationExplainedKey = "automationExplained";
    static constexpr const char* reopenAfterRelaunchKey = "home.reopenAfterRelaunch";
    static constexpr double watchInterval = 1.0;
    static constexpr double launchCheckInterval = 0.25;
    static constexpr int launchChecks = 20;

    struct Dependencies {
        std::shared_ptr<SystemPermissions> system;     // required
        std::shared_ptr<UserDefaults> defaults;        // required
        std::shared_ptr<MainQueue> queue;              // required
        std::shared_ptr<BackgroundExecutor> executor;  // required
        // Whether an application with this identifier is installed.
        std::function<bool(const std::string& id)> isInstalled;
        // Whether one with this identifier runs.
        std::function<bool(const std::string& id)> isRunning;
        // Starts it without showing it; empty where the system cannot.
        std::function<void(const std::string& id)> openHidden;
        // New tasks open in iTerm2 (else in Terminal).
        std::function<bool()> usesITerm;
        // The guide beside the settings page.
        std::function<void(PermissionKind kind, std::optional<std::string> terminal)> showGuide;
        // Brings this program to the front.
        std::function<void()> activate;
        // Starts the program again once this process has ended, then asks it to terminate;
        // throws (and this process stays) when the new one cannot be started.
        std::function<void()> relaunchProcess;
        std::function<void(const std::string& line)> log;
        // Where given, the states follow what this desktop offers: a step it does not offer is
        // unavailable, one it offers needs no grant beyond what the system reports.
        std::shared_ptr<desktop::DesktopAbilities> abilities;
        // The terminals the program can drive here (asked off the main thread).
        std::function<std::vector<std::string>()> drivenTerminals;
    };

    explicit PermissionCenter(Dependencies dependencies);
    ~PermissionCenter();
    PermissionCenter(const PermissionCenter&) = delete;
    PermissionCenter& operator=(const PermissionCenter&) = delete;

    // Assigned only when the value changes.
    Published<PermissionState> accessibility{PermissionState::notDetermined};
    Published<PermissionState> screenRecording{PermissionState::notDetermined};
    Published<PermissionState> loginItem{PermissionState::notDetermined};
    Published<std::map<std::string, PermissionState>> automation;
    Published<std::optional<PermissionKind>> pending;
    Published<bool> screenRecordingAskedThisRun{false};
    Published<std::optional<std::string>> notice;
    // Why the login item could not be turned on (the last request's failure); the card shows
    // it instead of waiting for a settings page.
    Published<std::optional<std::string>> loginItemError;
    // Why "reopen" could not start the program again (the last attempt's failure).
    Published<std::optional<std::string>> relaunchError;
    // Each permission at the moment it becomes granted (observe with changes()).
    Published<std::optional<PermissionKind>> granted;
    // What this desktop offers; nothing without the abilities.
    Published<std::optional<DesktopOffers>> offers;

    std::vector<Terminal> installedTerminals() const;
    std::optional<Terminal> primaryTerminal() const;
    PermissionState state(PermissionKind kind) const;

    void request(PermissionKind kind);
    void requestAutomation(const Terminal& terminal);
    // Reads the system on the calling thread and applies the reading.
    void refresh(bool announce);
    // Reads it on the executor and applies it with announcement; dropped while a read runs.
    void refreshInBackground();
    // Balanced pairs; while anyone watches, the system is read again every second.
    void watch(bool on);
    void relaunch();
    // The application became active.
    void applicationDidBecomeActive() { refreshInBackground(); }

    int watchers() const { return watchers_; }
    bool isWatching() const { return timer_.isRunning(); }
    bool isReading() const { return reading_; }

    // One snapshot of the system's answers; safe on any thread, never prompts.
    struct Reading {
        bool accessibility = false;
        bool screenRecording = false;
        PermissionState loginItem = PermissionState::notDetermined;
        std::map<std::string, PermissionState> automation;
        std::optional<DesktopOffers> offers;
        bool operator==(const Reading&) const = default;
    };
    static Reading take(SystemPermissions& system, const std::vector<std::string>& terminals,
                        const desktop::DesktopAbilities* abilities = nullptr,
                        const std::function<std::vector<std::string>()>& drivenTerminals = {});
    void apply(const Reading& reading, bool announce);

    // The text left when the terminal could not be asked about.
    static std::string notRunningNotice(const std::string& terminalName);

private:
    bool asked(PermissionKind kind) const;
    void markAsked(PermissionKind kind);
    PermissionState remembered(const std::string& id) const;
    void remember(PermissionState state, const std::string& id);
    std::vector<std::string> installedIDs() const;
    void openPage(PermissionKind kind, std::optional<std::string> terminal);
    void launchHidden(const std::string& id, std::function<void()> done);
    void waitUntilRunning(const std::string& id, int checksLeft, std::function<void()> done);
    void finishAutomationRequest(const Terminal& terminal, std::int32_t status);

    Dependencies deps_;
    int watchers_ = 0;
    RepeatingTimer timer_;
    bool reading_ = false;
    Lifetime alive_;
};

}  // namespace veviva
