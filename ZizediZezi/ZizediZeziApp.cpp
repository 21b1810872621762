/*
 * Starts the desktop program, joins its parts and takes them down again in order. runApplication()
 * makes the QApplication and an AppDelegate, whose launch step runs from the event loop: it
 * gathers the platform services, fills an environment and a set of factories with callbacks, and
 * hands both to AppShell. The shell then calls back for the monitor, windows, tray and alerts,
 * most of which ApplicationWiring makes. The callbacks capture the delegate and read its members
 * when called, so the order in which members are made and reset matters. Quitting goes through
 * applicationWillTerminate(), then the destructor, then the wait for background work.
 */
#include "ZizediZezi/ZizediZeziApp.h"

#include "Platform/BackgroundExecutor.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Files/InstalledLayout.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/DescriptorLimit.h"
#include "Platform/Process/ProcessMemory.h"
#include "Platform/Process/Relaunch.h"
#include "Platform/Process/ReopenSocket.h"
#include "Platform/System/SystemPermissions.h"
#include "Platform/System/XdgAutostart.h"
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/QtMainQueue.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/Wayland/SwayWindowFrame.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Launcher/LauncherModel.h"
#include "VevivaCore/Settings/HomeWindow.h"
#include "ZizediZezi/ApplicationEntry.h"
#include "ZizediZezi/EditingMenu.h"
#include "ZizediZezi/Home/HomeQtWindow.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Shell/DockPresence.h"
#include "ZizediZezi/Shell/PermissionGuideView.h"
#include "ZizediZezi/Shell/ShellNeighbourAdapters.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "ZizediZezi/Wiring/ApplicationWiring.h"
#include "ZizediZezi/Wiring/SettingsWindow.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace veviva {

namespace {

// Read end first, write end second; -1 means not made yet. It is global because a signal handler
// gets no context pointer through which to reach the delegate.
int signalPipe[2] = {-1, -1};

// Does nothing but write one byte, as few calls are allowed inside a signal handler. errno is put
// back because the handler may interrupt code that is about to read it. The pipe does not block,
// so a full one drops the byte, which loses nothing: the unread bytes already wake the reader.
void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Falls back on the kernel's own link to the running program when no path can be found, so callers
// always get something to start.
std::filesystem::path currentExecutable() {
    return XdgAutostartLoginItem::currentExecutable().value_or(std::filesystem::path("/proc/self/exe"));
}

}  // namespace

AppDelegate::AppDelegate(ConfigStore store, const QStringList& arguments, QObject* parent)
    : QObject(parent), store_(std::move(store)), mainQueue_(std::make_shared<QtMainQueue>(this)) {
    launchedInBackground_ = arguments.contains(QStringLiteral("--background"));
}

// Ends the session first, in case the quit signal never came, then resets users before what they
// use. The guide goes before the permission centre because it was built on a reference to it, and
// the settings go before the shell because they hold a pointer to its pane.
AppDelegate::~AppDelegate() {
    applicationWillTerminate();
    settings_.reset();  // its panes read the monitor and the launcher
    home_.reset();      // the onboarding reads the monitor and the permission centre
    shell_.reset();
    wiring_.reset();
    guide_.reset();
    permissions_.reset();
    tray_.reset();
    delete mainMenu_;
}

// Takes ownership of the menu and deletes the one before. The check for the same pointer keeps a
// repeated call from deleting the menu it is about to store.
void AppDelegate::setMainMenu(QMenuBar* menu) {
    if (mainMenu_ == menu) return;
    delete mainMenu_;
    mainMenu_ = menu;
}

