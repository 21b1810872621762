#pragma once
// What the application shell uses of the objects around it: the session monitor, the
// island, the launcher model, the remote assistant, the tray pocket, the work map, the
// onboarding window and the new-task panel. Each is a small interface the application
// implements with the real object (ZizediZezi/Shell/ShellNeighbourAdapters.h, the island,
// pocket, work-map and new-task windows, the rest in ZizediZezi/Wiring/). Main thread only.
#include "Platform/Date.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/HotKey.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

struct HookMessage;
class HookResponder;
struct PreparedHookRequest;

// The panes of the settings window, in order.
enum class MainPane { general, agents, apps, island, alerts, phone, model, menuBar, history };
namespace MainPanes {
inline constexpr std::array<MainPane, 9> allCases{MainPane::general, MainPane::agents,  MainPane::apps,
                                                  MainPane::island,  MainPane::alerts,  MainPane::phone,
                                                  MainPane::model,   MainPane::menuBar, MainPane::history};
}
std::string_view rawValue(MainPane pane);

// The tabs of the apps pane; the raw values are what the user default "appsTab" holds.
enum class AppsTab { terminal, app, proxy };
std::string_view rawValue(AppsTab tab);

// The monitor's chords of the application hot keys.
struct TaskHotKeys {
    std::optional<HotKey> nextTask;
    std::optional<HotKey> newTask;
    std::optional<HotKey> switcher;
    std::map<std::string, HotKey> launch;  // command key → chord
    bool operator==(const TaskHotKeys&) const = default;
};

// The texts the monitor keeps for chords that could not be registered.
struct TaskHotKeyErrors {
    std::optional<std::string> nextTask;
    std::optional<std::string> newTask;
    std::optional<std::string> switcher;
    std::map<std::string, std::string> launch;  // command key → text
    bool operator==(const TaskHotKeyErrors&) const = default;
};

class ShellMonitor {
public:
    virtual ~ShellMonitor() = default;

    // Called on the main thread by the monitor; each may be empty.
    struct Callbacks {
        std::function<void()> onChange;
        std::function<void(bool visible)> onIslandVisibilityChanged;
        std::function<void()> onIslandScreenChanged;
        std::function<void()> onTaskHotKeysChanged;
        std::function<void()> onNewTask;
        std::function<void(const std::string& text, const std::optional<CodingSession>& session)> onNotice;
    };
    virtual void setCallbacks(Callbacks callbacks) = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void applyHooks() = 0;
    // One hook event with its open connection (when it waits for an answer) and, then, its
    // request as the bridge's worker worked it out.
    virtual void receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                         std::shared_ptr<const PreparedHookRequest> prepared) = 0;

    virtual std::vector<CodingSession> sessions() const = 0;
    virtual std::optional<std::string> readError() const = 0;
    virtual std::size_t unreadCount() const = 0;
    virtual int attentionCount() const = 0;
    virtual int runningCount() const = 0;
    // The sessions that wait for the user, in attention order.
    virtual std::vector<CodingSession> attentionSessions() const = 0;
    // A request that waits for the user while its session is not in the list (the monitor
    // leaves out sessions it does not list, such as those in a temporary folder): its row and
    // what names it.
    struct WaitingRequest {
        std::string rowID;
        std::string projectName;
        std::string title;
        std::string openLabel;
        bool operator==(const WaitingRequest&) const = default;
    };
    virtual std::vector<WaitingRequest> unlistedRequests() const { return {}; }
    virtual std::optional<CodingSession> nextAttentionSession(Date now) = 0;
    virtual std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const = 0;
    virtual std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const = 0;
    virtual bool islandEnabled() const = 0;
    // Runs the setting's change rule (which reports the new visibility).
    virtual void setIslandEnabled(bool enabled) = 0;
    virtual bool showsWorkMap() const = 0;

    // Display strings of a session.
    virtual std::string projectName(const CodingSession& session) const = 0;
    virtual std::string openLabel(const CodingSession& session) const = 0;
    virtual std::string ageLabel(Date since, Date now) const = 0;

    virtual void open(const CodingSession& session) = 0;
    virtual void copyFallback(const CodingSession& session) = 0;
    virtual void launchAgent(TaskTarget target, bool fullAccess) = 0;

    virtual TaskHotKeys taskHotKeys() const = 0;
    virtual void setTaskHotKeyErrors(const TaskHotKeyErrors& errors) = 0;
};

