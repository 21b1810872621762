#pragma once
// Joins the application's long-lived pieces: the session monitor over the real readers and
// neighbours (hook trust, the Codex app-server registry, alerts, navigation, the screens)
// and the island over that monitor. The delegate's factories call it in the shell's
// start-up order; everything is made and used on the main thread.
#include "Platform/System/LoginItem.h"
#include "PlatformQt/QtDesktopServices.h"
#include "VevivaCore/Alerts/AlertServices.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Shell/AppShell.h"
#include "VevivaCore/Shell/PermissionGuide.h"

#include <filesystem>
#include <functional>
#include <memory>

class QMenuBar;

namespace veviva {

class ChatService;
class FolderWatch;
class RazuvuVuzi;
class RemoteMonitor;
class LauncherModel;
class IslandWindow;
class MenuBarBox;
class SettingsWindow;
class MonitorAppServerRegistry;
class ProviderIconSource;
class SessionColorSlots;
class ShortTitles;
class TerminalControl;
class VoiceAssistant;
struct TerminalServices;

class ApplicationWiring {
public:
    struct Inputs {
        ConfigStore store;
        std::shared_ptr<MainQueue> mainQueue;
        const DesktopPlatform* platform = nullptr;  // made before the shell starts
        std::filesystem::path executable;           // the running program, for the hooks
        std::function<int(const ShellAlert&)> runAlertAboveIsland;
    };

    explicit ApplicationWiring(Inputs inputs);
    ~ApplicationWiring();
    ApplicationWiring(const ApplicationWiring&) = delete;
    ApplicationWiring& operator=(const ApplicationWiring&) = delete;

    // The dependencies of the monitor over the user defaults: everything real.
    MonitorDependencies monitorDependencies(const std::shared_ptr<UserDefaults>& defaults);
    std::shared_ptr<ShellMonitor> makeMonitor(const std::shared_ptr<UserDefaults>& defaults);
    std::shared_ptr<ShellIsland> makeIsland(std::function<void()> openSettings, std::function<void()> openWorkMap);
    // The pocket beside the tray item, over the session bus's status icons; none without a bus.
    std::shared_ptr<ShellPocket> makePocket(const std::shared_ptr<UserDefaults>& defaults, ShellStatusItem& anchor);
    const std::shared_ptr<MenuBarBox>& pocket() const { return pocket_; }
    // The phone assistant over the monitor (after the monitor), with its channel of the chosen platform.
    std::shared_ptr<ShellRemoteAssistant> makeRemoteAssistant();
    const std::shared_ptr<RazuvuVuzi>& remote() const { return remote_; }
    // The work map over the monitor; its panel is made on the first show.
    std::shared_ptr<ShellWorkMap> makeWorkMap(std::function<void(std::optional<MainPane>)> openSettings);
    // The new-task panel over the monitor; Codex tasks start through this program's app-server.
    std::shared_ptr<ShellNewTaskPanel> makeNewTaskPanel(const std::shared_ptr<UserDefaults>& defaults);

    // The settings window over the monitor: panes chosen by the shell's router, the login
    // item the permission centre uses, recordings reported to the launcher.
    struct SettingsInputs {
        Published<MainPane>* router = nullptr;
        std::shared_ptr<LoginItem> loginItem;
        std::function<void(bool recording)> recording;
        QMenuBar* mainMenu = nullptr;             // the application's menu, the window's menu bar
        std::shared_ptr<LauncherModel> launcher;  // the apps pane's model
    };
    std::unique_ptr<SettingsWindow> makeSettingsWindow(SettingsInputs inputs);
    // The onboarding window's cues through the program's sound library (after the monitor).
    std::shared_ptr<HomeSound::Player> homeSounds() const;
    // A phone channel is ready for the onboarding's phone row: the chat bot's host when one is
    // plugged in, else the phone push's switch.
    bool phoneReady() const;

    const std::shared_ptr<CodexMonitorModel>& model() const { return model_; }
    IslandWindow* island() const { return island_.get(); }
    const CodexAppServerServices& codex() const { return codex_; }
    // The one short-title store of the program (with its persisted cache), made with the monitor.
    const std::shared_ptr<ShortTitles>& titles() const { return titles_; }
    const std::shared_ptr<ProviderIconSource>& icons() const { return icons_; }
    // The terminals the program drives here, as the permission centre asks (any thread).
    std::function<std::vector<std::string>()> drivenTerminals() const;

private:
    Inputs in_;
    std::shared_ptr<BackgroundExecutor> executor_;  // passes and reads: lowered
    std::shared_ptr<BackgroundExecutor> awaited_;   // what a click or a card waits on
    CodexAppServerServices codex_;
    std::shared_ptr<MonitorAppServerRegistry> registry_;
    std::shared_ptr<TerminalServices> terminals_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<SessionColorSlots> sessionColours_;  // one rotation for the rows and the outline
    std::unique_ptr<TerminalControl> terminalControl_;   // the outline after a jump
    std::shared_ptr<ChatService> chat_;                  // every AI request of the program
    std::shared_ptr<ShortTitles> titles_;
    std::shared_ptr<MenuBarBox> pocket_;
    std::shared_ptr<ProviderIconSource> icons_;
    AlertServices alerts_;
    std::shared_ptr<VoiceAssistant*> voice_ = std::make_shared<VoiceAssistant*>(nullptr);
    std::shared_ptr<CodexMonitorModel> model_;
    std::unique_ptr<FolderWatch> agentFolders_;  // the agents' data folders appearing
    std::shared_ptr<IslandWindow> island_;
    std::shared_ptr<RazuvuVuzi> remote_;
};

}  // namespace veviva
