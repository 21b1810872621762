/*
 * Runs a whole AppShell against recording fakes inside a temporary folder, while the run lock, the
 * hook socket and the reopen socket stay real. Harness owns the fakes and wires them into the
 * shell's Environment and Factories; a test sets the fakes' fields, calls make and
 * didFinishLaunching, then plays the user or the system through the callbacks the shell left
 * behind. What the shell did is read back from the fakes' recorded calls and from one shared log
 * that keeps the order across monitor, launcher and island. Main-queue work and time are driven by
 * the test, so posted work shows its effect after a drain, an advance or a pass. Tests with real
 * threads wait on real deadlines and join before they read what the thread wrote.
 */
#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Shell/AppShell.h"

#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Process/ReopenSocket.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookRelay.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/PassQueue.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;

namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Answers the shell from public fields that a test may change at any moment, and records the calls
// that would have effects. The kept callbacks let a test act as the monitor, for example by
// changing waiting and then calling onChange.
class FakeMonitor final : public ShellMonitor {
public:
    explicit FakeMonitor(Log log) : log_(std::move(log)) {}
    Callbacks callbacks;
    std::vector<CodingSession> all;
    std::vector<CodingSession> waiting;
    std::optional<CodingSession> next;
    std::optional<std::string> appServerRow, desktopRow;
    bool island = true;
    TaskHotKeys chords;
    TaskHotKeyErrors errors;
    std::vector<HookMessage> received;
    std::vector<std::shared_ptr<const PreparedHookRequest>> prepared;
    std::vector<std::string> opened, copied;
    std::vector<std::pair<TaskTarget, bool>> launched;

    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    void start() override { log_->push_back("monitor.start"); }
    void stop() override { log_->push_back("monitor.stop"); }
    void applyHooks() override { log_->push_back("monitor.applyHooks"); }
    // Answers at once, on the thread that delivers the message, so a relay waiting for its reply
    // can end. received and prepared grow together: the same index in both belongs to the same
    // message.
    void receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                 std::shared_ptr<const PreparedHookRequest> request) override {
        received.push_back(message);
        prepared.push_back(std::move(request));
        // Plain events may come without a responder. The text must stay equal to the reply the
        // relay tests expect, newline included.
        if (responder) responder->respond(std::string_view("{\"ok\":true}\n"));
    }
    std::vector<CodingSession> sessions() const override { return all; }
    std::optional<std::string> readError() const override { return std::nullopt; }
    std::size_t unreadCount() const override { return 0; }
    // Derived from waiting so that the number on the status button and the list of sessions cannot
    // disagree in a test: two waiting sessions give the title "2".
    int attentionCount() const override { return static_cast<int>(waiting.size()); }
    int runningCount() const override { return 0; }
    std::vector<CodingSession> attentionSessions() const override { return waiting; }
    // Requests whose session is not in all; they are kept apart from waiting and so do not add to
    // attentionCount.
    std::vector<WaitingRequest> unlisted;
    std::vector<WaitingRequest> unlistedRequests() const override { return unlisted; }
    std::optional<CodingSession> nextAttentionSession(Date) override { return next; }
    // The session ID is ignored: the one row set by the test is the answer for whichever session
    // the shell asks about.
    std::optional<std::string> appServerRequestRowID(const std::string&) const override { return appServerRow; }
    std::optional<std::string> desktopApprovalRowID(const std::string&) const override { return desktopRow; }
    bool islandEnabled() const override { return island; }
    // Calls back before it returns, so a toggle from the menu has already reached the island when
    // onAction comes back and no drain is needed.
    void setIslandEnabled(bool enabled) override {
        island = enabled;
        if (callbacks.onIslandVisibilityChanged) callbacks.onIslandVisibilityChanged(enabled);
    }
    bool showsWorkMap() const override { return false; }
    // The folder stands in as the project name, which makes menu titles predictable: cwd "/work"
    // and title "s1" give "/work · s1".
    std::string projectName(const CodingSession& s) const override { return s.cwd; }
    std::string openLabel(const CodingSession&) const override { return "tmux"; }
    std::string ageLabel(Date, Date) const override { return "1 分钟"; }
    void open(const CodingSession& s) override { opened.push_back(s.id()); }
    void copyFallback(const CodingSession& s) override { copied.push_back(s.id()); }
    void launchAgent(TaskTarget target, bool fullAccess) override { launched.emplace_back(target, fullAccess); }
    TaskHotKeys taskHotKeys() const override { return chords; }
    void setTaskHotKeyErrors(const TaskHotKeyErrors& e) override { errors = e; }

private:
    Log log_;
};

// Plays the launcher's half of hot key registration: it hands its profiles to the shell's
// callbacks and keeps the error map they return, as the tests read it from errors.
class FakeLauncher final : public ShellLauncher {
public:
    explicit FakeLauncher(Log log) : log_(std::move(log)) {}
    Callbacks callbacks;
    LauncherConfiguration config;
    std::map<std::string, std::string> errors;
    std::optional<std::string> error;
    int receipts = 0, staleChecks = 0;
    std::optional<Date> finishedAt;
    std::optional<LaunchRecord> launchAnswer;
    std::vector<std::string> launches;

    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    // Registration happens here, during didFinishLaunching, so a test must fill config.profiles
    // before that call. Without a callback the errors become an empty map.
    void start() override {
        log_->push_back("launcher.start");
        errors =
            callbacks.registerHotKeys ? callbacks.registerHotKeys(config.profiles) : std::map<std::string, std::string>{};
    }
    void refreshReceipts() override { ++receipts; }
    void checkIfStale() override { ++staleChecks; }
    // Same registration as in start, but with its own log entry, and the earlier errors stay in
    // place when no callback is set.
    void reregisterHotKeys() override {
        log_->push_back("launcher.reregister");
        if (callbacks.registerHotKeys) errors = callbacks.registerHotKeys(config.profiles);
    }
    // The callback's answer replaces errors as a whole, so after a recording ends they describe
    // the fresh registration and not the one before it.
    void setShortcutRecording(bool recording) override {
        if (callbacks.onShortcutRecordingChanged) errors = callbacks.onShortcutRecordingChanged(recording);
    }
    // Calls done before it returns, with whatever launchAnswer holds; left unset, that is nullopt.
    // A test that wants the failure path sets a record whose state is failed.
    void launch(const AppProfile& profile, bool, std::function<void(std::optional<LaunchRecord>)> done) override {
        launches.push_back(profile.id);
        done(launchAnswer);
    }
    std::optional<LaunchRecord> record(const AppProfile&) const override { return std::nullopt; }
    std::string proxySummary() const override { return {}; }
    std::string endpointDescription() const override { return {}; }
    LauncherConfiguration configuration() const override { return config; }
    bool isBusy() const override { return false; }
    bool configurationUsable() const override { return true; }
    std::map<std::string, std::string> hotKeyErrors() const override { return errors; }
    std::optional<std::string> errorMessage() const override { return error; }
    void finish(Date now) override {
        log_->push_back("launcher.finish");
        finishedAt = now;
    }

private:
    Log log_;
};