class ShellIsland {
public:
    virtual ~ShellIsland() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void stop() = 0;
    virtual void scheduleAttentionSync() = 0;
    virtual void syncAttention() = 0;
    virtual void setNewTaskVisible(bool visible) = 0;
    virtual void switcherPressed(const HotKey& hotKey) = 0;
    virtual void expandFromKeyboard() = 0;
    virtual void open(const CodingSession& session) = 0;
    virtual std::optional<std::string> attentionIdentity(const std::string& rowID) const = 0;
    virtual void promoteAttention(const std::string& rowID, const std::string& identity) = 0;
    // The island's panel exists and is visible.
    virtual bool isPanelVisible() const = 0;
};

class ShellLauncher {
public:
    virtual ~ShellLauncher() = default;

    struct Callbacks {
        std::function<void()> onChange;
        // Registers the profiles' chords; answers the errors by profile id.
        std::function<std::map<std::string, std::string>(const std::vector<AppProfile>&)> registerHotKeys;
        std::function<std::map<std::string, std::string>(bool recording)> onShortcutRecordingChanged;
    };
    virtual void setCallbacks(Callbacks callbacks) = 0;

    virtual void start() = 0;
    virtual void refreshReceipts() = 0;
    virtual void checkIfStale() = 0;
    virtual void reregisterHotKeys() = 0;
    virtual void setShortcutRecording(bool recording) = 0;
    // `done` gets the launch record on the main thread, or nothing.
    virtual void launch(const AppProfile& profile, bool activateExisting,
                        std::function<void(std::optional<LaunchRecord>)> done) = 0;
    virtual std::optional<LaunchRecord> record(const AppProfile& profile) const = 0;
    virtual std::string proxySummary() const = 0;
    virtual std::string endpointDescription() const = 0;
    virtual LauncherConfiguration configuration() const = 0;
    virtual bool isBusy() const = 0;
    virtual bool configurationUsable() const = 0;
    virtual std::map<std::string, std::string> hotKeyErrors() const = 0;
    virtual std::optional<std::string> errorMessage() const = 0;
    // At termination: the model becomes inactive, its proxy check is reset and its launch
    // status is saved with `now` as its time; a save error is ignored.
    virtual void finish(Date now) = 0;
};

class ShellRemoteAssistant {
public:
    virtual ~ShellRemoteAssistant() = default;
    virtual void attach(ShellMonitor& monitor) = 0;
    virtual std::optional<std::string> menuLine() const = 0;
    // At quit: the channel closes its connection and nothing restarts.
    virtual void stop() = 0;
};

class ShellPocket {
public:
    virtual ~ShellPocket() = default;
    std::function<void()> openSettings;
    virtual void setSuppressed(bool suppressed) = 0;
    virtual bool isCollapsed() const = 0;
    virtual void closeBar(bool animated) = 0;
    virtual void toggle() = 0;
    // False while the desktop offers nothing to pocket: the menu leaves the pocket's item out.
    virtual bool isAvailable() const { return true; }
};

class ShellWorkMap {
public:
    virtual ~ShellWorkMap() = default;
    virtual void show() = 0;
};

class ShellHomeWindow {
public:
    virtual ~ShellHomeWindow() = default;
    virtual void show(bool sound) = 0;
};

class ShellNewTaskPanel {
public:
    virtual ~ShellNewTaskPanel() = default;
    std::function<void(bool visible)> onVisibilityChanged;
    std::function<void()> onEditCommands;
    virtual void show() = 0;
    virtual void close() = 0;
    // Its window exists and is visible.
    virtual bool isVisible() const = 0;
};

}  // namespace veviva
