/*
 * Creates the objects that the program's parts share, and hands each part the ones it needs. The
 * constructor makes what depends on nothing else: executors, app-server services, terminal
 * services, chat and icons. makeMonitor() has to come next, because it fills the model, the
 * defaults, the alerts and the colours, and the other make functions that need the model return
 * null without it. The settings window takes the remote assistant and the pocket as they are when
 * it is made, so those two must exist before it. The island asks for the pocket at each call and
 * can be made earlier.
 */
#include "ZizediZezi/Wiring/ApplicationWiring.h"

#include "Platform/Files/FolderWatch.h"
#include "ZizediZezi/WorkMap/WorkMapWindow.h"

#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Files/InstalledLayout.h"
#include "Platform/Process/ChildProcess.h"
#include "PlatformQt/Media/QtAudioOutput.h"
#include "PlatformQt/Media/QtImageCoding.h"
#include "PlatformQt/System/LogindKeepAwake.h"
#include "VevivaCore/AI/AIServices.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/AI/ShortTitles.h"
#include "VevivaCore/Alerts/HomeSoundPlayer.h"
#include "VevivaCore/Alerts/PushNotifier.h"
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Island/IslandDisplays.h"
#include "VevivaCore/Island/IslandServices.h"
#include "VevivaCore/Monitor/MonitorAppServerRegistry.h"
#include "VevivaCore/Monitor/MonitorNavigationBackend.h"
#include "VevivaCore/Monitor/MonitorReaders.h"
#include "VevivaCore/Monitor/MonitorSystemServices.h"
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Remote/Commands/MonitorView.h"
#include "VevivaCore/Remote/Commands/RemoteRoads.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Sessions/ColorRotation.h"
#include "VevivaCore/Settings/HistoryModelSource.h"
#include "VevivaCore/Settings/OnboardingActions.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/CodexAppTaskStarter.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "VevivaCore/Terminals/TerminalFocus.h"
#include "VevivaCore/Terminals/TerminalRemote.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "ZizediZezi/Cards/TaskComposer.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Pocket/MenuBarBox.h"
#include "ZizediZezi/Shell/QtFolderChooser.h"
#include "ZizediZezi/Shell/ShellNeighbourAdapters.h"
#include "ZizediZezi/Terminals/TerminalControl.h"
#include "ZizediZezi/Wiring/IslandWindow.h"
#include "ZizediZezi/Wiring/NewTaskPanelWiring.h"
#include "ZizediZezi/Wiring/RemoteChannelFactory.h"
#include "ZizediZezi/Wiring/SettingsWindow.h"

#include <QDBusConnection>
#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace veviva {

