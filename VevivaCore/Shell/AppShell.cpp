/*
 * Owns the running application: it claims the data folder, builds the models and windows from the
 * factories, wires them together and takes them down again. didFinishLaunching does the building
 * in a fixed order, and willTerminate undoes it once. In between, menu actions, hot keys, hooks
 * and reopen requests come in through callbacks and are passed to the monitor, launcher, island or
 * a window. A factory may be absent or give null, so each part is tested before use. Callbacks
 * hold a watch on alive_ and do nothing once the shell is gone.
 */
#include "VevivaCore/Shell/AppShell.h"

#include "Platform/Files/PrivateFolder.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Shell/AppHotKeys.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace veviva {

namespace {

// Lets an environment function be left empty. The result is dropped, so a caller that needs the
// chosen button must call the function itself, as showNotice does.
template <class F, class... Args>
void call(const F& f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

}  // namespace

AppShell::AppShell(Environment environment, Factories factories)
    : env_(std::move(environment)), factories_(std::move(factories)) {
    // The clock is used unchecked later on, hence the default. The queue is used unchecked as well
    // but has no default, so the environment must supply it.
    if (!env_.clock) env_.clock = Clock::system();
}

AppShell::~AppShell() {
    // Does nothing if the application has already shut down. The watches end only after it, so
    // closures that outlive the shell find it gone and never touch the members.
    willTerminate();
    alive_.end();
}

// Wraps work for callbacks that may outlive the shell. The closure doesn't keep the shell alive;
// it tests the watch first and skips the work if the shell has ended. Callbacks that take
// arguments or return a value repeat the same test by hand.
std::function<void()> AppShell::weakly(std::function<void(AppShell&)> work) {
    auto alive = alive_.watch();
    return [this, alive, work = std::move(work)] {
        if (alive) work(*this);
    };
}

// MARK: - Start-up

bool AppShell::prepareFolder() {
    // A problem here ends the launch: the user sees its description, then termination is
    // requested. The false result stops didFinishLaunching before anything is built.
    if (auto problem = privatefolder::prepare(env_.root)) {
        call(env_.runAlert, ShellAlert{startupFailureMessage, problem->description, {"好"}});
        call(env_.terminate);
        return false;
    }
    return true;
}

bool AppShell::takeLock() {
    // Failing to open the lock file is an error the user is told about. Failing to lock it, below,
    // only means another instance has it.
    if (!lock_.open(env_.root / lockFileName)) {
        call(env_.runAlert, ShellAlert{startupFailureMessage, lockUnavailableText, {"好"}});
        call(env_.terminate);
        return false;
    }
    // Held by another instance: this one goes quietly, the descriptor stays open until the end.
    if (!lock_.lock()) {
        call(env_.reopenRunning);
        call(env_.terminate);
        return false;
    }
    return true;
}

void AppShell::didFinishLaunching() {
    // Runs at most once, and not at all after shutdown. The flag is set before the folder and lock
    // checks, so a launch that failed there isn't tried again.
    if (started_ || terminated_) return;
    started_ = true;
    call(env_.startDockPresence);
    // No software-update controller: the program never runs from an application bundle here.
    if (!prepareFolder() || !takeLock()) return;
    call(env_.installSignals, weakly([](AppShell& shell) { shell.quitLauncher(); }));
    call(env_.listenForReopen, weakly([](AppShell& shell) { shell.shouldHandleReopen(); }));
    std::error_code error;
    // Looked up before the factories run, so nothing they write to the folder can change the
    // answer. With the error code passed in, a failed lookup counts as "not there" and doesn't
    // throw.
    configExisted_ = std::filesystem::exists(env_.root / "config.json", error);
    // One defaults object is shared by the launcher, the monitor, the new-task panel and the
    // shell's own keys. Without a maker the values live in memory only.
    defaults_ = env_.makeDefaults ? env_.makeDefaults() : std::make_shared<MemoryUserDefaults>();

    if (factories_.launcher) launcher_ = factories_.launcher(defaults_);
    if (factories_.monitor) monitor_ = factories_.monitor(defaults_);
    auto alive = alive_.watch();
    // An empty pane means "open the window where it was"; showWindow then leaves the current pane
    // alone.
    auto openSettingsOn = [this, alive](std::optional<MainPane> pane) {
        if (alive) showWindow(pane, std::nullopt);
    };
    if (factories_.workMap) workMap_ = factories_.workMap(monitor_, openSettingsOn);
    if (factories_.island)
        island_ =
            factories_.island(monitor_, weakly([](AppShell& shell) { shell.showWindow(MainPane::island, std::nullopt); }),
                              weakly([](AppShell& shell) {
                                  if (shell.workMap_) shell.workMap_->show();
                              }));

    monitorCallbacks_.onIslandVisibilityChanged = [this, alive](bool visible) {
        if (alive && island_) island_->setVisible(visible);
    };
    // A screen change applies the monitor's current setting again, so an island that is switched
    // off stays hidden.
    monitorCallbacks_.onIslandScreenChanged = weakly([](AppShell& shell) {
        if (shell.island_ && shell.monitor_) shell.island_->setVisible(shell.monitor_->islandEnabled());
    });
    monitorCallbacks_.onChange = weakly([](AppShell& shell) {
        shell.updateStatusButton();
        if (shell.island_) shell.island_->scheduleAttentionSync();
        // An open menu is left as it is. menuWillOpen rebuilds it before the next showing, so a
        // change skipped here isn't lost.
        if (!shell.menuIsOpen_) shell.rebuildMenu();
    });
    // Hands over the callbacks filled in so far. The set grows in steps as the parts it refers to
    // are made, so each later group needs another wireMonitor call to reach the monitor.
    wireMonitor();

    if (env_.hotKeys)
        hotKeys_ =
            std::make_unique<GlobalHotKeyManager>(GlobalHotKeyManager::applicationSignature, env_.hotKeys->makeRegistrar(),
                                                  *env_.queue, [this, alive](const std::string& id) {
                                                      if (alive) hotKeyPressed(id);
                                                  });
    // The launcher asks for registration through this callback and gets back only the errors of
    // its profiles. After the shell has ended it gets an empty map.
    launcherCallbacks_.registerHotKeys = [this, alive](const std::vector<AppProfile>& profiles) {
        return alive ? registerHotKeys(profiles) : std::map<std::string, std::string>{};
    };
    launcherCallbacks_.onShortcutRecordingChanged = [this, alive](bool recording) {
        return alive ? shortcutRecordingChanged(recording) : std::map<std::string, std::string>{};
    };
    wireLauncher();
    // A registration needs the launcher's profiles as well as the monitor's chords, so a changed
    // chord goes round through the launcher.
    monitorCallbacks_.onTaskHotKeysChanged = weakly([](AppShell& shell) {
        if (shell.launcher_) shell.launcher_->reregisterHotKeys();
    });
    wireMonitor();

    if (factories_.newTaskPanel) newTaskPanel_ = factories_.newTaskPanel(monitor_, defaults_);
    if (newTaskPanel_) {
        newTaskPanel_->onVisibilityChanged = [this, alive](bool visible) {
            if (!alive || !island_) return;
            // The island learns of the panel's state first, then syncs its attention, so that the
            // sync works with the new state.
            island_->setNewTaskVisible(visible);
            island_->syncAttention();
        };
        newTaskPanel_->onEditCommands = weakly([](AppShell& shell) { shell.showWindow(MainPane::apps, AppsTab::terminal); });
    }
    monitorCallbacks_.onNewTask = weakly([](AppShell& shell) {
        if (shell.newTaskPanel_) shell.newTaskPanel_->show();
    });
    // Notices are shown after the monitor's call has returned.
    monitorCallbacks_.onNotice = [this, alive](const std::string& text, const std::optional<CodingSession>& session) {
        if (!alive) return;
        // The watch is tested again inside the posted work, since the shell may end between the
        // call and its turn on the queue. Text and session are captured by value because the
        // references end with the call.
        env_.queue->post([this, alive, text, session] {
            if (alive) showNotice(text, session);
        });
    };
    wireMonitor();

    if (factories_.remoteAssistant) remoteAssistant_ = factories_.remoteAssistant();
    if (remoteAssistant_ && monitor_) remoteAssistant_->attach(*monitor_);

    if (factories_.statusItem) statusItem_ = factories_.statusItem();
    if (statusItem_) {
        statusItem_->onMenuWillOpen = weakly([](AppShell& shell) { shell.menuWillOpen(); });
        statusItem_->onMenuDidClose = weakly([](AppShell& shell) { shell.menuDidClose(); });
        statusItem_->onAction = [this, alive](StatusMenuAction action, const std::string& object) {
            if (alive) perform(action, object);
        };
        // The monitor's first onChange may be a while off, so the button and, below, the menu get
        // their first content here.
        updateStatusButton();
    }
    // The pocket is built on the status item and can't exist without one.
    if (factories_.pocket && statusItem_) pocket_ = factories_.pocket(*statusItem_);
    if (pocket_) pocket_->openSettings = weakly([](AppShell& shell) { shell.showWindow(MainPane::menuBar, std::nullopt); });
    rebuildMenu();
    launcherCallbacks_.onChange = weakly([](AppShell& shell) {
        if (!shell.menuIsOpen_) shell.rebuildMenu();
    });
    wireLauncher();

    // Starting comes after all the wiring, so a callback raised during a start already finds its
    // target. The island is shown only after the monitor has started, from the setting the monitor
    // then reports.
    if (launcher_) launcher_->start();
    startHookBridge();
    if (monitor_) monitor_->start();
    if (island_ && monitor_) island_->setVisible(monitor_->islandEnabled());
    refreshTimer_.start(*env_.queue, receiptInterval, weakly([](AppShell& shell) {
        if (shell.launcher_) shell.launcher_->refreshReceipts();
    }));

    if (factories_.home)
        home_ = factories_.home(monitor_, openSettingsOn, weakly([](AppShell& shell) { shell.quitLauncher(); }),
                                [this, alive](bool recording) {
                                    if (alive && launcher_) launcher_->setShortcutRecording(recording);
                                });
    // The flag works once: it is read, then removed, so the launch after this one doesn't see it.
    // A missing flag counts as false.
    const bool reopen = defaults_->boolValue(reopenAfterRelaunchKey).value_or(false);
    defaults_->remove(reopenAfterRelaunchKey);
    if (home_ && showsOnboarding(reopen, env_.launchedInBackground)) home_->show(true);
    // Looks at the errors left after the launcher's start, hot key errors included, and brings up
    // the App tab so that they are seen even on a quiet start.
    if (launcher_ && (launcher_->errorMessage() || !launcher_->hotKeyErrors().empty()))
        showWindow(MainPane::apps, AppsTab::app);
}

// Safe to repeat: it passes the whole set each time, not just what is new. wireLauncher works the
// same way.
void AppShell::wireMonitor() {
    if (monitor_) monitor_->setCallbacks(monitorCallbacks_);
}

void AppShell::wireLauncher() {
    if (launcher_) launcher_->setCallbacks(launcherCallbacks_);
}

// Only a background start without the flag gives false. With the flag set, even a background start
// shows the window.
bool AppShell::showsOnboarding(bool reopenFlag, bool launchedInBackground) {
    // "--background" comes only from the login autostart entry: a quiet start, configured or not.
    return reopenFlag || !launchedInBackground;
}

void AppShell::startHookBridge() {
    auto alive = alive_.watch();
    // The receiving end of the intake. The monitor takes over the responder along with the event;
    // without a monitor the waiting hook is released here with an empty answer.
    hookIntake_ = std::make_unique<HookIntake>(env_.queue, [this, alive](const HookIntake::Event& event) {
        if (alive && monitor_) {
            monitor_->receive(event.message, event.responder, event.prepared);
            return;
        }
        if (event.responder) event.responder->respond(std::nullopt);
    });
    // Holds the intake by raw pointer, so the intake must exist for as long as the server can call
    // this handler.
    auto handler = [intake = hookIntake_.get()](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        // On the bridge's worker: a waiting request and its card are worked out here, so that
        // however large its input, the main thread never reads or formats it; the event then
        // goes to the main thread. When nothing can take it there, the connection closes
        // without a reply and the agent asks in its terminal.
        std::shared_ptr<const PreparedHookRequest> prepared;
        // Only a message that waits for an answer has a responder, so only then is there a card to
        // prepare. On an exception prepared stays null and the message still goes on.
        if (responder) {
            try {
                prepared = std::make_shared<const PreparedHookRequest>(
                    PreparedHookRequest{.request = AgentHookAdapter::permissionRequest(message)});
            } catch (...) {
                // Left to the monitor, which answers the hook whatever happens there.
            }
        }
        intake->push({message, std::move(responder), std::move(prepared)});
    };
    auto server = std::make_unique<HookBridgeServer>(ConfigStore(env_.root).hookSocketURL().string(), std::move(handler));
    try {
        server->start();
        // Kept only once it has started. If start throws, the local pointer destroys the server,
        // the reason is logged and the application runs on without a bridge.
        hookServer_ = std::move(server);
    } catch (const std::exception& error) {
        call(env_.log, std::string("Zadadizu hooks bridge: ") + error.what());
    }
    // Runs whether or not the bridge started.
    if (monitor_) monitor_->applyHooks();
}

// MARK: - Shutdown and quitting

void AppShell::willTerminate() {
    // Reached from the application's shutdown and again from the destructor; the flag makes the
    // second call a no-op and also keeps a late didFinishLaunching from building anything.
    if (terminated_) return;
    terminated_ = true;
    // The bridge's thread may be held by the intake, which lets it go first.
    if (hookIntake_) hookIntake_->stop();
    if (hookServer_) hookServer_->stop();
    if (remoteAssistant_) remoteAssistant_->stop();
    refreshTimer_.stop();
    if (hotKeys_) hotKeys_->stop();
    if (monitor_) monitor_->stop();
    if (island_) island_->stop();
    // Only the instance holding the lock lets its launcher finish; one that lost the race must
    // not. The lock is closed afterwards, so no other instance can take the folder while finish is
    // still running.
    if (lock_.ownsLock() && launcher_) launcher_->finish(env_.clock->now());
    lock_.close();
}

// Ends modal sessions first and posts the termination, so that the current call, which may come
// from inside a modal loop or a menu, can return before the application goes down.
void AppShell::quitLauncher() {
    call(env_.endModalSessions);
    auto alive = alive_.watch();
    env_.queue->post([this, alive] {
        if (alive) call(env_.terminate);
    });
}

void AppShell::shouldHandleReopen() {
    if (home_) home_->show(true);
}

// MARK: - Windows and notices

void AppShell::showWindow(std::optional<MainPane> wanted, std::optional<AppsTab> tab) {
    // Does nothing before both models exist, which also means that defaults_ has been set by the
    // time it is used below. The pane and tab are stored before the window is presented, so it
    // opens on them.
    if (!launcher_ || !monitor_) return;
    if (wanted) pane.set(*wanted);
    if (tab) defaults_->set(appsTabKey, std::string(rawValue(*tab)));
    call(env_.presentSettingsWindow);
}

// The button order is a contract with showNotice, which acts on index 0. A Claude session offers
// the connect command if it has a job id, otherwise the resume command; any other provider offers
// the session id.
ShellAlert AppShell::noticeAlert(const std::string& text, const std::optional<CodingSession>& session) {
    ShellAlert alert{noticeMessage, text, {}};
    if (!session) {
        alert.buttons = {"好"};
        return alert;
    }
    std::string copy = "复制会话 ID";
    if (session->provider == CodingProvider::claude) copy = session->claudeJobID ? "复制连接命令" : "复制恢复命令";
    alert.buttons = {copy, "取消"};
    return alert;
}

void AppShell::showNotice(const std::string& text, const std::optional<CodingSession>& session) {
    ShellAlert alert = noticeAlert(text, session);
    // Prefers the alert that sits above the island, then the plain one. With neither, -1 stands
    // for "nothing chosen" and nothing is copied.
    int chosen = env_.runAlertAboveIsland ? env_.runAlertAboveIsland(alert) : env_.runAlert ? env_.runAlert(alert) : -1;
    // The lone button of a notice without a session is index 0 too, so the session has to be
    // tested as well.
    if (chosen == 0 && session && monitor_) monitor_->copyFallback(*session);
}

// MARK: - The tray

void AppShell::updateStatusButton() {
    if (!statusItem_ || !monitor_) return;
    statusItem_->setButton(StatusMenu::button(monitor_->attentionCount(), monitor_->runningCount(), monitor_->readError()));
}

// Takes a snapshot of all the menu shows, so that StatusMenu::build needs no access to the models.
// A part that is absent leaves its fields at their defaults.
StatusMenu::Input AppShell::menuInput() const {
    StatusMenu::Input input;
    if (monitor_) {
        StatusMenu::MonitorState state;
        state.readError = monitor_->readError();
        state.attentionCount = monitor_->attentionCount();
        state.runningCount = monitor_->runningCount();
        state.unreadCount = monitor_->unreadCount();
        auto sessions = monitor_->attentionSessions();
        const auto unlisted = monitor_->unlistedRequests();
        // Counts everything that waits, while the rows below stop at shownSessions. If that were
        // 3, two sessions and four requests would give a count of 6 but three rows: both sessions
        // and the first request.
        state.attentionSessionCount = sessions.size() + unlisted.size();
        const Date now = env_.clock->now();
        for (std::size_t i = 0; i < sessions.size() && i < StatusMenu::shownSessions; ++i) {
            const CodingSession& session = sessions[i];
            state.firstSessions.push_back({.identity = session.id(),
                                           .projectName = monitor_->projectName(session),
                                           .title = session.title,
                                           .status = session.status,
                                           .age = monitor_->ageLabel(session.lastActivityAt, now),
                                           .openLabel = monitor_->openLabel(session)});
        }
        // Requests whose sessions are not listed wait as well: each has its row in the menu.
        for (const auto& request : unlisted) {
            // Requests share the cap with the sessions and come after them, so they fill only the
            // places left over.
            if (state.firstSessions.size() >= StatusMenu::shownSessions) break;
            state.firstSessions.push_back({.identity = request.rowID,
                                           .projectName = request.projectName,
                                           .title = request.title,
                                           .status = CodingSessionStatus::waiting,
                                           .openLabel = request.openLabel});
        }
        state.islandEnabled = monitor_->islandEnabled();
        state.showsWorkMap = monitor_->showsWorkMap();
        input.monitor = std::move(state);
    }
    if (remoteAssistant_) input.remoteLine = remoteAssistant_->menuLine();
    if (launcher_) {
        StatusMenu::LauncherState& state = input.launcher;
        state.configuration = launcher_->configuration();
        state.isBusy = launcher_->isBusy();
        state.configurationUsable = launcher_->configurationUsable();
        state.hotKeyErrors = launcher_->hotKeyErrors();
        // A profile without a launch record gets no entry, so a missing key means there is no
        // message.
        for (const AppProfile& profile : state.configuration.profiles)
            if (auto record = launcher_->record(profile)) state.lastMessages[profile.id] = record->message;
        if (state.configuration.proxy.enabled) {
            state.proxySummary = launcher_->proxySummary();
            state.endpointDescription = launcher_->endpointDescription();
        }
    }
    if (pocket_ && pocket_->isAvailable()) input.pocketCollapsed = pocket_->isCollapsed();
    return input;
}

void AppShell::rebuildMenu() {
    // The menu is never built before the launcher model exists.
    if (!statusItem_ || !launcher_) return;
    statusItem_->setMenu(StatusMenu::build(menuInput()));
}

void AppShell::menuWillOpen() {
    // Receipts are refreshed and the menu rebuilt before the flag is set, because an onChange
    // arriving after that no longer rebuilds it.
    if (launcher_) launcher_->refreshReceipts();
    rebuildMenu();
    menuIsOpen_ = true;
    if (pocket_) {
        // Suppressed until menuDidClose lifts it; the two must stay paired.
        pocket_->setSuppressed(true);
        pocket_->closeBar(false);
    }
    if (launcher_) launcher_->checkIfStale();
}

void AppShell::menuDidClose() {
    menuIsOpen_ = false;
    if (pocket_) pocket_->setSuppressed(false);
}

// What representedObject holds depends on the action: a session id or request row for openSession,
// a profile id for launchProfile. The other actions ignore it.
void AppShell::perform(StatusMenuAction action, const std::string& representedObject) {
    switch (action) {
    case StatusMenuAction::none: return;
    case StatusMenuAction::openSession: {
        if (!monitor_) return;
        // The session may have left the monitor since the menu was built.
        std::optional<CodingSession> chosen;
        for (const CodingSession& session : monitor_->sessions())
            if (session.id() == representedObject) chosen = session;
        // A request's card opens in the island, as the next-task key opens it.
        std::string row = representedObject;
        // Looks for the row that carries the request: first an app-server request, then a desktop
        // approval, then the session's own id. A request without a listed session keeps the row id
        // it came with.
        if (chosen)
            row = monitor_->appServerRequestRowID(chosen->sessionID)
                      .value_or(monitor_->desktopApprovalRowID(chosen->sessionID).value_or(chosen->id()));
        // The island takes the card only while its panel is visible and it knows the row.
        // Otherwise a listed session is opened directly, and a row without a session does nothing.
        if (island_ && island_->isPanelVisible())
            if (auto identity = island_->attentionIdentity(row)) {
                island_->promoteAttention(row, *identity);
                return;
            }
        if (chosen) monitor_->open(*chosen);
        return;
    }
    case StatusMenuAction::toggleIsland:
        if (monitor_) monitor_->setIslandEnabled(!monitor_->islandEnabled());
        return;
    case StatusMenuAction::newTask:
        if (newTaskPanel_) newTaskPanel_->show();
        return;
    case StatusMenuAction::showHistory: showWindow(MainPane::history, std::nullopt); return;
    case StatusMenuAction::launchProfile: openProfile(representedObject); return;
    case StatusMenuAction::showSettings: showWindow(MainPane::apps, AppsTab::app); return;
    case StatusMenuAction::showWorkMap:
        if (workMap_) workMap_->show();
        return;
    case StatusMenuAction::toggleMenuBarIcons:
        if (pocket_) pocket_->toggle();
        return;
    case StatusMenuAction::showHome:
        if (home_) home_->show(true);
        return;
    case StatusMenuAction::showPreferences: showWindow(std::nullopt, std::nullopt); return;
    case StatusMenuAction::quit: quitLauncher(); return;
    }
}

// MARK: - Application hot keys

std::map<std::string, std::string> AppShell::registerHotKeys(const std::vector<AppProfile>& profiles) {
    TaskHotKeys chords = monitor_ ? monitor_->taskHotKeys() : TaskHotKeys{};
    auto list = AppHotKeys::bindings(profiles, chords);
    std::map<std::string, std::string> errors;
    if (hotKeys_) errors = hotKeys_->update(std::move(list));
    return routeHotKeyErrors(errors);
}

std::map<std::string, std::string> AppShell::routeHotKeyErrors(const std::map<std::string, std::string>& errors) {
    auto routed = AppHotKeys::route(errors);
    // Set even when there are no errors, which clears those of an earlier registration.
    if (monitor_) monitor_->setTaskHotKeyErrors(routed.monitor);
    return routed.profiles;
}

std::map<std::string, std::string> AppShell::shortcutRecordingChanged(bool recording) {
    // While a chord is being recorded no hot key may fire.
    if (recording) {
        if (hotKeys_) hotKeys_->setSuspended(true);
        return {};
    }
    std::map<std::string, std::string> errors;
    // Resuming can report errors of its own, so they take the same route as those of a
    // registration.
    if (hotKeys_) errors = hotKeys_->setSuspended(false);
    return routeHotKeyErrors(errors);
}

// Fixed ids are tested first, then the task launches; any other id is taken for a profile's.
void AppShell::hotKeyPressed(const std::string& id) {
    if (id == AppHotKeys::nextTaskID) {
        hopToNextTask();
        return;
    }
    if (id == AppHotKeys::newTaskID) {
        if (!newTaskPanel_) return;
        if (!newTaskPanel_->isVisible()) newTaskPanel_->show();
        else newTaskPanel_->close();
        return;
    }
    // Without a stored chord this falls through, and openProfile then ignores the id unless a
    // profile bears it.
    if (id == AppHotKeys::switcherID && monitor_) {
        if (auto chord = monitor_->taskHotKeys().switcher) {
            if (island_) island_->switcherPressed(*chord);
            return;
        }
    }
    if (auto pair = AppHotKeys::launch(id)) {
        if (monitor_) monitor_->launchAgent(pair->first, pair->second);
        return;
    }
    openProfile(id);
}

// Goes to the next session that needs the user. With the island hidden the session is opened
// itself; with it visible its card is promoted, or the session opened through the island if it has
// no card. With nothing waiting, a visible island expands and a hidden one gives a beep.
void AppShell::hopToNextTask() {
    if (!monitor_) return;
    const bool islandVisible = island_ && island_->isPanelVisible();
    if (auto session = monitor_->nextAttentionSession(env_.clock->now())) {
        if (!islandVisible) {
            monitor_->open(*session);
            return;
        }
        std::string row = monitor_->appServerRequestRowID(session->sessionID)
                              .value_or(monitor_->desktopApprovalRowID(session->sessionID).value_or(session->id()));
        // islandVisible is true here, which implies island_ is not null.
        if (auto identity = island_->attentionIdentity(row)) island_->promoteAttention(row, *identity);
        else island_->open(*session);
        return;
    }
    if (islandVisible) island_->expandFromKeyboard();
    else call(env_.beep);
}

void AppShell::openProfile(const std::string& id) {
    if (!launcher_) return;
    auto configuration = launcher_->configuration();
    auto profile = std::find_if(configuration.profiles.begin(), configuration.profiles.end(),
                                [&](const AppProfile& p) { return p.id == id; });
    // An id that matches no profile is ignored, such as one from a menu built before the profile
    // was removed.
    if (profile == configuration.profiles.end()) return;
    auto alive = alive_.watch();
    launcher_->launch(*profile, true, [this, alive](std::optional<LaunchRecord> record) {
        if (!alive || !record) return;
        const LaunchState state = record->state;
        // These three states count as success and need no window. Any other state opens the App
        // tab; no record at all is passed over in silence.
        if (state != LaunchState::launched && state != LaunchState::requested && state != LaunchState::activated)
            showWindow(MainPane::apps, AppsTab::app);
    });
}

// MARK: - Raw values

std::string_view rawValue(MainPane pane) {
    switch (pane) {
    case MainPane::general: return "general";
    case MainPane::agents: return "agents";
    case MainPane::apps: return "apps";
    case MainPane::island: return "island";
    case MainPane::alerts: return "alerts";
    case MainPane::phone: return "phone";
    case MainPane::model: return "model";
    case MainPane::menuBar: return "menuBar";
    case MainPane::history: return "history";
    }
    return "general";
}

// showWindow stores this text in the defaults under appsTabKey, so changing a string would orphan
// values already saved.
std::string_view rawValue(AppsTab tab) {
    switch (tab) {
    case AppsTab::terminal: return "terminal";
    case AppsTab::app: return "app";
    case AppsTab::proxy: return "proxy";
    }
    return "terminal";
}

}  // namespace veviva
