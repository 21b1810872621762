#pragma once
// The settings window of the running program: made on each request after it closed (a
// closed window goes with all it holds, see ClosedWindowContent), where it was last, and
// brought forward on the pane the shell's router holds. Its panes are made by factories: the general, agents,
// island, alerts, AI model and history panes here, those of other parts added to `panes()`.
#include "Platform/Clock.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "Platform/System/LoginItem.h"
#include "PlatformQt/QtDesktopServices.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Alerts/AlertServices.h"
#include "VevivaCore/Alerts/AlertSettings.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Settings/SessionHistorySource.h"
#include "VevivaCore/Shell/ShellNeighbours.h"
#include "ZizediZezi/Settings/MainWindowView.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QMenuBar;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace veviva {

class CodexMonitorModel;
class LauncherModel;
struct TerminalServices;
class ProviderIconSource;
class VoiceAssistant;
class RazuvuVuzi;
class PushNotifier;

class SettingsWindow {
public:
    struct Dependencies {
        Published<MainPane>* router = nullptr;  // the shell's; outlives the window
        std::shared_ptr<CodexMonitorModel> model;
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<UserDefaults> defaults;
        const DesktopPlatform* platform = nullptr;
        ConfigStore store;
        std::shared_ptr<ChatService> chat;
        const AlertServices* alerts = nullptr;
        std::shared_ptr<VoiceAssistant*> voice;  // the monitor's voice, once made
        std::shared_ptr<LoginItem> loginItem;
        // The launcher's: a shortcut is being recorded.
        std::function<void(bool)> recording;
        std::shared_ptr<LauncherModel> launcher;      // without it the apps entry shows its header only
        std::shared_ptr<TerminalServices> terminals;  // the editors and terminals the apps pane lists
        std::filesystem::path home;
        std::optional<std::string> version;
        // The seven-day history's loader, one per shown history pane; without it the history
        // entry shows its header only.
        std::function<std::unique_ptr<SessionHistorySource>()> history;
        // The pocket's model and pictures; without a pocket the menu-bar pane works on an
        // inert model that says the desktop has none.
        std::shared_ptr<PocketLayout> pocketLayout;
        std::function<QImage(std::uint32_t)> pocketPicture;
        // The application's menu (application, editing and window commands), shown as this
        // window's menu bar: where the desktop has a global menu, it goes there.
        QMenuBar* mainMenu = nullptr;
        // The phone pane's models; without the assistant the phone entry shows its header only.
        std::shared_ptr<RazuvuVuzi> remote;
        std::shared_ptr<PushNotifier> push;
    };

    explicit SettingsWindow(Dependencies dependencies);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Makes the window once, gives it content when it has none, shows it and raises it.
    void present();
    QWidget* window() const { return window_.data(); }
    MainWindowView* view() const;
    SettingsPaneRegistry& panes() { return panes_; }

private:
    void registerPanes();

    Dependencies d_;
    SettingsPaneRegistry panes_;
    std::unique_ptr<MonitorAlertSettings> alertSettings_;
    std::unique_ptr<ProviderIconSource> icons_;
    Published<std::uint64_t> aiSaved_{0};
    Published<std::optional<std::string>> unsaved_;  // why the defaults' latest change is not on disk
    Subscription saveWatch_;
    Lifetime alive_;
    QPointer<QWidget> window_;
    std::optional<std::pair<QPoint, QSize>> place_;  // of the last window, when it went
};

}  // namespace veviva