namespace {

// The one gate of interface sounds, for the monitor's decisions and the island's own actions.
class GatedInterfaceSounds final : public InterfaceSoundPlayer, public IslandSoundPlayer {
public:
    explicit GatedInterfaceSounds(std::shared_ptr<InterfaceSound> gate) : gate_(std::move(gate)) {}
    // Without a gate the sound is dropped silently.
    void play(AlertSound::Interface sound) override {
        if (gate_) gate_->play(sound);
    }
    void play(IslandInterfaceSound sound) override {
        // Translates the island's names into the alert sounds, so both interfaces end in the same
        // gate. There is no default case, which lets the compiler point out a new sound that is
        // not handled.
        switch (sound) {
        case IslandInterfaceSound::expand: return play(AlertSound::Interface::expand);
        case IslandInterfaceSound::collapse: return play(AlertSound::Interface::collapse);
        case IslandInterfaceSound::card: return play(AlertSound::Interface::card);
        case IslandInterfaceSound::approve: return play(AlertSound::Interface::approve);
        case IslandInterfaceSound::deny: return play(AlertSound::Interface::deny);
        case IslandInterfaceSound::drop: return play(AlertSound::Interface::drop);
        }
    }

private:
    std::shared_ptr<InterfaceSound> gate_;
};

// The shell's side of the phone assistant: attached to the monitor at start, its menu line,
// stopped at quit.
class ShellRemote final : public ShellRemoteAssistant {
public:
    ShellRemote(std::shared_ptr<RazuvuVuzi> model, std::shared_ptr<CodexMonitorModel> monitor)
        : model_(std::move(model)), monitor_(MonitorView::of(std::move(monitor))) {}
    // The argument is not used: the assistant is attached to the view that the constructor made
    // from the monitor model.
    void attach(ShellMonitor&) override { model_->attach(monitor_); }
    std::optional<std::string> menuLine() const override { return model_->menuLine(); }
    void stop() override { model_->stop(); }

private:
    std::shared_ptr<RazuvuVuzi> model_;
    std::shared_ptr<RemoteMonitor> monitor_;  // the model holds it weakly
};

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> environmentVariable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

// The time limit of Claude Code's listing, for developers whose machine is too loaded to start
// the tool within it: a number of seconds above 0 and up to 600; anything else is ignored.
std::optional<double> claudeListingTimeout() {
    const auto text = environmentVariable("ZADADIZU_CLAUDE_LISTING_SECONDS");
    if (!text) return std::nullopt;
    double seconds = 0;
    // The whole text must be the number: "2.5" is accepted, while "30s" stops before its end and
    // is ignored. The negated range test also turns away NaN, for which both comparisons are
    // false.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (error != std::errc{} || end != text->data() + text->size() || !(seconds > 0 && seconds <= 600)) return std::nullopt;
    return seconds;
}

// The editor extension package among the program's own files.
std::optional<std::filesystem::path> installedEditorExtension(const std::filesystem::path& executable) {
    if (executable.empty()) return std::nullopt;
    const auto package = installedlayout::resources(executable) / "veviva-terminal-focus.vsix";
    std::error_code error;
    // With the error code, a missing or unreadable path gives false instead of an exception.
    if (!std::filesystem::is_regular_file(package, error)) return std::nullopt;
    return package;
}

}  // namespace

ApplicationWiring::ApplicationWiring(Inputs inputs) : in_(std::move(inputs)) {
    executor_ = BackgroundExecutor::system();
    awaited_ = BackgroundExecutor::awaited();
    // Made after the executor it uses. The registry on the next line takes its requests from the
    // result.
    codex_ = CodexAppServerServices::make(in_.mainQueue, executor_);
    registry_ = std::make_shared<MonitorAppServerRegistry>(codex_.requests);
    auto terminals = TerminalServices::system();
    // Filled in here because the monitor, the panel, the remote assistant and the settings window
    // all take their home folder from these services.
    if (terminals.home.empty()) terminals.home = paths::userHome();
    // A jump brings the terminal's window forward through the window system (X11 activation).
    if (in_.platform && in_.platform->applications) terminals.applications = in_.platform->applications;
    // "安装扩展" hands this package to the editors' own command-line tools.
    terminals.editorExtension = installedEditorExtension(in_.executable);
    // Shared by pointer on purpose: monitorDependencies() later sets `highlight` on this same
    // object, and whoever holds the pointer gets it too.
    terminals_ = std::make_shared<TerminalServices>(std::move(terminals));
    chat_ = std::make_shared<ChatClient>(executor_, in_.mainQueue);
    icons_ = std::make_shared<ProviderIconSource>(terminals_->applications, terminals_->processes, terminals_->home);
}

ApplicationWiring::~ApplicationWiring() {
    // The watch goes first, so no folder notice arrives during the rest of the shutdown. The
    // island is stopped before it is released, since the shell may hold it as well.
    agentFolders_.reset();
    if (island_) island_->stop();
    island_.reset();
    // The app-servers of the tasks this program started end with it.
    if (codex_.liveSessions)
        for (const auto& thread : codex_.liveSessions->heldThreadIDs())
            if (auto held = codex_.liveSessions->ownedConnection(thread)) held->connection->stop();
}