void AppDelegate::applicationDidFinishLaunching() {
    // Everything below is made once; a second call would replace objects that callbacks are
    // already using.
    if (finishedLaunching_) return;
    finishedLaunching_ = true;
    platform_ = makeDesktopPlatform();
    CaptureButton::setDefaultKeyCodes(platform_.keyCodes);
    popupChords_ = kit::PopupChords::install(platform_.hotKeys, platform_.keyCodes);
    // May be null, hence the test before mending. It is kept in loginItem_ for the permission
    // centre and the settings window.
    auto loginItem = XdgAutostartLoginItem::forCurrentProgram();
    // A login item this program wrote before it moved starts it from where it is now.
    if (loginItem)
        if (auto error = loginItem->mendMovedProgram()) Log::error("app", "Zadadizu login item: " + *error);
    loginItem_ = loginItem;

    // The lambdas below capture this and look at members when they run, so they may mention parts
    // that are not made yet.
    AppShell::Environment env;
    env.root = store_.rootURL();
    env.launchedInBackground = launchedInBackground_;
    env.queue = mainQueue_;
    env.hotKeys = platform_.hotKeys;
    env.startDockPresence = [this] {
        if (platform_.presence) DockPresence::start(platform_.presence, *mainQueue_);
    };
    // The user defaults live beside the configuration, in the folder just made ours.
    env.makeDefaults = [root = store_.rootURL()] { return std::make_shared<JsonFileUserDefaults>(root / "defaults.json"); };
    env.runAlert = [this](const ShellAlert& alert) { return runAlert(alert, false); };
    env.runAlertAboveIsland = [this](const ShellAlert& alert) { return runAlert(alert, true); };
    // Queued, so the quit happens from the event loop after the caller has returned, not in the
    // middle of its work.
    env.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    env.installSignals = [this](std::function<void()> quit) { installSignalHandlers(std::move(quit)); };
    env.endModalSessions = [this] { endModalSessions(); };
    env.beep = [this] {
        if (platform_.beeper) platform_.beeper->beep();
        else QApplication::beep();
    };
    env.presentSettingsWindow = [this] { presentSettingsWindow(); };
    // The sending half of listenForReopen(): both sides build the same path from the configuration
    // root, so two starts with the same root find each other.
    env.reopenRunning = [root = store_.rootURL()] { reopensocket::ask(root / reopensocket::fileName); };
    env.listenForReopen = [this, root = store_.rootURL()](std::function<void()> reopen) {
        listenForReopen(root / reopensocket::fileName, std::move(reopen));
    };
    // Also printed to stderr, so that a start from a terminal shows the message at once.
    env.log = [](const std::string& line) {
        Log::error("app", line);
        std::fprintf(stderr, "%s\n", line.c_str());
    };

    AppShell::Factories factories;
    // Keeps its own reference in launcher_, because presentSettingsWindow() needs the concrete
    // LauncherModel and not just the shell's interface to it.
    factories.launcher = [this](const std::shared_ptr<UserDefaults>&) -> std::shared_ptr<ShellLauncher> {
        // Running applications come forward through the X11 desktop, as the terminal jumps do.
        LauncherModel::Services services;
        services.queue = mainQueue_;
        services.workspace = std::make_shared<LinuxWorkspace>(std::vector<std::filesystem::path>{}, platform_.applications);
        launcher_ = LauncherModel::make(store_, currentExecutable(), std::move(services));
        return launcher_;
    };
    // Made before the shell, since the factories below call straight into wiring_ without checking
    // it.
    wiring_ = std::make_unique<ApplicationWiring>(
        ApplicationWiring::Inputs{store_, mainQueue_, &platform_, currentExecutable(),
                                  [this](const ShellAlert& alert) { return runAlert(alert, true); }});
    factories.monitor = [this](const std::shared_ptr<UserDefaults>& defaults) { return wiring_->makeMonitor(defaults); };
    factories.workMap = [this](const std::shared_ptr<ShellMonitor>&,
                               std::function<void(std::optional<MainPane>)> openSettings) {
        return wiring_->makeWorkMap(std::move(openSettings));
    };
    factories.island = [this](const std::shared_ptr<ShellMonitor>&, std::function<void()> openSettings,
                              std::function<void()> openWorkMap) {
        return wiring_->makeIsland(std::move(openSettings), std::move(openWorkMap));
    };
    factories.newTaskPanel = [this](const std::shared_ptr<ShellMonitor>&, const std::shared_ptr<UserDefaults>& defaults) {
        return wiring_->makeNewTaskPanel(defaults);
    };
    factories.remoteAssistant = [this] { return wiring_->makeRemoteAssistant(); };
    factories.statusItem = [this]() -> std::shared_ptr<ShellStatusItem> {
        // tray_ shares ownership with the shell, and the destructor drops it after the shell.
        tray_ = std::make_shared<TrayStatusItem>();
        return tray_;
    };
    // Reads shell_, so it can only run once the assignment below is done. That is why making the
    // shell and calling didFinishLaunching() are two steps: work that reaches this factory belongs
    // in the second.
    factories.pocket = [this](ShellStatusItem& anchor) { return wiring_->makePocket(shell_->defaults(), anchor); };
    factories.home = [this](const std::shared_ptr<ShellMonitor>&, std::function<void(std::optional<MainPane>)> openSettings,
                            std::function<void()> quit, std::function<void(bool)> recording) {
        return makeHomeWindow(std::move(openSettings), std::move(quit), std::move(recording));
    };
    shell_ = std::make_unique<AppShell>(std::move(env), std::move(factories));
    shell_->didFinishLaunching();
    // An instance without the run lock gets no permission centre and no menu actions.
    if (shell_->ownsLock()) {
        // makeHomeWindow() may have made it already during the launch; a second one would leave
        // that window with a dangling pointer.
        if (!permissions_) makePermissionCenter();
        answerMainMenu();
        Log::info("app", launchedInBackground_ ? "started in the background" : "started");
    }
}