// Records what the shell sends to the island. Two fields steer the shell's choice between showing
// a card and opening a session: panelVisible and identities.
class FakeIsland final : public ShellIsland {
public:
    explicit FakeIsland(Log log) : log_(std::move(log)) {}
    std::vector<bool> visibility;
    bool panelVisible = false;
    int syncs = 0, scheduled = 0, expansions = 0;
    std::optional<bool> newTaskVisible;
    std::map<std::string, std::string> identities;
    std::vector<std::string> promoted, opened;
    std::vector<HotKey> switcher;

    // Keeps the whole history as well as the current state. Tests also set panelVisible directly
    // to hide or show the panel without adding to that history.
    void setVisible(bool visible) override {
        visibility.push_back(visible);
        panelVisible = visible;
    }
    void stop() override { log_->push_back("island.stop"); }
    void scheduleAttentionSync() override { ++scheduled; }
    void syncAttention() override { ++syncs; }
    void setNewTaskVisible(bool visible) override { newTaskVisible = visible; }
    void switcherPressed(const HotKey& hotKey) override { switcher.push_back(hotKey); }
    void expandFromKeyboard() override { ++expansions; }
    void open(const CodingSession& s) override { opened.push_back(s.id()); }
    // A row that is not in identities has no card, which is told by nullopt. Clearing the map in a
    // test therefore means that the cards are gone.
    std::optional<std::string> attentionIdentity(const std::string& row) const override {
        auto it = identities.find(row);
        return it == identities.end() ? std::nullopt : std::make_optional(it->second);
    }
    void promoteAttention(const std::string& row, const std::string&) override { promoted.push_back(row); }
    bool isPanelVisible() const override { return panelVisible; }

private:
    Log log_;
};

// Each button state and each menu is appended, so back() is the newest and the size counts the
// rebuilds. The menu and action callbacks come from the base type, and tests call them in the
// user's place.
class FakeStatusItem final : public ShellStatusItem {
public:
    std::vector<StatusButtonState> buttons;
    std::vector<std::vector<StatusMenuEntry>> menus;
    void setButton(const StatusButtonState& state) override { buttons.push_back(state); }
    void setMenu(const std::vector<StatusMenuEntry>& entries) override { menus.push_back(entries); }
};

// Changes visible before it calls back, so a handler that asks isVisible sees the new state. It
// reports each show and close, even one that changes nothing.
class FakePanel final : public ShellNewTaskPanel {
public:
    bool visible = false;
    void show() override {
        visible = true;
        if (onVisibilityChanged) onVisibilityChanged(true);
    }
    void close() override {
        visible = false;
        if (onVisibilityChanged) onVisibilityChanged(false);
    }
    bool isVisible() const override { return visible; }
};

class FakeHome final : public ShellHomeWindow {
public:
    std::vector<bool> shows;
    // Filled by the home factory in Harness::make. Calling it with true or false stands for the
    // start or the end of recording a shortcut in the window.
    std::function<void(bool)> recording;
    void show(bool sound) override { shows.push_back(sound); }
};

class FakePocket final : public ShellPocket {
public:
    std::vector<bool> suppressed;
    int closed = 0, toggles = 0;
    void setSuppressed(bool s) override { suppressed.push_back(s); }
    bool available = true;
    bool isCollapsed() const override { return false; }
    void closeBar(bool) override { ++closed; }
    void toggle() override { ++toggles; }
    bool isAvailable() const override { return available; }
};

// One application shell over fakes, with a private configuration folder.
struct Harness {
    // Comes first because root is built from it and members are destroyed in reverse order: the
    // folder outlives the other members that use it.
    testsupport::TempDir temp;
    // The path is only named here, not created. A plain start thus exercises a missing folder, and
    // a test that needs a certain mode or content creates it before launching.
    std::filesystem::path root = temp / "Veviva";
    // Must stay above the fakes, whose initialisers take a copy of this pointer; members are
    // initialised in the order they are declared.
    Log log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<MainQueue> mainQueue;  // the shell's queue instead, for a test that runs it by passes
    std::shared_ptr<desktop::SimulatedHotKeys> hotKeys = std::make_shared<desktop::SimulatedHotKeys>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>(log);
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(log);
    std::shared_ptr<FakeIsland> island = std::make_shared<FakeIsland>(log);
    std::shared_ptr<FakeStatusItem> item = std::make_shared<FakeStatusItem>();
    std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
    std::shared_ptr<FakeHome> home = std::make_shared<FakeHome>();
    // The listening descriptor that the shell's start opened through listenForReopen; -1 while
    // there is none. The harness closes it, since the test and not the shell accepts on it.
    int reopenListener = -1;
    std::function<void()> reopenRunning;
    bool asked = false;
    ~Harness() {
        if (reopenListener >= 0) ::close(reopenListener);
    }
    std::shared_ptr<FakePocket> pocket = std::make_shared<FakePocket>();
    std::vector<ShellAlert> alerts;
    // Index of the button that the next alerts report as pressed. The default 0 is the first
    // button.
    int alertAnswer = 0;
    int terminations = 0, beeps = 0, settingsShown = 0, modalEnds = 0;
    std::function<void()> quitBySignal;
    std::vector<std::string> lines;
    bool background = false;