// Fills the members that the later make functions read, then collects everything the monitor
// needs. in_.platform must be set, because it is dereferenced here.
MonitorDependencies ApplicationWiring::monitorDependencies(const std::shared_ptr<UserDefaults>& defaults) {
    defaults_ = defaults;
    const DesktopPlatform& platform = *in_.platform;
    // The one table of colour slots. The outline gets it here and the island in makeIsland(), so a
    // session has the same slot in both.
    sessionColours_ = std::make_shared<SessionColorSlots>(defaults_);
    // A jump that found the session's own pane outlines it a moment later.
    terminalControl_ = std::make_unique<TerminalControl>(in_.mainQueue, sessionColours_, *terminals_,
                                                         AccessibilityTree::system(), platform.windowFrame);
    // The control wraps these services, and its delayed outline is put back into the shared
    // object. This has to happen before the navigation below is given *terminals_.
    terminals_->highlight = terminalControl_->services().highlight;

    alerts_.store = in_.store;
    alerts_.defaults = defaults;
    alerts_.output = std::make_shared<QtAudioOutput>();
    alerts_.soundResources = installedlayout::resources(in_.executable) / "sounds";
    alerts_.mainQueue = in_.mainQueue;
    alerts_.executor = executor_;
    alerts_.chat = chat_;
    alerts_.presence = platform.userPresence;
    // The voice stays quiet about a session whose terminal the user looks at.
    alerts_.watching = std::make_shared<DesktopSessionWatching>(DesktopSessionWatching::Services{
        .applications = terminals_->applications,
        .processes = terminals_->processes,
        .scripts = terminals_->scripts,
        .frontShows = [terminals = terminals_](int pid) { return TerminalFocus::frontWindowShows(pid, *terminals); }});
    // The inputs above must be filled in before this call. What follows, from install() to the
    // voice and the interface sounds, relies on it having run.
    alerts_.make();
    titles_ = std::make_shared<ShortTitles>(
        ShortTitles::Dependencies{.store = in_.store, .chat = chat_, .defaults = defaults, .clock = Clock::system()});

    MonitorServices services;
    // Without a screen source from the platform, the default of the services stays.
    if (platform.screens) services.screens = std::make_shared<DesktopIslandScreens>(platform.screens);
    alerts_.install(services);
    // The monitor owns its voice; the island asks it whether it speaks.
    services.makeVoice = [alerts = alerts_, voice = voice_]() -> std::unique_ptr<VoiceService> {
        // The monitor becomes the owner, and voice_ only keeps a plain pointer. That slot is
        // shared, so the island and the settings window find a voice that is made after they
        // received the slot; the island tests it for null.
        auto made = alerts.makeVoice();
        *voice = made.get();
        return made;
    };
    // makeIsland() creates a second wrapper around the same gate, so both kinds of sound obey one
    // setting.
    services.interfaceSounds = std::make_shared<GatedInterfaceSounds>(alerts_.interfaceSound);
    services.appServerRequests = registry_;
    // The result travels as std::any, so the reader must cast to exactly the type that blocks()
    // returns.
    services.cards.planBlocks = [](const std::string& text) { return std::any(PlanMarkdown::blocks(text)); };
    services.cards.preview = [](const std::string& tool, const Json& input) -> std::any {
        // A tool without a preview gives an empty std::any, which the reader can tell from a real
        // one with has_value().
        if (auto preview = ToolPreview::make(tool, input)) return *preview;
        return {};
    };
    services.navigation = std::make_shared<SystemNavigation>(
        SystemNavigation::Dependencies{.terminals = *terminals_,
                                       .defaults = defaults,
                                       .liveSessions = codex_.liveSessions,
                                       .clipboard = platform.clipboard,
                                       .executor = awaited_,
                                       .runAlert =
                                           [run = in_.runAlertAboveIsland](const MonitorAlert& alert) {
                                               // Without an alert runner the answer is -1.
                                               return run ? run(ShellAlert{alert.message, alert.text, alert.buttons}) : -1;
                                           },
                                       // A failed task operation (a removal) says why in the task alert.
                                       .showTaskError =
                                           [](const std::string& text, std::function<void()> closed) {
                                               cards::TaskComposer::showError(text);
                                               // Called as soon as showError() returns, and
                                               // optional.
                                               if (closed) closed();
                                           }});
    // The agents pane's "更改目录…": a modal choice of the folder.
    services.folders = std::make_shared<QtFolderChooser>();
    installSystemServices(services, in_.executable, environmentVariable("VEVIVA_HOME"));
    // Status lines and produced files; nothing is asked of the model while ai.json is not usable.
    AIServices{.store = in_.store, .chat = chat_, .executor = executor_, .mainQueue = in_.mainQueue}.install(services);

    MonitorDependencies dependencies;
    dependencies.mainQueue = in_.mainQueue;
    dependencies.clock = Clock::system();
    dependencies.executor = executor_;
    dependencies.awaited = awaited_;
    dependencies.readers = std::make_shared<MonitorReaders>(
        MonitorReaders::system(std::nullopt, ProcessTable::system(), claudeListingTimeout()));
    // Moved only after the last install call, since the local object must not be used afterwards.
    dependencies.services = std::move(services);
    dependencies.processes = ProcessTable::system();
    dependencies.environment = environmentVariable;
    // The same home folder as the terminal services use, including the fallback chosen in the
    // constructor.
    dependencies.userHome = terminals_->home;
    dependencies.configurationFolder = in_.store.rootURL();
    dependencies.executable = in_.executable;
    return dependencies;
}