void AppDelegate::answerMainMenu() {
    // Ties a menu command to an action. A command the menu does not have is skipped, and the
    // connection ends with the delegate.
    auto connectItem = [this](const char* command, std::function<void()> act) {
        if (QAction* item = EditingMenu::item(mainMenu_, command))
            connect(item, &QAction::triggered, this, [act = std::move(act)] { act(); });
    };
    connectItem("showHome", [this] {
        if (shell_) shell_->perform(StatusMenuAction::showHome, {});
    });
    connectItem("showPreferences", [this] {
        if (shell_) shell_->perform(StatusMenuAction::showPreferences, {});
    });
    // No updater here (no bundle to replace): the item says so instead of doing nothing.
    connectItem("checkForUpdates:", [this] {
        // Chooses the wording by how the program was installed: one text for a Debian package, the
        // other for anything else.
        const bool packaged = installedlayout::fromDebianPackage(currentExecutable());
        runAlert({noUpdaterMessage, packaged ? noUpdaterTextPackaged : noUpdaterTextBuilt, {"好"}}, false);
    });
}

// Needs shell_ for the defaults, so it runs only after the shell is made. It builds the centre
// first and then the guide, which refers to the centre.
void AppDelegate::makePermissionCenter() {
    auto system = std::make_shared<LinuxSystemPermissions>(loginItem_);
    // The platform may offer no application list; the system one then stands in, so the lambdas
    // below can use the pointer unchecked.
    auto applications = platform_.applications ? platform_.applications : DesktopApplications::system();
    PermissionCenter::Dependencies d;
    d.system = system;
    d.defaults = shell_->defaults();
    d.queue = mainQueue_;
    d.executor = BackgroundExecutor::system();
    d.isInstalled = [applications](const std::string& id) { return applications->applicationPath(id).has_value(); };
    d.isRunning = [applications](const std::string& id) {
        for (const auto& app : applications->running())
            if (app.bundleIdentifier == id) return true;
        return false;
    };
    // The scripted terminals are never installed on Linux, so no terminal is primary.
    d.usesITerm = [] { return false; };
    d.activate = [] {
        if (auto* window = QApplication::activeWindow()) window->activateWindow();
    };
    // Starts the replacement before asking this instance to quit. The order matters: if the start
    // throws, the quit is never queued.
    d.relaunchProcess = [root = store_.rootURL()] {
        // The new instance starts once this one has let go of the run lock.
        QStringList arguments = QApplication::arguments();
        // The program's path is worked out afresh and only the arguments after the first are
        // carried over: {"app", "--background"} becomes the current path followed by
        // "--background".
        std::vector<std::string> command{currentExecutable().string()};
        for (qsizetype i = 1; i < arguments.size(); ++i) command.push_back(arguments[i].toStdString());
        // What fails to start throws: this instance stays, and the card says why.
        relaunch::start(root / AppShell::lockFileName, static_cast<int>(::getpid()), command);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    d.log = [](const std::string& line) {
        Log::error("app", line);
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    // guide_ is made after the centre that receives this callback, so it is looked up at the time
    // of the call and may still be null.
    d.showGuide = [this](PermissionKind kind, std::optional<std::string> terminal) {
        if (guide_) guide_->show(kind, std::move(terminal));
    };
    d.abilities = platform_.abilities;
    if (wiring_) d.drivenTerminals = wiring_->drivenTerminals();
    permissions_ = std::make_unique<PermissionCenter>(std::move(d));
    GuideDesktop desktop;
    // No settings application of the desktop is followed: the guide sits in its corner.
    desktop.screens = [] {
        std::vector<GuideScreen> screens;
        QList<QScreen*> list = QGuiApplication::screens();
        // Puts the primary screen first, since mainScreen below always answers index 0. With
        // screens A, B, C and C primary, the list becomes C, A, B.
        if (QScreen* primary = QGuiApplication::primaryScreen()) list.move(list.indexOf(primary), 0);
        for (QScreen* screen : list) {
            // Both rectangles are passed on: the whole screen, and the part left free by panels
            // and docks.
            const QRect f = screen->geometry(), v = screen->availableGeometry();
            screens.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                               {double(v.x()), double(v.y()), double(v.width()), double(v.height())}});
        }
        return screens;
    };
    desktop.mainScreen = [] { return std::optional<std::size_t>(0); };
    auto reduceMotion = platform_.reduceMotion;
    guide_ = std::make_unique<PermissionGuide>(
        *permissions_, mainQueue_, nullptr, desktop,
        [reduceMotion](std::shared_ptr<GuideModel> model, std::function<void()> close) -> std::unique_ptr<GuidePanel> {
            // The motion setting is read each time a panel is made, so a change takes effect with
            // the next panel.
            return std::make_unique<QtGuidePanel>(std::move(model), std::move(close),
                                                  reduceMotion && reduceMotion->enabled().current());
        });
    // Permissions are looked at again when the program becomes active, as the user may have
    // changed them elsewhere in the meantime.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !permissions_) return;
        // The island's panels take the keyboard on a click, yet the user has not come back to
        // the program: nothing is read for it (and the click is answered first).
        const QWindow* focus = QGuiApplication::focusWindow();
        if (focus && QtPanelWindow::isPanelWindow(static_cast<std::uint32_t>(focus->winId()))) return;
        permissions_->applicationDidBecomeActive();
    });
}