    // Wires the fakes into a new shell. The lambdas hold this, so the harness must outlive the
    // shell; tests declare the harness first. root, background and mainQueue are read here, so
    // they must be set before the call.
    std::unique_ptr<AppShell> make() {
        AppShell::Environment env;
        env.root = root;
        env.launchedInBackground = background;
        env.queue = mainQueue ? mainQueue : std::shared_ptr<MainQueue>(queue);
        // Taken from the manual queue even where mainQueue replaces it, so the shell's time still
        // moves when the test advances it and not by itself.
        env.clock = queue->clock();
        env.hotKeys = hotKeys;
        env.startDockPresence = [this] { log->push_back("dock"); };
        // The real socket of a later start, taken on this thread.
        env.listenForReopen = [this](std::function<void()> reopen) {
            // Opens the socket but starts no accept loop. The callback is kept beside it, so a
            // test decides when an incoming ask is answered and on which thread.
            reopenListener = reopensocket::listen(root / reopensocket::fileName);
            reopenRunning = std::move(reopen);
        };
        env.reopenRunning = [this] { asked = reopensocket::ask(root / reopensocket::fileName); };
        env.makeDefaults = [this] { return defaults; };
        env.runAlert = [this](const ShellAlert& a) {
            alerts.push_back(a);
            return alertAnswer;
        };
        // A copy of the function above, so both kinds of alert land in the same alerts list and
        // get the same answer.
        env.runAlertAboveIsland = env.runAlert;
        env.terminate = [this] { ++terminations; };
        env.installSignals = [this](std::function<void()> quit) { quitBySignal = std::move(quit); };
        env.endModalSessions = [this] { ++modalEnds; };
        env.beep = [this] { ++beeps; };
        env.presentSettingsWindow = [this] { ++settingsShown; };
        env.log = [this](const std::string& line) { lines.push_back(line); };
        AppShell::Factories f;
        // The factories hand out the harness's own objects, so the test and the shell share them.
        // Those that log do so at the moment of creation, which lets a test check that nothing was
        // made at all.
        f.launcher = [this](const auto&) {
            log->push_back("make.launcher");
            return launcher;
        };
        f.monitor = [this](const auto&) {
            log->push_back("make.monitor");
            return monitor;
        };
        f.island = [this](const auto&, auto, auto) {
            log->push_back("make.island");
            return island;
        };
        f.newTaskPanel = [this](const auto&, const auto&) { return panel; };
        f.statusItem = [this] {
            log->push_back("make.statusItem");
            return item;
        };
        f.pocket = [this](ShellStatusItem&) { return pocket; };
        f.home = [this](const auto&, auto, auto, std::function<void(bool)> recording) {
            home->recording = std::move(recording);
            return home;
        };
        return std::make_unique<AppShell>(std::move(env), std::move(f));
    }
};

// Gives the index of the first match, or log.size() when there is none. Comparing the result with
// the size therefore tests whether an entry is present: below it means logged, equal means never
// logged.
std::size_t indexOf(const std::vector<std::string>& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

// The tests rely on how id() comes out of these fields: a Claude session "s1" is "claude:s1",
// while a Codex session "c1" stays plain "c1".
CodingSession session(CodingProvider provider, std::string id, std::optional<std::string> job = std::nullopt) {
    CodingSession s;
    s.provider = provider;
    s.sessionID = std::move(id);
    s.claudeJobID = std::move(job);
    return s;
}

}  // namespace