// Comes before the other make functions. It sets model_, and through monitorDependencies() also
// defaults_, alerts_, titles_ and the session colours.
std::shared_ptr<ShellMonitor> ApplicationWiring::makeMonitor(const std::shared_ptr<UserDefaults>& defaults) {
    model_ = std::make_shared<CodexMonitorModel>(defaults, monitorDependencies(defaults));
    // An agent installed after the program started gets its hooks when its folder appears.
    agentFolders_ =
        FolderWatch::start(model_->agentFolderParents(), in_.mainQueue,
                           [model = std::weak_ptr<CodexMonitorModel>(model_)](const auto& folder, const auto& name) {
                               // The watch holds the model weakly, so it does not keep it alive,
                               // and a late notice after its end is dropped.
                               if (auto alive = model.lock()) alive->agentFolderAppeared(folder, name);
                           });
    return std::make_shared<MonitorShellAdapter>(model_);
}

std::shared_ptr<ShellIsland> ApplicationWiring::makeIsland(std::function<void()> openSettings,
                                                           std::function<void()> openWorkMap) {
    // The island shows the monitor's model, so there is none before makeMonitor() has run.
    if (!model_) return nullptr;
    IslandWindow::Dependencies d;
    d.model = model_;
    d.registry = registry_;
    d.mainQueue = in_.mainQueue;
    d.clock = Clock::system();
    d.executor = executor_;
    d.awaited = awaited_;
    d.defaults = defaults_;
    d.platform = in_.platform;
    d.sounds = std::make_shared<GatedInterfaceSounds>(alerts_.interfaceSound);
    d.terminals = terminals_;
    d.codex = codex_;
    // The slot is tested first, because the monitor may not have made its voice yet. No voice
    // counts as not speaking.
    d.voiceSpeaking = [voice = voice_] { return *voice && (*voice)->speaking().current().has_value(); };
    d.openSettings = std::move(openSettings);
    d.openWorkMap = std::move(openWorkMap);
    // Looked up at each call, so a pocket made after the island is still found. Until then the
    // island gets an empty list.
    d.pocketClaims = [this] { return pocket_ ? pocket_->claims() : std::vector<Rect>{}; };
    d.titles = titles_;
    d.icons = icons_;
    // Worked out once, when the island is made.
    d.hostAppName = SessionLabels::hostAppName(terminals_->processes, terminals_->applications);
    d.sessionColours = sessionColours_;
    island_ = std::make_shared<IslandWindow>(std::move(d));
    return island_;
}

std::shared_ptr<ShellWorkMap> ApplicationWiring::makeWorkMap(std::function<void(std::optional<MainPane>)> openSettings) {
    if (!model_) return nullptr;
    WorkMapWindow::Dependencies d;
    d.monitor = model_;
    d.openSettings = std::move(openSettings);
    d.mainQueue = in_.mainQueue;
    d.executor = executor_;
    d.awaited = awaited_;
    d.store = in_.store;
    d.chat = chat_;
    // The work map gets the gate itself, without the wrapper that the monitor and the island use.
    d.sounds = alerts_.interfaceSound;
    d.icons = icons_;
    // The wiring keeps no reference to this window, unlike the island and the pocket.
    return std::make_shared<WorkMapWindow>(std::move(d));
}

