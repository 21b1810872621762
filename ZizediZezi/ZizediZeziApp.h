#pragma once
#include "PlatformQt/QtDesktopServices.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Shell/AppShell.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "VevivaCore/Shell/PermissionGuide.h"
#include "ZizediZezi/Kit/PopupChords.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>

class QMenuBar;
class QSocketNotifier;
class QWidget;

namespace veviva {

class MainQueue;
class TrayStatusItem;
class LauncherModel;
class ApplicationWiring;
class LoginItem;
class SettingsWindow;
class HomeWindow;

// The application delegate: hands the window system's pieces (alerts, the tray, the
// settings window, signals) and the neighbours to the application shell, which makes
// every long-lived object in the fixed start-up order and stops them in order.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(ConfigStore store, const QStringList& arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    const ConfigStore& store() const { return store_; }
    bool launchedInBackground() const { return launchedInBackground_; }
    bool didFinishLaunching() const { return finishedLaunching_; }
    MainQueue& mainQueue() { return *mainQueue_; }
    AppShell* shell() const { return shell_.get(); }
    PermissionCenter* permissionCenter() const { return permissions_.get(); }
    HomeWindow* homeWindow() const { return home_.get(); }

    void setMainMenu(QMenuBar* menu);
    QMenuBar* mainMenu() const { return mainMenu_; }

public Q_SLOTS:
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

private:
    void installSignalHandlers(std::function<void()> quit);
    void listenForReopen(const std::filesystem::path& path, std::function<void()> reopen);
    int runAlert(const ShellAlert& alert, bool aboveIsland);
    void endModalSessions();
    void presentSettingsWindow();
    // The application menu's own commands: the home window, the settings, and what this
    // build says about updates.
    void answerMainMenu();
    void makePermissionCenter();
    std::shared_ptr<ShellHomeWindow> makeHomeWindow(std::function<void(std::optional<MainPane>)> openSettings,
                                                    std::function<void()> quit, std::function<void(bool)> recording);

    ConfigStore store_;
    bool launchedInBackground_ = false;
    bool finishedLaunching_ = false;
    bool terminated_ = false;
    std::shared_ptr<MainQueue> mainQueue_;
    QMenuBar* mainMenu_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
    QSocketNotifier* reopenNotifier_ = nullptr;
    std::filesystem::path reopenPath_;
    std::function<void()> quitBySignal_;
    DesktopPlatform platform_;
    // The global chords, also while a popup of ours holds the keyboard.
    std::unique_ptr<kit::PopupChords> popupChords_;
    std::shared_ptr<TrayStatusItem> tray_;
    std::shared_ptr<LauncherModel> launcher_;  // the shell's launcher, also the apps pane's
    std::unique_ptr<ApplicationWiring> wiring_;
    std::unique_ptr<AppShell> shell_;
    std::unique_ptr<PermissionCenter> permissions_;
    std::unique_ptr<PermissionGuide> guide_;
    std::shared_ptr<LoginItem> loginItem_;
    std::unique_ptr<SettingsWindow> settings_;
    std::shared_ptr<HomeWindow> home_;  // the shell's, kept for the tests
};

// What "检查更新…" says: this build has no updater, and how this copy is brought up to date.
inline constexpr const char* noUpdaterMessage = "这个版本没有自动更新";
inline constexpr const char* noUpdaterTextPackaged =
    "Zadadizu 从 Debian 软件包安装，不会自己下载新版本。要更新，请取得新版本的 zadadizu 软件包，再安装它。";
inline constexpr const char* noUpdaterTextBuilt =
    "Zadadizu 由源代码构建，不会自己下载新版本。要更新，请取得新的源代码，再用 ./scripts/run 重新构建。";

// Builds the application object, the main menu and the delegate, and runs the event loop.
int runApplication(int argc, char** argv, const ConfigStore& store);

}  // namespace veviva