TEST(AppShell, StartsInOrderWithAPrivateFolderLockAndBridge) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    ASSERT_TRUE(shell->ownsLock());
    EXPECT_EQ(testsupport::fileMode(h.root), 0700u);
    EXPECT_EQ(testsupport::fileMode(h.root / "launcher.lock"), 0600u);
    // A child process must not inherit the descriptor across exec, or the lock file would stay
    // open there after the shell itself has let go of it.
    EXPECT_NE(::fcntl(shell->lockDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(std::filesystem::exists(h.root / "hooks.sock"));
    EXPECT_EQ(testsupport::fileMode(h.root / "hooks.sock"), 0600u);
    ASSERT_TRUE(h.quitBySignal);

    const auto& log = *h.log;
    // Each pair compares first appearances, and the pairs form a chain, so together they fix the
    // whole sequence. It matters that the models exist before the tray item, and that hooks are
    // applied before the monitor starts.
    for (auto [before, after] : std::vector<std::pair<std::string, std::string>>{{"dock", "make.launcher"},
                                                                                 {"make.launcher", "make.monitor"},
                                                                                 {"make.monitor", "make.island"},
                                                                                 {"make.island", "make.statusItem"},
                                                                                 {"make.statusItem", "launcher.start"},
                                                                                 {"launcher.start", "monitor.applyHooks"},
                                                                                 {"monitor.applyHooks", "monitor.start"}})
        EXPECT_LT(indexOf(log, before), indexOf(log, after)) << before << " before " << after;
    // The comparison covers the whole history: exactly one call, with true. A hidden or repeated
    // first showing would fail here.
    EXPECT_EQ(h.island->visibility, std::vector<bool>{true});
    EXPECT_EQ(h.home->shows, std::vector<bool>{true});  // a first run: no config.json yet
    EXPECT_FALSE(h.item->menus.empty());
    EXPECT_EQ(h.item->buttons.back().accessibilityLabel, "Zadadizu");
    EXPECT_EQ(h.settingsShown, 0);
    EXPECT_TRUE(h.alerts.empty());
}

TEST(AppShell, SecondInstanceQuitsSilentlyAndTouchesNothing) {
    Harness h;
    auto first = h.make();
    first->didFinishLaunching();
    h.log->clear();

    Harness other;
    // Both harnesses now name one folder and so compete for one lock. It has to happen before
    // make, which copies the path into the environment.
    other.root = h.root;
    auto second = other.make();
    second->didFinishLaunching();
    EXPECT_EQ(other.terminations, 1);
    EXPECT_TRUE(other.alerts.empty());
    EXPECT_FALSE(second->ownsLock());
    // The dock step runs before the lock is decided, so it is the one entry a losing start may
    // leave.
    EXPECT_TRUE(other.log->size() == 1 && other.log->front() == "dock");  // no model, no tray, no hot keys
    EXPECT_TRUE(other.item->menus.empty());
    // An instance without the lock still gets the quit call. It must neither save launcher state
    // nor remove the socket, which belongs to the first instance.
    second->willTerminate();
    EXPECT_FALSE(other.launcher->finishedAt.has_value());  // nothing of the launcher state is saved
    EXPECT_TRUE(std::filesystem::exists(h.root / "hooks.sock"));
    EXPECT_TRUE(first->ownsLock());
}

// A second start asks the running one to show the onboarding window, over a socket only the
// same user reaches; the running one shows it with its sound.
TEST(AppShell, ASecondStartShowsTheRunningOnesWindow) {
    Harness h;
    auto first = h.make();
    first->didFinishLaunching();
    ASSERT_GE(h.reopenListener, 0);
    EXPECT_EQ(std::filesystem::status(h.root / reopensocket::fileName).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The first launch already showed the window once; clearing leaves just what the second start
    // causes.
    h.home->shows.clear();
    // The second start asks from inside didFinishLaunching on the test's thread, so the listener
    // is served from another one meanwhile. The wait ends after 5000 ms, so a missing ask fails
    // the test and does not hang it.
    std::thread answer([&] {
        pollfd p{h.reopenListener, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1 && reopensocket::accept(h.reopenListener)) h.reopenRunning();
    });
    Harness other;
    other.root = h.root;
    auto second = other.make();
    second->didFinishLaunching();
    // The thread writes to the first harness's shows, so it has to be finished before that vector
    // is read below.
    answer.join();
    EXPECT_TRUE(other.asked);
    EXPECT_EQ(other.terminations, 1);
    EXPECT_EQ(h.home->shows, std::vector<bool>{true});
    // Nobody listening: the ask fails quietly and the start still ends.
    Harness third;
    // An existing folder with no socket in it, so the ask fails for want of a listener and not for
    // want of the folder. No shell is started on this harness.
    third.root = third.temp / "Elsewhere";
    std::filesystem::create_directories(third.root);
    EXPECT_FALSE(reopensocket::ask(third.root / reopensocket::fileName));
}

TEST(AppShell, RefusesAConfigurationFolderOthersCanChange) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> prepare;
        std::optional<std::string> text;  // nothing: starts
    };
    // The modes are set by chmod because the mode of a newly created folder depends on the
    // process's umask. What decides is the write bits: 0777 has them for group and others, 0770
    // for the group, and 0755 for neither, so that last folder is accepted although others can
    // read it.
    const std::vector<Case> cases{
        {"writable by others", [](auto& p) { std::filesystem::create_directory(p), ::chmod(p.c_str(), 0777); },
         "可以被其他用户写入"},
        {"writable by the group", [](auto& p) { std::filesystem::create_directory(p), ::chmod(p.c_str(), 0770); },
         "可以被其他用户写入"},
        {"a link",
         [](auto& p) {
             // The folder behind the link is given mode 0700, so the link itself is the one thing
             // left to refuse.
             std::filesystem::create_directory(p.string() + "-real");
             ::chmod((p.string() + "-real").c_str(), 0700);
             std::filesystem::create_directory_symlink(p.string() + "-real", p);
         },
         "符号链接"},
        {"a file", [](auto& p) { testsupport::writeText(p, "x"); }, "不是文件夹"},
        {"readable by others", [](auto& p) { std::filesystem::create_directory(p), ::chmod(p.c_str(), 0755); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case gives it its own folder, alerts and log; the folder is
        // prepared before the shell first looks at it.
        Harness h;
        c.prepare(h.root);
        auto shell = h.make();
        shell->didFinishLaunching();
        if (!c.text) {
            EXPECT_TRUE(shell->ownsLock());
            EXPECT_EQ(testsupport::fileMode(h.root), 0755u);  // never re-moded
            continue;
        }
        ASSERT_EQ(h.alerts.size(), 1u);
        EXPECT_EQ(h.alerts[0].message, "无法启动 Zadadizu");
        // Looks for the part of the text that names the reason, so the wording around it may
        // differ. The message is streamed out to show what came instead.
        EXPECT_NE(h.alerts[0].informative.find(*c.text), std::string::npos) << h.alerts[0].informative;
        EXPECT_EQ(h.terminations, 1);
        EXPECT_FALSE(shell->ownsLock());
        // The index equals the size, so no launcher was made: the refusal comes before any model
        // exists.
        EXPECT_EQ(indexOf(*h.log, "make.launcher"), h.log->size());
    }
}

TEST(AppShell, LockFileThatCannotBeOpenedGivesTheLockAlert) {
    Harness h;
    // The folder itself is made acceptable, so the start gets past the folder check and fails at
    // the lock, which has an alert text of its own.
    std::filesystem::create_directory(h.root);
    ::chmod(h.root.c_str(), 0700);
    std::filesystem::create_directory(h.root / "launcher.lock");  // open(O_RDWR) fails
    auto shell = h.make();
    shell->didFinishLaunching();
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0], (ShellAlert{"无法启动 Zadadizu", "无法创建运行锁，请检查配置目录权限。", {"好"}}));
    EXPECT_EQ(h.terminations, 1);
}

TEST(AppShell, ShutdownRunsInOrderRemovesTheSocketAndReleasesTheLock) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    // Moves time away from the moment of launch, so the finishedAt check below tells the time of
    // quitting from the time of starting.
    h.queue->clock()->advance(42);
    h.log->clear();

    // A signal quits through the ordinary path: modal sessions end, termination is asked for later.
    h.quitBySignal();
    EXPECT_EQ(h.modalEnds, 1);
    // Termination is posted to the main queue and not called inside the signal's callback; it
    // arrives with the drain that follows.
    EXPECT_EQ(h.terminations, 0);
    h.queue->drain();
    EXPECT_EQ(h.terminations, 1);

    shell->willTerminate();
    EXPECT_FALSE(std::filesystem::exists(h.root / "hooks.sock"));
    // The log was cleared after launch, so this is the complete shutdown: the monitor stops first,
    // then the island, and the launcher saves last.
    EXPECT_EQ(*h.log, (std::vector<std::string>{"monitor.stop", "island.stop", "launcher.finish"}));
    EXPECT_EQ(h.launcher->finishedAt, h.queue->clock()->now());
    EXPECT_FALSE(shell->isRefreshingReceipts());
    // Opens the same lock file anew while the shell object still exists. Getting the lock shows
    // that willTerminate released it and did not leave that to the destructor.
    RunLock again;
    ASSERT_TRUE(again.open(h.root / "launcher.lock"));
    EXPECT_TRUE(again.lock());
    shell->willTerminate();  // once only
    EXPECT_EQ(h.log->size(), 3u);
}