std::shared_ptr<ShellNewTaskPanel> ApplicationWiring::makeNewTaskPanel(const std::shared_ptr<UserDefaults>& defaults) {
    if (!model_) return nullptr;
    NewTaskPanel::Dependencies d;
    d.monitor = std::make_shared<MonitorNewTaskMonitor>(model_);
    d.defaults = defaults;
    d.starter = std::make_shared<CodexAppTaskStarter>(codex_, awaited_, in_.mainQueue, in_.store);
    d.mainQueue = in_.mainQueue;
    // Stays silent when there is no platform or no beeper.
    d.beep = [platform = in_.platform] {
        if (platform && platform->beeper) platform->beeper->beep();
    };
    d.home = terminals_->home;
    d.icons = icons_;
    // Reads the defaults at each call, so a new choice of terminal shows the next time the panel
    // asks for the name.
    d.terminalName = [defaults, terminals = terminals_] {
        return TerminalCommand::chosenDisplayName(*defaults, *terminals);
    };
    return std::make_shared<NewTaskPanel>(std::move(d));
}

std::function<std::vector<std::string>()> ApplicationWiring::drivenTerminals() const {
    // Captures the services rather than this object, so the function still works after the wiring
    // is gone. The list is worked out anew at each call.
    return [terminals = terminals_] { return TerminalRemote::drivenTerminals(*terminals); };
}

bool ApplicationWiring::phoneReady() const {
    // The phone assistant as the onboarding sees it: on, and its platform's id and secret set.
    struct Assistant final : RemoteAssistantState {
        const RazuvuVuzi* remote;
        // The pointer is only borrowed. That is enough, because the adapter lives no longer than
        // this call and remote_ holds the object.
        explicit Assistant(const RazuvuVuzi* r) : remote(r) {}
        bool enabled() const override { return remote->settings().enabled().current(); }
        bool configured() const override { return remote->configured(); }
    };
    const bool push = alerts_.push && alerts_.push->enabled();
    // Without a phone assistant only push can count. The namespace is spelled out because the
    // member of the same name hides the free function.
    if (!remote_) return veviva::phoneReady(nullptr, push);
    const Assistant assistant(remote_.get());
    return veviva::phoneReady(&assistant, push);
}

std::shared_ptr<HomeSound::Player> ApplicationWiring::homeSounds() const {
    return std::make_shared<HomeSoundPlayer>(alerts_.sounds);
}

// Needs the model and the defaults, both set by makeMonitor(). The services are gathered in one
// structure and moved into the assistant at the end.
std::shared_ptr<ShellRemoteAssistant> ApplicationWiring::makeRemoteAssistant() {
    if (!model_ || !defaults_) return nullptr;
    RemoteChannelServices channels;
    channels.queue = in_.mainQueue;
    channels.executor = executor_;
    channels.clock = Clock::system();
    channels.defaults = defaults_;
    channels.images = std::make_shared<QtImageCoding>();
    RazuvuVuzi::Services s;
    s.defaults = defaults_;
    s.clock = Clock::system();
    s.queue = in_.mainQueue;
    s.store = in_.store;
    s.home = terminals_->home;
    // Without push the user counts as not away.
    s.isAway = [push = alerts_.push] { return push && push->isAway(); };
    // The channel services are captured by value, because a channel can be made after this
    // function has returned, and again when the settings change.
    s.makeChannel = [channels](const RemoteChannelSettings& settings) { return makeRemoteChannel(settings, channels); };
    s.makeOperations = AssistantOperations::forModel;
    s.keepAwake = std::make_shared<LogindKeepAwake>(executor_);
    // The lobby assistant and files.
    s.chat = chat_;
    s.notice = [monitor = std::weak_ptr<CodexMonitorModel>(model_)](const std::string& text) {
        // The weak pointer keeps this callback from holding the model alive, and onNotice may not
        // be set.
        if (auto model = monitor.lock(); model && model->onNotice) model->onNotice(text, std::nullopt);
    };
    // sending, stopping, tasks
    s.roads = std::make_shared<LiveRemoteRoads>(codex_, terminals_, defaults_);
    // The assistant's own work runs on the awaited executor, while the reports below use the
    // general one.
    s.executor = awaited_;
    s.shorten = [titles = titles_](std::string_view text, int limit) {
        // Without the title service the whole text comes back and the limit is not applied.
        return titles ? titles->title(text, limit) : std::string(text);
    };
    // Reports: transcripts, git and ps off the main thread; digests through the shared chat.
    s.reports.executor = executor_;
    s.reports.chat = chat_;
    s.reports.store = in_.store;
    s.reports.shortTitle = [titles = titles_](std::string_view text, int limit) {
        return titles ? titles->title(text, limit) : std::string(text);
    };
    s.reports.canStop = [terminals = terminals_, live = codex_.liveSessions](const CodingSession& session) {
        // The closure shares ownership of the live sessions, so the plain pointer stays valid for
        // the call. It may be null if there are none.
        return RemoteRequests::canStop(session, live.get(), *terminals);
    };
    s.reports.inTerminal = [terminals = terminals_](const CodingSession& session) {
        // Counts only when the jump can verify a terminal for the session.
        return ClaudeTerminalJump::verifiedTTY(session, *terminals).has_value();
    };
    // Router: the phone's commands mute the desktop's interface sounds while they run.
    s.interfaceSound = alerts_.interfaceSound;
    // Kept as a member because phoneReady() and the settings window read it later.
    remote_ = std::make_shared<RazuvuVuzi>(std::move(s));
    return std::make_shared<ShellRemote>(remote_, model_);
}