// The onboarding window's owner; the permission centre is made first, so the owner hears every grant.
std::shared_ptr<ShellHomeWindow> AppDelegate::makeHomeWindow(std::function<void(std::optional<MainPane>)> openSettings,
                                                             std::function<void()> quit,
                                                             std::function<void(bool)> recording) {
    // Without a monitor model there is nothing to show, and the caller gets null in place of a
    // window.
    if (!wiring_ || !wiring_->model()) return nullptr;
    if (!permissions_) makePermissionCenter();
    auto defaults = shell_->defaults();
    auto player = wiring_->homeSounds();
    // Captures shared pointers by value, so the copies held by the window and its view stay usable
    // on their own. Without defaults or a player it is silent.
    auto play = [defaults, player](HomeSound::Cue cue) {
        if (defaults && player) HomeSound::play(cue, *defaults, *player);
    };
    HomeWindow::Dependencies d;
    d.monitor = wiring_->model().get();
    d.permissions = permissions_.get();
    d.queue = mainQueue_;
    d.play = play;
    d.visibleScreenHeight = [] { return HomeQtWindow::visibleScreenHeight(); };
    d.openSettings = openSettings;
    d.quit = quit;
    d.recording = recording;
    // True only if one of the program's other windows is active; with no active window at all it
    // is false.
    d.otherWindowActive = [] {
        QWidget* active = QApplication::activeWindow();
        return active && !dynamic_cast<HomeQtWindow*>(active);
    };
    // A shared cell for the HomeWindow that does not exist yet. The callbacks below need it, but
    // they are part of the dependencies it is built from. It holds a raw pointer because a shared
    // one, kept inside the window's own callbacks, would keep the window alive for good.
    auto owner = std::make_shared<HomeWindow*>(nullptr);
    d.makeWindow = [this, owner, defaults, play, openSettings, quit, recording](double width, double height) {
        // Builds the view only when the window supplies a parent, which then owns it.
        auto content = [this, owner, defaults, play, openSettings, quit, recording](QWidget* parent) {
            home::HomeViewServices s;
            s.monitor = wiring_->model().get();
            s.permissions = permissions_.get();
            s.defaults = defaults;
            s.play = play;
            s.close = [owner] {
                if (*owner) (*owner)->close();
            };
            s.quit = quit;
            s.openSettings = openSettings;
            s.recording = recording;
            // Loads the configuration again at each call, so a model set up while the window is
            // open is noticed.
            s.modelReady = [store = store_] { return AISummaryConfig::load(store).hasModel(); };
            s.phoneReady = [this] { return wiring_ && wiring_->phoneReady(); };
            s.closeGuide = [this] {
                if (guide_) guide_->close();
            };
            s.trayShown = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
            if (const auto& pocket = wiring_->pocket()) s.pocket = pocket->sharedLayout();
            s.icons = wiring_->icons().get();
            // Taken once, when the view is made; a later change of the setting does not reach a
            // view already open.
            s.reduceMotion = platform_.reduceMotion && platform_.reduceMotion->enabled().current();
            return new home::HomeView(std::move(s), parent);
        };
        // Of the two callbacks, the first asks the owner to close and the second tells it that the
        // window is closing.
        auto window = std::make_unique<HomeQtWindow>(
            width, height, std::move(content),
            [owner] {
                if (*owner) (*owner)->close();
            },
            [owner] {
                if (*owner) (*owner)->windowWillClose();
            });
        // sway draws the title bar of an X window itself, and only its tree tells how tall it is.
        if (const auto sway = swayframe::socket(); sway && QGuiApplication::platformName() == QLatin1String("xcb"))
            window->setDecoration([sway = *sway, context = window.get()](std::uint32_t id, auto answered) {
                // The answer comes through a callback, with the window given as context. Having no
                // decoration is passed on as no value, which is different from margins of zero.
                swayframe::ask(sway, id, context, [answered](std::optional<swayipc::Decoration> decoration) {
                    if (!decoration) return answered(std::nullopt);
                    answered(QMargins(decoration->left, decoration->top, decoration->right, decoration->bottom));
                });
            });
        return window;
    };
    // The dependencies are moved in first and the cell is filled right after, so until then the
    // callbacks find null and do nothing.
    auto window = std::make_shared<HomeWindow>(std::move(d));
    *owner = window.get();
    // A second owner besides the caller, which lets the destructor choose when this reference
    // goes: before the shell and the wiring.
    home_ = window;
    return window;
}

