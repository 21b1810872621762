#pragma once
// The spine of the running application, without a widget: it makes every long-lived
// object in the fixed start-up order, wires them to one another, keeps the run lock and
// the hook bridge, drives the tray item and its menu, routes the application hot keys,
// and stops everything in the fixed shutdown order. The application delegate hands it the
// window-system pieces (alerts, the tray view, the settings window) and the factories of
// its neighbours. Main thread only.
#include "Platform/Clock.h"
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/RunLock.h"
#include "Platform/Published.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookIntake.h"
#include "VevivaCore/Kit/Rgb.h"
#include "VevivaCore/Shell/GlobalHotKeyManager.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "VevivaCore/Shell/StatusMenu.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// The tray item as the shell drives it; the view calls the three callbacks.
class ShellStatusItem {
public:
    virtual ~ShellStatusItem() = default;
    virtual void setButton(const StatusButtonState& state) = 0;
    // Replaces every item of the menu (also while it is opening).
    virtual void setMenu(const std::vector<StatusMenuEntry>& entries) = 0;
    // The ink its icon is drawn in on the panel it stands on, for icons of ours beside it;
    // nothing where it does not know.
    virtual std::optional<Rgb> ink() const { return std::nullopt; }

    std::function<void()> onMenuWillOpen;
    std::function<void()> onMenuDidClose;
    std::function<void(StatusMenuAction action, const std::string& representedObject)> onAction;
};

// A modal alert: its message, its informative text and its buttons, the first one default.
struct ShellAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    bool operator==(const ShellAlert&) const = default;
};

class AppShell {
public:
    static constexpr const char* lockFileName = "launcher.lock";
    static constexpr const char* reopenAfterRelaunchKey = "home.reopenAfterRelaunch";
    static constexpr const char* appsTabKey = "appsTab";
    static constexpr double receiptInterval = 2.0;
    static constexpr const char* startupFailureMessage = "无法启动 Zadadizu";
    static constexpr const char* lockUnavailableText = "无法创建运行锁，请检查配置目录权限。";
    static constexpr const char* noticeMessage = "无法直接回到这个任务";

    // What the shell needs of the window system and the process.
    struct Environment {
        std::filesystem::path root;  // the configuration folder
        bool launchedInBackground = false;
        std::shared_ptr<MainQueue> queue;  // required
        std::shared_ptr<Clock> clock;      // default: the system clock
        // Global chords; null: none (every chord then stays unregistered without a text).
        std::shared_ptr<desktop::HotKeyService> hotKeys;
        std::function<void()> startDockPresence;
        // The user defaults; called once the configuration folder and the lock are ours.
        std::function<std::shared_ptr<UserDefaults>()> makeDefaults;
        // Runs a modal alert; answers the index of the chosen button (0: the first).
        std::function<int(const ShellAlert& alert)> runAlert;
        // The same alert raised above the island.
        std::function<int(const ShellAlert& alert)> runAlertAboveIsland;
        // Ends the event loop (runs later: the shell has already returned).
        std::function<void()> terminate;
        // SIGTERM and SIGINT call `quit` on the main thread from then on.
        std::function<void(std::function<void()> quit)> installSignals;
        // Ends every sheet and modal session.
        std::function<void()> endModalSessions;
        std::function<void()> beep;
        // Makes (once), fills and brings forward the settings window on the router's pane.
        std::function<void()> presentSettingsWindow;
        // A plain line in the process log.
        std::function<void(const std::string& line)> log;
        // Another instance holds the lock: asks it to show its window before this one ends.
        std::function<void()> reopenRunning;
        // The lock is ours: from then on `reopen` runs whenever a later start asks.
        std::function<void(std::function<void()> reopen)> listenForReopen;
    };

    // Each may be empty or answer null: the object is then absent.
    struct Factories {
        std::function<std::shared_ptr<ShellLauncher>(const std::shared_ptr<UserDefaults>&)> launcher;
        std::function<std::shared_ptr<ShellMonitor>(const std::shared_ptr<UserDefaults>&)> monitor;
        std::function<std::shared_ptr<ShellWorkMap>(const std::shared_ptr<ShellMonitor>&,
                                                    std::function<void(std::optional<MainPane>)> openSettings)>
            workMap;
        std::function<std::shared_ptr<ShellIsland>(const std::shared_ptr<ShellMonitor>&, std::function<void()> openSettings,
                                                   std::function<void()> openWorkMap)>
            island;
        std::function<std::shared_ptr<ShellNewTaskPanel>(const std::shared_ptr<ShellMonitor>&,
                                                         const std::shared_ptr<UserDefaults>&)>
            newTaskPanel;
        std::function<std::shared_ptr<ShellRemoteAssistant>()> remoteAssistant;
        std::function<std::shared_ptr<ShellStatusItem>()> statusItem;
        std::function<std::shared_ptr<ShellPocket>(ShellStatusItem& anchor)> pocket;
        std::function<std::shared_ptr<ShellHomeWindow>(const std::shared_ptr<ShellMonitor>&,
                                                       std::function<void(std::optional<MainPane>)> openSettings,
                                                       std::function<void()> quit, std::function<void(bool)> recording)>
            home;
    };