std::shared_ptr<ShellPocket> ApplicationWiring::makePocket(const std::shared_ptr<UserDefaults>& defaults,
                                                           ShellStatusItem& anchor) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no pocket. pocket_ stays empty, and the island and the
    // settings window do without it.
    if (!bus.isConnected()) return nullptr;
    MenuBarBox::Dependencies d;
    d.defaults = defaults;
    d.bus = bus;
    // A connection of its own, apart from the shared session bus above. The name identifies it
    // within this process.
    d.iconBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zadadizu-pocket-icon"));
    d.ownPid = static_cast<qint64>(::getpid());
    // Prefers the desktop-wide pointer and falls back to the ordinary one.
    if (in_.platform) d.pointer = in_.platform->desktopPointer ? in_.platform->desktopPointer : in_.platform->pointer;
    // Refers to the status item, which must therefore outlive the box. The colour is asked for at
    // each call, with the palette's ink when the item has none.
    d.ink = [&anchor] {
        const auto ink = anchor.ink();
        return ink ? kit::toQColor(*ink) : kit::Palette::ink;
    };
    d.mainQueue = in_.mainQueue;
    pocket_ = std::make_shared<MenuBarBox>(std::move(d));
    return pocket_;
}

std::unique_ptr<SettingsWindow> ApplicationWiring::makeSettingsWindow(SettingsInputs inputs) {
    // Needs the model from makeMonitor() and a router from the caller.
    if (!model_ || !inputs.router) return nullptr;
    SettingsWindow::Dependencies d;
    d.router = inputs.router;
    d.model = model_;
    d.mainQueue = in_.mainQueue;
    d.clock = Clock::system();
    d.defaults = defaults_;
    d.platform = in_.platform;
    d.store = in_.store;
    d.chat = alerts_.chat;
    // A plain pointer into this object, so the window must be gone before the wiring is destroyed.
    d.alerts = &alerts_;
    d.voice = voice_;
    d.loginItem = std::move(inputs.loginItem);
    d.recording = std::move(inputs.recording);
    d.mainMenu = inputs.mainMenu;
    // Filled only when the pocket already exists; one made later does not reach this window.
    if (pocket_) {
        d.pocketLayout = pocket_->sharedLayout();
        d.pocketPicture = [pocket = std::weak_ptr<MenuBarBox>(pocket_)](std::uint32_t id) {
            auto box = pocket.lock();
            // When the box is gone, an empty image is returned.
            return box ? box->picture(id) : QImage();
        };
    }
    d.launcher = std::move(inputs.launcher);
    d.remote = remote_;
    d.push = alerts_.push;
    d.terminals = terminals_;
    d.home = terminals_->home;
    d.version = ZADADIZU_VERSION;
    // Makes a new source at each call, with the calendar that is current at that time. It captures
    // only the queue and the executor, so it does not depend on this object.
    d.history = [queue = in_.mainQueue, executor = executor_] {
        return std::make_unique<HistoryModelSource>(
            SessionHistoryModel::Dependencies{.mainQueue = queue, .executor = executor}, LocalCalendar::current());
    };
    return std::make_unique<SettingsWindow>(std::move(d));
}

}  // namespace veviva