TEST(AppShell, HookEventsReachTheMonitorOnTheMainQueue) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    // The pipe stands in for the hook's standard input. The short payload fits into it without a
    // reader, and closing the write end lets the relay read up to the end of input.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string payload =
        R"({"hook_event_name":"PermissionRequest","session_id":"abc","tool_name":"Bash","tool_input":{"command":"make"}})";
    ASSERT_EQ(::write(pipeFds[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    ::close(pipeFds[1]);
    std::optional<std::string> reply;
    // The relay waits for its reply, and the reply comes from FakeMonitor::receive, which needs
    // this thread to drain the queue. Run on one thread the two would wait for each other.
    std::thread relay([&] { reply = HookRelay::relay("claude", (h.root / "hooks.sock").string(), pipeFds[0]); });
    // Socket, worker and relay run in real time, which the manual clock does not move, so the
    // limit is taken from the steady clock. The loop drains repeatedly because the message is
    // posted at a moment the test cannot know.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.monitor->received.empty() && std::chrono::steady_clock::now() < deadline) {
        h.queue->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Has to come before the read end is closed, which the relay uses, and before reply is read,
    // which the relay's thread writes.
    relay.join();
    ::close(pipeFds[0]);
    ASSERT_EQ(h.monitor->received.size(), 1u);
    EXPECT_EQ(h.monitor->received[0].provider, CodingProvider::claude);
    EXPECT_EQ(h.monitor->received[0].sessionID(), "abc");
    // The waiting request came with its card, worked out on the bridge's worker.
    ASSERT_TRUE(h.monitor->prepared[0] && h.monitor->prepared[0]->request);
    // ASSERT ends the test here when the card is absent, so the next line does not follow an empty
    // pointer.
    ASSERT_TRUE(h.monitor->prepared[0]->request->prepared);
    EXPECT_EQ(h.monitor->prepared[0]->request->prepared->detail, "make");
    EXPECT_EQ(reply, "{\"ok\":true}\n");
}

// A flood of ordinary events (each of a new session) and a waiting request behind them: the
// main queue gets them a bounded batch per pass, so input is answered between passes, and the
// request goes in the first batch, ahead of other sessions' events, while its own session's
// earlier events stay before it.
TEST(AppShell, AHookFloodComesInBoundedBatchesWithAWaitingRequestFirst) {
    Harness h;
    // Runs the queue one pass at a time, so the test can count how much each pass delivers; a
    // drain to the end would hide the batches.
    auto passes = std::make_shared<testsupport::PassQueue>();
    h.mainQueue = passes;
    auto shell = h.make();
    shell->didFinishLaunching();
    ASSERT_TRUE(shell->hookServer());
    const std::string socket = (h.root / "hooks.sock").string();
    // Writes one JSON line straight to the socket, without a relay, and closes without waiting for
    // an answer. ASSERT_TRUE leaves just this lambda when it fails, so a lost connection shows up
    // later in the counts as well.
    auto send = [&](const nlohmann::json& payload) {
        const nlohmann::json line = {
            {"provider", "claude"}, {"payload", payload}, {"ppid", 4242}, {"env", nlohmann::json::object()}};
        auto fd = HookSocket::connected(socket);
        ASSERT_TRUE(fd);
        EXPECT_TRUE(HookSocket::writeAll(*fd, line.dump() + "\n"));
        ::close(*fd);
    };
    auto prompt = [](const std::string& session) {
        return nlohmann::json{{"hook_event_name", "UserPromptSubmit"}, {"session_id", session}, {"prompt", "hi"}};
    };
    constexpr std::size_t flood = 1000;
    // An earlier event of the same session that will ask. It goes first in order to show that the
    // request overtakes the flood but not its own session's past.
    send(prompt("asker"));
    for (std::size_t i = 0; i < flood; ++i) send(prompt("s" + std::to_string(i)));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string payload =
        R"({"hook_event_name":"PermissionRequest","session_id":"asker","tool_name":"Bash","tool_input":{"command":"make"}})";
    ASSERT_EQ(::write(pipeFds[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    ::close(pipeFds[1]);
    std::optional<std::string> reply;
    std::thread relay([&] { reply = HookRelay::relay("claude", socket, pipeFds[0]); });
    // Every line reached the main thread's side before the main thread takes any.
    EXPECT_TRUE(testsupport::eventually([&] { return shell->hookIntake()->pending() == flood + 2; }));

    std::vector<std::size_t> perPass;
    // The second condition ends the loop after 10 * 1000 = 10000 passes, so a lost event fails the
    // count below and does not loop for ever. A pass may also deliver nothing.
    while (h.monitor->received.size() < flood + 2 && perPass.size() < 10 * flood) {
        const std::size_t before = h.monitor->received.size();
        passes->pass();
        perPass.push_back(h.monitor->received.size() - before);
    }
    relay.join();
    ::close(pipeFds[0]);
    ASSERT_EQ(h.monitor->received.size(), flood + 2);
    // The largest single pass sets the verdict: even with 1002 events pending, none may exceed the
    // intake's batch size.
    EXPECT_LE(*std::max_element(perPass.begin(), perPass.end()), HookIntake::defaultBatch);
    EXPECT_EQ(h.monitor->received[0].sessionID(), "asker");  // its session's earlier event first
    EXPECT_EQ(h.monitor->received[1].event(), "PermissionRequest");
    // The others each once: the bridge reads connections on more than one thread, so two lines
    // sent one after the other may reach the intake in either order.
    std::vector<std::string> others, sent;
    // Positions 0 and 1 belong to the asker, so the flood fills positions 2 to 1001.
    for (std::size_t i = 0; i < flood; ++i) {
        others.push_back(h.monitor->received[2 + i].sessionID());
        sent.push_back("s" + std::to_string(i));
    }
    // Both lists are sorted as text, where "s10" comes before "s2"; this does not matter as long
    // as both use the same order. A lost or doubled event leaves the lists unequal.
    std::sort(others.begin(), others.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(others, sent);
    EXPECT_EQ(reply, "{\"ok\":true}\n");
}

TEST(AppShell, BridgeThatCannotStartIsLoggedAndHooksAreStillApplied) {
    Harness h;
    std::filesystem::create_directory(h.root);
    ::chmod(h.root.c_str(), 0700);
    std::filesystem::create_directory(h.root / "hooks.sock");  // in the way of the socket
    // The file inside keeps the folder from being removed like an empty one, so the path stays
    // blocked for the socket.
    testsupport::writeText(h.root / "hooks.sock" / "keep", "x");
    auto shell = h.make();
    shell->didFinishLaunching();
    EXPECT_EQ(shell->hookServer(), nullptr);
    ASSERT_EQ(h.lines.size(), 1u);
    // rfind with start position 0 tries the match at the beginning alone, so a result of 0 means
    // that the line starts with this prefix. The reason after it is left open.
    EXPECT_EQ(h.lines[0].rfind("Zadadizu hooks bridge: ", 0), 0u);
    EXPECT_LT(indexOf(*h.log, "monitor.applyHooks"), h.log->size());
    EXPECT_LT(indexOf(*h.log, "monitor.start"), h.log->size());
}

TEST(AppShell, OnboardingOpensUnlessAQuietStart) {
    // reopen flag, background → shown
    const std::vector<std::tuple<bool, bool, bool>> table{
        {false, false, true},
        {false, true, false},
        {true, false, true},
        {true, true, true},
    };
    for (auto [reopen, background, shown] : table)
        EXPECT_EQ(AppShell::showsOnboarding(reopen, background), shown) << reopen << background;

    Harness h;
    std::filesystem::create_directory(h.root);
    ::chmod(h.root.c_str(), 0700);
    // An existing config.json makes this count as an installation already set up, so the window
    // shown below comes from the reopen flag and not from a first run.
    testsupport::writeText(h.root / "config.json", "{}");
    h.background = true;
    h.defaults->set("home.reopenAfterRelaunch", true);
    auto shell = h.make();
    shell->didFinishLaunching();
    EXPECT_TRUE(shell->configExisted());
    EXPECT_EQ(h.home->shows, std::vector<bool>{true});
    // The flag is used up by the start that reads it. If it stayed, each later background start
    // would open the window too.
    EXPECT_FALSE(h.defaults->value("home.reopenAfterRelaunch").has_value());

    Harness quiet;
    std::filesystem::create_directory(quiet.root);
    ::chmod(quiet.root.c_str(), 0700);
    testsupport::writeText(quiet.root / "config.json", "{}");
    quiet.background = true;
    auto again = quiet.make();
    again->didFinishLaunching();
    EXPECT_TRUE(quiet.home->shows.empty());
    // A quiet start is quiet just for the launch: asking for the running application afterwards
    // shows the window, with its sound.
    again->shouldHandleReopen();
    EXPECT_EQ(quiet.home->shows, std::vector<bool>{true});

    // The login autostart entry's start of a fresh installation is quiet too.
    Harness fresh;
    fresh.background = true;
    auto first = fresh.make();
    first->didFinishLaunching();
    EXPECT_FALSE(first->configExisted());
    EXPECT_TRUE(fresh.home->shows.empty());
}

TEST(AppShell, LauncherErrorsOpenTheAppsPaneOnItsAppTab) {
    Harness h;
    // Set before the launch, since the shell is expected to react to the launcher's error while it
    // starts.
    h.launcher->error = "配置无效";
    auto shell = h.make();
    shell->didFinishLaunching();
    EXPECT_EQ(h.settingsShown, 1);
    EXPECT_EQ(shell->pane(), MainPane::apps);
    EXPECT_EQ(h.defaults->stringValue("appsTab"), "app");
    shell->showWindow(std::nullopt, std::nullopt);  // stays on the pane it showed last
    EXPECT_EQ(shell->pane(), MainPane::apps);
    EXPECT_EQ(h.settingsShown, 2);
}

TEST(AppShell, ReceiptsRefreshEveryTwoSecondsAndMenuChangesWaitWhileOpen) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    // Four seconds at one refresh every two seconds make two refreshes.
    h.queue->advance(4.0);
    EXPECT_EQ(h.launcher->receipts, 2);

    const auto menus = h.item->menus.size();
    h.monitor->waiting = {session(CodingProvider::codex, "t1")};
    h.monitor->callbacks.onChange();
    EXPECT_EQ(h.item->menus.size(), menus + 1);
    EXPECT_EQ(h.item->buttons.back().title, "1");
    // A change asks the island for a scheduled sync and does not force one at once.
    EXPECT_EQ(h.island->scheduled, 1);

    h.item->onMenuWillOpen();
    // The third receipt comes from opening the menu and not from the timer, as no time has passed
    // since the last count.
    EXPECT_EQ(h.launcher->receipts, 3);
    EXPECT_EQ(h.launcher->staleChecks, 1);
    EXPECT_EQ(h.pocket->suppressed, std::vector<bool>{true});
    EXPECT_EQ(h.pocket->closed, 1);
    // Counted after the opening, because opening may itself build a menu; from here on the number
    // must not change until the menu has closed.
    const auto opened = h.item->menus.size();
    h.monitor->waiting.push_back(session(CodingProvider::codex, "t2"));
    h.monitor->callbacks.onChange();
    h.launcher->callbacks.onChange();
    EXPECT_EQ(h.item->menus.size(), opened);  // the open menu is left alone
    // Holding back the menu does not hold back the button: its count follows the second waiting
    // session while the menu is still open.
    EXPECT_EQ(h.item->buttons.back().title, "2");
    h.item->onMenuDidClose();
    EXPECT_EQ(h.pocket->suppressed, (std::vector<bool>{true, false}));
    h.launcher->callbacks.onChange();
    // Two changes came while the menu was open and one after it closed, yet there is one new menu
    // in total: the changes held back are not replayed one by one.
    EXPECT_EQ(h.item->menus.size(), opened + 1);
}

// The pocket's item shows only while the desktop offers something to pocket; the menu asks
// each time it opens.
TEST(AppShell, PocketItemOnlyWhileThePocketIsAvailable) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    // Looks at the newest menu alone, so it has to be called after onMenuWillOpen has rebuilt it.
    auto offersPocket = [&] {
        for (const StatusMenuEntry& entry : h.item->menus.back())
            if (entry.title == "用口袋打开状态栏图标") return true;
        return false;
    };
    h.item->onMenuWillOpen();
    EXPECT_TRUE(offersPocket());
    h.item->onMenuDidClose();
    h.pocket->available = false;
    h.item->onMenuWillOpen();
    EXPECT_FALSE(offersPocket());
}

TEST(AppShell, MenuActions) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    // No onChange follows, so the stored menu knows nothing of this session; the action must look
    // the ID up in the monitor's sessions when it is chosen.
    h.monitor->all = {session(CodingProvider::claude, "s1")};
    // A menu can outlive the session it lists. An ID that is no longer known opens nothing.
    h.item->onAction(StatusMenuAction::openSession, "claude:gone");
    EXPECT_TRUE(h.monitor->opened.empty());
    h.item->onAction(StatusMenuAction::openSession, "claude:s1");
    EXPECT_EQ(h.monitor->opened, std::vector<std::string>{"claude:s1"});

    h.item->onAction(StatusMenuAction::toggleIsland, "");
    EXPECT_FALSE(h.monitor->island);
    EXPECT_EQ(h.island->visibility, (std::vector<bool>{true, false}));

    h.item->onAction(StatusMenuAction::newTask, "");
    EXPECT_TRUE(h.panel->visible);
    // The menu shows the panel, the panel reports its visibility, and the shell passes that on to
    // the island together with one immediate sync.
    EXPECT_EQ(h.island->newTaskVisible, true);
    EXPECT_EQ(h.island->syncs, 1);

    h.item->onAction(StatusMenuAction::showHistory, "");
    EXPECT_EQ(shell->pane(), MainPane::history);
    h.item->onAction(StatusMenuAction::showSettings, "");
    EXPECT_EQ(shell->pane(), MainPane::apps);
    h.item->onAction(StatusMenuAction::toggleMenuBarIcons, "");
    EXPECT_EQ(h.pocket->toggles, 1);
    h.item->onAction(StatusMenuAction::showHome, "");
    // One showing comes from the first run at launch and one from this action.
    EXPECT_EQ(h.home->shows.size(), 2u);
    h.item->onAction(StatusMenuAction::quit, "");
    // Quitting goes through the main queue, so the termination is counted after a drain.
    h.queue->drain();
    EXPECT_EQ(h.terminations, 1);
}

// Every request that waits has its row in the menu, listed session or not, and choosing one
// opens its card in the island (its terminal where the island shows no card for it).
TEST(AppShell, WaitingRequestsHaveMenuRowsThatOpenTheirCards) {
    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    CodingSession listed = session(CodingProvider::claude, "s1");
    listed.cwd = "/work";
    listed.title = "s1";
    h.monitor->all = {listed};
    h.monitor->waiting = h.monitor->all;
    // This request has no session in all, so its row must be built from the request's own names.
    h.monitor->unlisted = {{.rowID = "claude:tmp", .projectName = "Claude", .title = "运行命令", .openLabel = "Claude"}};
    h.item->onMenuWillOpen();
    std::vector<std::string> rows;
    for (const StatusMenuEntry& entry : h.item->menus.back())
        if (entry.action == StatusMenuAction::openSession) rows.push_back(entry.representedObject + " " + entry.title);
    EXPECT_EQ(rows, (std::vector<std::string>{"claude:s1 /work · s1", "claude:tmp Claude · 运行命令"}));
    h.item->onMenuDidClose();

    // A card is promoted when the panel is visible and the row has an identity. Both are set here,
    // and then the identity is taken away to reach the other path.
    h.island->panelVisible = true;
    h.island->identities = {{"claude:tmp", "request-1"}, {"claude:s1", "request-2"}};
    h.item->onAction(StatusMenuAction::openSession, "claude:tmp");
    h.item->onAction(StatusMenuAction::openSession, "claude:s1");
    EXPECT_EQ(h.island->promoted, (std::vector<std::string>{"claude:tmp", "claude:s1"}));
    EXPECT_TRUE(h.monitor->opened.empty());
    // Its card gone: the session's terminal, as before.
    h.island->identities.clear();
    h.item->onAction(StatusMenuAction::openSession, "claude:s1");
    EXPECT_EQ(h.monitor->opened, std::vector<std::string>{"claude:s1"});
}

TEST(AppShell, NoticesWaitForTheMonitorsCallAndCopyOnTheFirstButton) {
    // The first button names what gets copied: the connect command for a Claude session with a job
    // ID, the resume command for one without, and the session ID for Gemini. With no session there
    // is nothing to copy and a single button remains.
    EXPECT_EQ(AppShell::noticeAlert("t", std::nullopt).buttons, std::vector<std::string>{"好"});
    EXPECT_EQ(AppShell::noticeAlert("t", session(CodingProvider::claude, "a", "job")).buttons,
              (std::vector<std::string>{"复制连接命令", "取消"}));
    EXPECT_EQ(AppShell::noticeAlert("t", session(CodingProvider::claude, "a")).buttons,
              (std::vector<std::string>{"复制恢复命令", "取消"}));
    EXPECT_EQ(AppShell::noticeAlert("t", session(CodingProvider::gemini, "a")).buttons,
              (std::vector<std::string>{"复制会话 ID", "取消"}));
    EXPECT_EQ(AppShell::noticeAlert("t", std::nullopt).message, "无法直接回到这个任务");

    Harness h;
    auto shell = h.make();
    shell->didFinishLaunching();
    h.monitor->callbacks.onNotice("找不到终端", session(CodingProvider::codex, "c1"));
    // The notice must not run its alert inside the monitor's call; it waits in the queue until
    // that call has returned.
    EXPECT_TRUE(h.alerts.empty());
    h.queue->drain();
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].informative, "找不到终端");
    EXPECT_EQ(h.monitor->copied, std::vector<std::string>{"c1"});
    // Index 1 is the cancel button, so the second notice is shown but copies nothing and the count
    // stays at one.
    h.alertAnswer = 1;
    h.monitor->callbacks.onNotice("x", session(CodingProvider::codex, "c2"));
    h.queue->drain();
    EXPECT_EQ(h.monitor->copied.size(), 1u);
}

TEST(AppShell, HotKeysRegisterRouteAndDispatch) {
    Harness h;
    const HotKey next{45, HotKey::command | HotKey::option};
    const HotKey newTask{17, HotKey::command | HotKey::option};
    const HotKey launch{8, HotKey::control | HotKey::option};
    const HotKey profileKey{0, HotKey::control | HotKey::option};
    h.monitor->chords.nextTask = next;
    h.monitor->chords.newTask = newTask;
    h.monitor->chords.launch["newTaskCommand.codexITerm.fullAccess"] = launch;
    h.monitor->chords.launch["newTaskCommand.claudeITerm"] = HotKey{9, HotKey::control | HotKey::option};
    // Marks the chord as taken before the shell starts, so registering the claudeITerm command
    // fails while the other chords succeed.
    h.hotKeys->occupy(9, HotKey::control | HotKey::option);
    h.launcher->config.profiles = {AppProfile{.id = "p1", .name = "Browser", .hotKey = profileKey},
                                   AppProfile{.id = "p2", .name = "Bare"}};
    h.launcher->launchAnswer = LaunchRecord{};
    // The launcher answers with a record, but a failed one, to show that the state is looked at
    // and not just whether a record came back.
    h.launcher->launchAnswer->state = LaunchState::failed;
    auto shell = h.make();
    shell->didFinishLaunching();

    // The clash lands under the command key, never under the "launch." form; profiles without one have no error.
    EXPECT_EQ(h.monitor->errors.launch.size(), 1u);
    EXPECT_TRUE(h.monitor->errors.launch.count("newTaskCommand.claudeITerm"));
    EXPECT_TRUE(h.launcher->errors.empty());
    EXPECT_TRUE(h.hotKeys->isRegistered(next.keyCode, next.modifiers));

    // Does a full press and release, as a key left down would carry over into the next step, and
    // then drains so that work posted by the handler has run before the checks.
    auto press = [&](HotKey k) {
        h.hotKeys->press(k.keyCode, k.modifiers);
        h.hotKeys->release(k.keyCode, k.modifiers);
        h.queue->drain();
    };
    // Next task with nothing waiting and the island hidden: a beep; with the island shown it expands.
    h.island->panelVisible = false;
    press(next);
    EXPECT_EQ(h.beeps, 1);
    h.island->panelVisible = true;
    press(next);
    EXPECT_EQ(h.island->expansions, 1);
    // A waiting session: promoted in the visible island by its app-server row, else opened.
    h.monitor->next = session(CodingProvider::codex, "th1");
    h.monitor->appServerRow = "server:r1";
    h.island->identities["server:r1"] = "id1";
    press(next);
    EXPECT_EQ(h.island->promoted, std::vector<std::string>{"server:r1"});
    h.island->identities.clear();
    press(next);
    EXPECT_EQ(h.island->opened, std::vector<std::string>{"th1"});
    h.island->panelVisible = false;
    press(next);
    EXPECT_EQ(h.monitor->opened, std::vector<std::string>{"th1"});

    // New task twice: shown, then hidden.
    press(newTask);
    EXPECT_TRUE(h.panel->visible);
    press(newTask);
    EXPECT_FALSE(h.panel->visible);

    press(launch);
    // Both values come from the command key: codexITerm gives the target, and the fullAccess
    // ending gives true.
    EXPECT_EQ(h.monitor->launched, (std::vector<std::pair<TaskTarget, bool>>{{TaskTarget::codexITerm, true}}));

    // A profile that fails to launch opens the apps pane.
    press(profileKey);
    EXPECT_EQ(h.launcher->launches, std::vector<std::string>{"p1"});
    EXPECT_EQ(shell->pane(), MainPane::apps);

    // While a shortcut is recorded nothing fires; afterwards everything is back.
    h.home->recording(true);
    EXPECT_FALSE(h.hotKeys->isRegistered(newTask.keyCode, newTask.modifiers));
    press(newTask);
    EXPECT_FALSE(h.panel->visible);
    h.home->recording(false);
    press(newTask);
    EXPECT_TRUE(h.panel->visible);
    // The keys were registered anew after the recording, and the occupied chord is again the
    // single error: it is neither lost nor added a second time.
    EXPECT_EQ(h.monitor->errors.launch.size(), 1u);

    // A changed chord re-registers through the launcher.
    h.monitor->chords.nextTask = HotKey{46, HotKey::command | HotKey::option};
    // The monitor's chords are already changed when this is called, as the shell reads them again
    // during the registration it starts. The old chord must go as well, or it would still trigger
    // the next task.
    h.monitor->callbacks.onTaskHotKeysChanged();
    EXPECT_TRUE(h.hotKeys->isRegistered(46, HotKey::command | HotKey::option));
    EXPECT_FALSE(h.hotKeys->isRegistered(next.keyCode, next.modifiers));

    shell->willTerminate();
    EXPECT_EQ(h.hotKeys->registeredCount(), 0u);
}

TEST(AppShell, SwitcherKeyGoesToTheIslandOnlyWithAChord) {
    Harness h;
    const HotKey switcher{49, HotKey::control};
    h.monitor->chords.switcher = switcher;
    auto shell = h.make();
    shell->didFinishLaunching();
    // Calls the handler directly and not through the simulated keys, so the same ID can be sent
    // again below when no chord stands behind it.
    shell->hotKeyPressed("veviva.switcher");
    EXPECT_EQ(h.island->switcher, std::vector<HotKey>{switcher});
    // Removed without telling the shell, so the second press shows that the chord is read from the
    // monitor at the time of the press and not kept from the start.
    h.monitor->chords.switcher.reset();
    shell->hotKeyPressed("veviva.switcher");  // treated as a profile id: matches nothing
    EXPECT_EQ(h.island->switcher.size(), 1u);
    EXPECT_TRUE(h.launcher->launches.empty());
}