    AppShell(Environment environment, Factories factories);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Start-up, in the fixed order; ends early (asking the application to terminate) when
    // the folder or the lock file cannot be had, or another instance holds the lock.
    void didFinishLaunching();
    // Shutdown, in the fixed order; once.
    void willTerminate();
    // The application's own quit: sheets and modal sessions end, then termination is asked for.
    void quitLauncher();
    // The user opened the running program again.
    void shouldHandleReopen();

    // The settings window on a pane and tab (absent: the current choice stays).
    void showWindow(std::optional<MainPane> pane, std::optional<AppsTab> tab);
    void showNotice(const std::string& text, const std::optional<CodingSession>& session);

    // The tray.
    void updateStatusButton();
    void rebuildMenu();
    void menuWillOpen();
    void menuDidClose();
    void perform(StatusMenuAction action, const std::string& representedObject);

    // The application hot keys.
    std::map<std::string, std::string> registerHotKeys(const std::vector<AppProfile>& profiles);
    std::map<std::string, std::string> routeHotKeyErrors(const std::map<std::string, std::string>& errors);
    std::map<std::string, std::string> shortcutRecordingChanged(bool recording);
    void hotKeyPressed(const std::string& id);
    void hopToNextTask();
    void openProfile(const std::string& id);

    // Whether the onboarding window opens at start-up: always, but for a background start that
    // no relaunch asked to reopen it.
    static bool showsOnboarding(bool reopenFlag, bool launchedInBackground);
    // The notice alert for a task that cannot be reached directly.
    static ShellAlert noticeAlert(const std::string& text, const std::optional<CodingSession>& session);

    // The pane the settings window shows.
    Published<MainPane> pane{MainPane::general};

    bool ownsLock() const { return lock_.ownsLock(); }
    int lockDescriptor() const { return lock_.descriptor(); }
    bool menuIsOpen() const { return menuIsOpen_; }
    bool didStart() const { return started_; }
    bool configExisted() const { return configExisted_; }
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<ShellLauncher>& launcher() const { return launcher_; }
    const std::shared_ptr<ShellMonitor>& monitor() const { return monitor_; }
    const std::shared_ptr<ShellIsland>& island() const { return island_; }
    const std::shared_ptr<ShellNewTaskPanel>& newTaskPanel() const { return newTaskPanel_; }
    const std::shared_ptr<ShellStatusItem>& statusItem() const { return statusItem_; }
    const std::shared_ptr<ShellPocket>& pocket() const { return pocket_; }
    const std::shared_ptr<ShellHomeWindow>& home() const { return home_; }
    GlobalHotKeyManager* hotKeys() const { return hotKeys_.get(); }
    HookBridgeServer* hookServer() const { return hookServer_.get(); }
    HookIntake* hookIntake() const { return hookIntake_.get(); }
    bool isRefreshingReceipts() const { return refreshTimer_.isRunning(); }

private:
    // Each step of the start-up that may end it early.
    bool prepareFolder();
    bool takeLock();
    void startHookBridge();
    StatusMenu::Input menuInput() const;
    void wireMonitor();
    void wireLauncher();
    std::function<void()> weakly(std::function<void(AppShell&)> work);

    Environment env_;
    Factories factories_;
    RunLock lock_;
    bool started_ = false;
    bool terminated_ = false;
    bool configExisted_ = false;
    bool menuIsOpen_ = false;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<ShellLauncher> launcher_;
    std::shared_ptr<ShellMonitor> monitor_;
    std::shared_ptr<ShellWorkMap> workMap_;
    std::shared_ptr<ShellIsland> island_;
    std::unique_ptr<GlobalHotKeyManager> hotKeys_;
    std::shared_ptr<ShellNewTaskPanel> newTaskPanel_;
    std::shared_ptr<ShellRemoteAssistant> remoteAssistant_;
    std::shared_ptr<ShellStatusItem> statusItem_;
    std::shared_ptr<ShellPocket> pocket_;
    std::shared_ptr<ShellHomeWindow> home_;
    std::unique_ptr<HookIntake> hookIntake_;  // made before the bridge and stopped before it
    std::unique_ptr<HookBridgeServer> hookServer_;
    RepeatingTimer refreshTimer_;
    ShellMonitor::Callbacks monitorCallbacks_;
    ShellLauncher::Callbacks launcherCallbacks_;
    Lifetime alive_;
};

}  // namespace veviva