// Reached from aboutToQuit and again from the destructor; terminated_ makes the second call do
// nothing. It also returns at once if the launch never ran, as there is nothing to end.
void AppDelegate::applicationWillTerminate() {
    if (terminated_ || !finishedLaunching_) return;
    terminated_ = true;
    // A listing or a query still running would hold the quit for the rest of its time limit.
    ChildProcess::endAll();
    if (shell_) shell_->willTerminate();
    if (signalNotifier_) signalNotifier_->setEnabled(false);
    if (reopenNotifier_) {
        // The notifier is switched off before its descriptor is closed, so Qt does not go on
        // watching a number that the system may hand out again.
        reopenNotifier_->setEnabled(false);
        ::close(static_cast<int>(reopenNotifier_->socket()));
        // The error is collected and dropped, because the overload without it would throw in the
        // middle of the shutdown if removal failed.
        std::error_code error;
        std::filesystem::remove(reopenPath_, error);
    }
    DockPresence::stop();
}

// A later start of the program asks this one to show its window.
void AppDelegate::listenForReopen(const std::filesystem::path& path, std::function<void()> reopen) {
    const int fd = reopensocket::listen(path);
    // Failing to listen is logged and no more: the program runs on, but later starts cannot call
    // it forward.
    if (fd < 0) {
        Log::error("app", "the reopen socket could not be opened");
        return;
    }
    // Remembered only after listening has succeeded, so the shutdown removes just the socket this
    // instance opened.
    reopenPath_ = path;
    reopenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(reopenNotifier_, &QSocketNotifier::activated, this, [fd, reopen = std::move(reopen)] {
        if (reopensocket::accept(fd)) reopen();
    });
}

// SIGTERM and SIGINT are caught by a handler (never ignored, so the programs we start do not
// inherit an ignored signal) and become an ordinary quit on the main thread.
void AppDelegate::installSignalHandlers(std::function<void()> quit) {
    // Stored before the handlers are installed, so that a signal arriving straight away finds an
    // action to run.
    quitBySignal_ = std::move(quit);
    // The pipe is made once and kept. Close-on-exec keeps it out of the programs started from
    // here, and non-blocking mode lets both the handler's write and the draining read return at
    // once.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Empties the pipe before quitting; bytes left in it would set the notifier off again.
        // Three signals in quick succession may thus leave three bytes and cause one quit.
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {}
        if (quitBySignal_) quitBySignal_();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where the kernel can do so, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Shows the alert and waits in a nested event loop, so timers and other events still run
// meanwhile. Returns the index of the pressed button in alert.buttons, or -1 if none of them was
// pressed, as when endModalSessions() ends the box.
int AppDelegate::runAlert(const ShellAlert& alert, bool aboveIsland) {
    QMessageBox box;
    box.setObjectName(QStringLiteral("alert"));
    box.setWindowTitle(QStringLiteral("Zadadizu"));
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(alert.message));
    box.setAccessibleName(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informative));
    // Named so the text can be read back like the rest of the window.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setObjectName(QStringLiteral("alert.informative"));
    // Kept in the caller's order, because the message box arranges buttons by role and by
    // platform, so their place on screen says nothing about the index.
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // The first button accepts and is the default for Enter; the others reject.
        auto* button = box.addButton(QString::fromStdString(alert.buttons[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.push_back(button);
        if (i == 0) box.setDefaultButton(qobject_cast<QPushButton*>(button));
    }
    if (aboveIsland) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.activateWindow();
    box.exec();
    // Turns the button back into its index: with two buttons, pressing the second returns 1.
    auto it = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin());
}

// Open menus and modal dialogs end before the application quits.
void AppDelegate::endModalSessions() {
    // Closing one window can uncover or open another, so the search starts afresh each time. The
    // limit of 16 rounds keeps a window that will not go from holding up the quit for ever.
    for (int guard = 0; guard < 16; ++guard) {
        // Popups come first, since a menu may be open on top of a modal dialog.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // done() also ends the dialog's own exec() loop, so the code waiting there can return.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
            else modal->close();
            // A window may refuse to close; hiding it then takes it out of the way, so the next
            // round can reach what lies beneath.
            if (QApplication::activeModalWidget() == modal) modal->hide();
            continue;
        }
        break;
    }
}

// Makes the window at the first request and brings the same one forward afterwards. Before the
// wiring and the shell exist it does nothing.
void AppDelegate::presentSettingsWindow() {
    if (!settings_ && wiring_ && shell_) {
        ApplicationWiring::SettingsInputs inputs;
        // Points into the shell, so the settings window has to be gone before the shell is.
        inputs.router = &shell_->pane;
        inputs.mainMenu = mainMenu_;
        inputs.loginItem = loginItem_;
        inputs.launcher = launcher_;
        // Tells the launcher while a shortcut is being recorded; the shell is looked up at each
        // call, as it may have no launcher.
        inputs.recording = [this](bool recording) {
            if (shell_ && shell_->launcher()) shell_->launcher()->setShortcutRecording(recording);
        };
        settings_ = wiring_->makeSettingsWindow(std::move(inputs));
    }
    if (settings_) settings_->present();
}

int runApplication(int argc, char** argv, const ConfigStore& store) {
    // Before any thread starts: the heap's arenas are shared by them.
    processmemory::tuneAllocator();
    // Before anything opens a descriptor: many hook connections must never leave the program
    // unable to open a file.
    descriptorlimit::raiseSoftLimit();
    // Wraps the making of QApplication: one step has to come before it and one directly after, so
    // these three lines stay together.
    XcbConnectionChoices xcb(argc, argv);
    QApplication application(argc, argv);
    xcb.applicationMade();
    QApplication::setApplicationName(QStringLiteral("Zadadizu"));
    // Every window carries the program's icon (_NET_WM_ICON), for task bars and title bars.
    QApplication::setWindowIcon(BrandImages::applicationIcon(installedlayout::icons(currentExecutable())));
    QApplication::setQuitOnLastWindowClosed(false);  // a menu-bar program lives without windows
    // The heap keeps what passing work freed, and font files the pages text once needed: given
    // back now and then, so a program that sits for days stays as small as it started.
    QTimer giveBack;
    QObject::connect(&giveBack, &QTimer::timeout, [] { processmemory::returnFreed(); });
    giveBack.start(std::chrono::seconds(processmemory::restInterval));

    int status = 0;
    {
        // Menus are widgets and need the QApplication to exist. The delegate takes this one over
        // through setMainMenu().
        QMenuBar* menu = EditingMenu::makeMainMenu();
        // The inner block ends the delegate's life right after the event loop, while the
        // application still exists and before the wait for background work.
        AppDelegate delegate(store, QApplication::arguments());
        delegate.setMainMenu(menu);
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
        // Runs the launch as the first work of the event loop rather than before it; a quit asked
        // for during the launch would have no loop to end otherwise.
        QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
        status = QApplication::exec();
    }
    // Background work still running must not outlive the statics it reads: it finishes here,
    // after the program's objects (their last saves included) and before exit.
    BackgroundExecutor::finishSystem(std::chrono::seconds(5));
    return status;
}

}  // namespace veviva

// The entry point with C linkage. configRoot must be a valid C string, as a path is built from it
// unchecked; the store made from it lives until the call returns. The result is the event loop's
// exit code.
extern "C" int zizediZeziRunApplication(int argc, char** argv, const char* configRoot) {
    return veviva::runApplication(argc, argv, veviva::ConfigStore(std::filesystem::path(configRoot)));
}
