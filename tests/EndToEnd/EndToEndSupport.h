#pragma once
// The running program on a private desktop, with the real agents around it: a private X
// server (Xvfb + openbox) with trayer as its tray, private homes for the program and every
// agent, the `Zadadizu` executable started with them (its interface probe on, see
// ZizediZezi/Kit/UiProbe.h), Claude Code in a private tmux server, screenshots kept under the
// build folder. Every wait polls a condition with a generous bound; nothing races a sleep.
#include "VevivaCore/Support/Json.h"
#include "tests/Peers/ModelEndpoints/RequestLog.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/ProjectFolder.h"
#include "tests/Support/RelayProcess.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/XServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using testsupport::toolResults;

namespace fs = std::filesystem;
using veviva::Json;

// Bounds for things that happen when all is well; reached only when something is wrong, and
// generous because a loaded CI machine runs sanitized programs slowly.
inline constexpr double startLimit = 120;
inline constexpr double stepLimit = 60;

// What the sanitizers do in the program: an abort (an uncaught exception) prints where it
// happened into its log, and leaks are reported at its end.
inline constexpr const char* programSanitizerOptions = "detect_leaks=1:abort_on_error=0:handle_abort=1";

// Checks `done` every 50 ms until it holds or `seconds` passed; whether it held.
bool waitFor(const std::function<bool()>& done, double seconds = stepLimit);

// The file's text; empty while it does not exist.
std::string fileText(const fs::path& file);

// Xvfb + openbox (or no window manager) + trayer (the XEmbed tray the program's icon sits in).
class Desktop {
public:
    struct Options {
        bool windowManager = true;
        int width = 1280;
        int height = 800;
        // More arguments for trayer (its panel's colour: "--tint", "0x1e1e1e", "--transparent", "true").
        std::vector<std::string> trayArguments;
    };
    Desktop() : Desktop(Options{}) {}
    explicit Desktop(const Options& options);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Empty when the desktop is up.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return server_->display(); }
    // Runs an X tool on this desktop (looked up in /usr/bin); what it printed.
    testsupport::ProcessResult run(std::vector<std::string> arguments);
    // Whether one of the process's windows is embedded in the tray.
    bool trayHolds(int pid);
    // The middle of the process's tray icon on the screen; nothing while the tray holds none.
    std::optional<std::pair<int, int>> trayIconCentre(int pid);
    // The middles of all the process's tray icons, in the tray's order of windows.
    std::vector<std::pair<int, int>> trayIconCentres(int pid);
    void moveTo(int x, int y);
    void click(int x, int y);
    void key(const std::string& chord);
    // The whole screen as a PNG under the build folder's end-to-end artifacts, named after
    // the running test and `name`; the path, or nothing when it could not be taken.
    std::optional<fs::path> screenshot(const std::string& name);
    // The screen's pixel at a point (0xRRGGBB).
    std::uint32_t pixel(int x, int y);
    // The window that has the keyboard (_NET_ACTIVE_WINDOW).
    std::uint32_t activeWindow();

    static bool toolsInstalled();

private:
    std::string panelWindow();
    std::unique_ptr<testsupport::XServer> server_;
    int trayer_ = -1;
    std::string failure_;
};

// A session bus of the test's own that starts no service by itself: only the peers the test
// runs answer on it. `address` is what DBUS_SESSION_BUS_ADDRESS names.
class SessionBus {
public:
    explicit SessionBus(const fs::path& folder);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    std::string address;

private:
    int pid_ = -1;
};

// A plain white window of the test's own on the desktop (standing for a terminal or the
// desktop behind the island): it counts the clicks and keys it receives.
class TestWindow {
public:
    TestWindow(Desktop& desktop, int x, int y, int width, int height, const std::string& title);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return window_; }
    bool shown() const { return shown_; }
    int buttonPresses();
    int keyPresses();
    // Gives it the keyboard through the window manager and waits until it has it.
    bool activate();
    // Gives it the keyboard straight from the X server, with or without a window manager, and
    // waits until it has it.
    bool focus();

private:
    void read();
    Desktop& desktop_;
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::uint32_t window_ = 0;
    bool shown_ = false;
    int buttons_ = 0;
    int keys_ = 0;
};

// Private homes: the program's configuration folder and every agent's data folder below one
// temporary folder, plus a project folder the agents work in.
struct Homes {
    explicit Homes(const fs::path& root);

    fs::path root, home, veviva, claude, codex, gemini, project, run;
    // HOME, the agents' home variables and the offline proxies.
    std::map<std::string, std::string> environment() const;
    // The hook command the program installs for `provider` ("claude", "codex", "gemini").
    std::string hookCommand(const std::string& provider) const;
    // Whether the agent's own settings file (Claude's and Gemini's settings.json, Codex's
    // hooks.json) names the program's hook command for it.
    bool holdsHooks(const std::string& provider) const;
};

// Real host names the program reaches at fakes on this machine, each with the fake's port:
// they resolve to 127.0.0.1 (ZADADIZU_RESOLVE) and go there directly, past the offline
// proxies (NO_PROXY). Adds to whatever `environment` routes already.
void routeToFakes(std::map<std::string, std::string>& environment,
                  const std::vector<std::pair<std::string, std::string>>& hostsAndPorts);

// The real `Zadadizu` on the desktop with the homes; SIGTERM and a wait at the end.
class Program {
public:
    // How it is started: `seeded` (the default) as a known installation starts at login, with
    // a configuration from an earlier run, so no onboarding window opens; `first` as the user
    // starts it the first time, with no configuration at all (the onboarding window opens);
    // `again` as the user opening the program a second time (its own probe file, so the
    // running one's is kept). Only the login start has "--background".
    enum class Start { seeded, first, again };
    // `unset`: variables the program starts without (VEVIVA_HOME, XDG_CONFIG_HOME, …).
    Program(Desktop& desktop, const Homes& homes, std::map<std::string, std::string> extra = {},
            std::vector<std::string> unset = {}, Start start = Start::seeded);
    // In another session (a Wayland desktop): `session` holds its display variables
    // (WAYLAND_DISPLAY, DISPLAY, …), and no platform is chosen for Qt. The methods that act on
    // the private X desktop are not for this one.
    Program(const std::map<std::string, std::string>& session, const Homes& homes,
            std::map<std::string, std::string> extra = {}, Start start = Start::seeded);
    // Whether it has ended, with its exit status.
    std::optional<int> exitStatus();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int pid() const { return pid_; }
    // Asks it to quit (SIGTERM) and waits; whether it ended with status 0.
    bool quit();
    bool running();
    std::string log() const;
    // The log and the probe's snapshot, for a failure's message.
    std::string describe() const;
    // The probe's latest snapshot; nothing before the first.
    std::optional<Json> probe() const;
    // A widget of the snapshot by name, once it shows (waits up to `seconds`).
    std::optional<Json> waitForWidget(const std::string& name, double seconds = stepLimit);
    // Clicks the middle of a widget the probe lists, once the probe has been quiet for a moment;
    // false when it is not on screen.
    bool clickWidget(const std::string& name);
    // Clicks the widget, once it shows, until `done` holds (a click may come before the panel
    // takes input where it shows); whether it did.
    bool clickUntil(const std::string& name, const std::function<bool()>& done);
    // Points at the tray icon until its tooltip shows `wanted` (each look points anew, since a
    // shown tooltip keeps its text); whether it did within `seconds`. `seen` gets the last text.
    bool trayToolTipShows(const std::string& wanted, std::string& seen, double seconds = stepLimit);

private:
    void start(const Homes& homes, std::map<std::string, std::string> environment, const std::vector<std::string>& unset,
               Start start);
    Desktop* desktop_ = nullptr;
    fs::path log_, probe_;
    int pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The text the probe lists for a widget on screen now; empty when it is not.
std::string textOf(Program& program, const std::string& name);
// Where a widget of the probe's snapshot lies on the screen.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
    int bottom() const { return y + h; }
};
// The widget's box once it shows (waits up to `seconds`).
std::optional<Box> box(Program& program, const std::string& name, double seconds = stepLimit);

// Opens the tray menu and chooses `item` ("statusMenu.设置…") in it; whether the item showed.
bool chooseFromTrayMenu(Desktop& desktop, Program& program, const std::string& item);

// Presses the pocket's icon at `icon` until its bar shows; whether it did. The press toggles the
// bar, so it is repeated only after a long wait has shown the one before was lost.
bool openPocketBar(Desktop& desktop, Program& program, std::pair<int, int> icon);

// The program's second tray icon, the pocket's, once it shows beside `statusIcon`.
std::optional<std::pair<int, int>> pocketIconBeside(Desktop& desktop, Program& program, std::pair<int, int> statusIcon);

// The pocket bar's shown cell whose accessible name is `name`, from the probe's latest snapshot.
std::optional<Json> pocketCellNamed(Program& program, const std::string& name);

// Whether the island shows a permission card whose command holds `needle`, with its allow button.
bool cardFor(Program& program, const std::string& needle, double seconds = stepLimit);

// Whether the card's allow chord is live: the program's last word on its card chords (in its
// log) names it.
bool allowChordHeld(const std::string& log);

// Points at the compact island, which expands under the pointer, until the expanded island's
// snapshot satisfies `holds`; whether it did within `seconds`.
bool expandedIslandShows(Program& program, Desktop& desktop, const std::function<bool(const Json&)>& holds,
                         double seconds = stepLimit);

// A fake model endpoint (tests/Peers/ModelEndpoints/<script>) on a free loopback port.
using FakeEndpoint = testsupport::FakeModelEndpoint;

// Codex's own settings in `codexHome`: the fake OpenAI endpoint on `port`, asking before anything
// leaves the read-only sandbox.
void writeOfflineCodexConfig(const fs::path& codexHome, int port);

// What Claude Code runs with to talk to the fake Anthropic endpoint on `port`, in `homes`:
// their variables and the endpoint's, nothing of the test's own environment.
std::map<std::string, std::string> claudeEnvironment(const Homes& homes, int port);

// Claude Code, interactive, in a tmux server of its own, talking to the fake Anthropic
// endpoint with one scenario. Its settings ask for permission on every tool (written before
// the program adds its hooks to them).
class ClaudeInTmux {
public:
    // Seeds the settings and the state file (into what they hold already); call before the
    // program starts, or once Claude Code made its folder itself.
    static void prepare(const Homes& homes);

    // `endpointArguments` go to the fake endpoint (e.g. "--target-name" and the file the
    // scenario writes). `held`: the pane waits for release() before Claude Code starts.
    ClaudeInTmux(const fs::path& claude, const Homes& homes, const std::string& scenario, const std::string& prompt,
                 const std::vector<std::string>& extraArguments = {}, const std::vector<std::string>& endpointArguments = {},
                 bool held = false);
    ~ClaudeInTmux();
    ClaudeInTmux(const ClaudeInTmux&) = delete;
    ClaudeInTmux& operator=(const ClaudeInTmux&) = delete;

    // Lets a held pane start Claude Code; whether it did within the step limit.
    bool release();
    testsupport::ProcessResult tmux(std::vector<std::string> arguments);
    std::string screen();
    void sendKeys(const std::vector<std::string>& keys);
    // The fake endpoint's log of requests.
    fs::path requestLog() const { return logs_ / "requests.jsonl"; }
    // The private tmux server's socket, for a terminal that attaches to the agent's session.
    const std::string& socket() const { return socket_; }
    // Whether a tool result sent to the model held `needle`.
    bool modelWasTold(const std::string& needle) const;

    std::string startError;

private:
    fs::path folder_, logs_;
    std::string socket_;
    std::unique_ptr<FakeEndpoint> endpoint_;
};

// A Claude Code permission request through the program's own hook command, as the agent runs
// it; done once the relay has the user's answer. Stopped if it still waits when it goes.
class HookPermissionRequest {
public:
    // How the request is sent: `command` (empty: the hook command the program installed for
    // Claude Code, through the shell) with `environment`'s changes to the test's own.
    struct Relay {
        std::vector<std::string> command;
        std::map<std::string, std::optional<std::string>> environment;
    };
    // Claude Code asking to run `command` in Bash; `name` names its transcript.
    HookPermissionRequest(const Homes& homes, const std::string& command, const std::string& name);
    // The agent's whole hook input, as it is.
    HookPermissionRequest(const Homes& homes, std::string input, Relay relay);
    // The hook input of a Bash request for `command` in the homes' project.
    static std::string bashInput(const Homes& homes, const std::string& command, const std::string& name);

    bool done() { return !relay_->running(); }
    // What the relay printed and its exit code, once it ended (it waits up to three steps).
    const testsupport::ProcessResult& answer();

private:
    std::unique_ptr<testsupport::RelayProcess> relay_;
    std::optional<testsupport::ProcessResult> result_;
};

// The opening every case shares: a private desktop and private homes below one temporary
// folder, with room for the program the case starts on them. A case changes the homes (a
// listed project, settings files) before it starts the program. Each step gives what went
// wrong, empty when all went well.
class PrivateDesktop {
public:
    PrivateDesktop() : PrivateDesktop(Desktop::Options{}) {}
    explicit PrivateDesktop(const Desktop::Options& options);

    // Moves the project out of the temporary folder, to one whose sessions the monitor lists.
    std::string listProject();
    // Starts the program (as Program's constructor, in `program`); the case waits for what it needs.
    Program& start(std::map<std::string, std::string> extra = {}, Program::Start start = Program::Start::seeded);
    // Starts it and waits until the tray holds its icon.
    std::string startInTray(std::map<std::string, std::string> extra = {}, Program::Start start = Program::Start::seeded);

    Desktop desktop;
    testsupport::TempDir dir;
    Homes homes{dir.path()};
    std::optional<testsupport::ProjectFolder> listed;
    std::optional<Program> program;
};

// The opening the Claude Code cases share: the private desktop with Claude Code's settings
// seeded in the homes, the program on them, and Claude Code in tmux once the program's hooks
// are in its settings.
class ClaudeDesktop : public PrivateDesktop {
public:
    using PrivateDesktop::PrivateDesktop;

    // Starts the program with `extra` in its environment and waits until Claude Code's
    // settings hold its hooks.
    std::string startProgram(std::map<std::string, std::string> extra = {});
    // Starts Claude Code on `scenario` with `prompt` (the other arguments as ClaudeInTmux's).
    std::string startClaude(const fs::path& claude, const std::string& scenario, const std::string& prompt,
                            const std::vector<std::string>& extraArguments = {},
                            const std::vector<std::string>& endpointArguments = {}, bool held = false);

    std::optional<ClaudeInTmux> agent;
};

// The opening the cases on another session share (a Wayland desktop, KDE's): the homes in a
// folder of the case's own, and the program started with the session's variables. Each step
// gives what went wrong, empty when all went well.
class ProgramInSession {
public:
    // Moves the project out of the temporary folder, to one whose sessions the monitor lists.
    std::string listProject();
    // Starts the program (seeded, in `program`) and waits until Claude Code's settings hold its hooks.
    std::string start(const std::map<std::string, std::string>& session);

    testsupport::TempDir dir;
    Homes homes{dir.path()};
    std::optional<testsupport::ProjectFolder> listed;
    std::optional<Program> program;
};

// A private session bus (dbus-daemon on a socket in `folder`) with the desktop's own
// StatusNotifierWatcher on it, for the program and the status peers of one test; both stop
// with it.
class StatusBus {
public:
    // `watcher` false: the bus alone, until startWatcher().
    StatusBus(const fs::path& folder, const Homes& homes, Desktop& desktop, bool watcher = true);
    // Starts the desktop's watcher and waits until it holds its name; empty when it does.
    // `command`: another watcher than the desktop's (its program and arguments).
    std::string startWatcher(const std::vector<std::string>& command = {});
    ~StatusBus();
    StatusBus(const StatusBus&) = delete;
    StatusBus& operator=(const StatusBus&) = delete;

    // Empty when the bus and its watcher run.
    const std::string& failure() const { return failure_; }
    // For the program: the bus.
    std::map<std::string, std::string> programEnvironment() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }
    // For a peer: the bus, PATH, LANG, HOME and DISPLAY.
    const std::map<std::string, std::string>& environment() const { return environment_; }
    // dbus-daemon, status-notifier-watcher and python3-dbus.
    static bool toolsInstalled();

private:
    std::string address_, failure_;
    std::map<std::string, std::string> environment_;
    int bus_ = -1;
    std::unique_ptr<testsupport::PeerProcess> watcher_;
};

// Whether a hook relay (`Zadadizu --hook …`) of this build still runs for the homes' program.
bool relayRunning(const Homes& homes);

}  // namespace e2e

// Ends the test unless the private desktop runs: skipped on a machine without its tools,
// failed in CI.
#define E2E_REQUIRE_DESKTOP(desktop)                                                            \
    do {                                                                                        \
        if (!::e2e::Desktop::toolsInstalled()) {                                                \
            if (::testsupport::inCI()) FAIL() << "Xvfb, openbox, xdotool or trayer is missing"; \
            GTEST_SKIP() << "Xvfb, openbox, xdotool or trayer is not installed";                \
        }                                                                                       \
        ASSERT_TRUE((desktop).failure().empty()) << (desktop).failure();                        \
    } while (false)

// Ends the test unless the status bus runs: skipped without its tools, failed in CI.
#define E2E_REQUIRE_STATUS_BUS(bus)                                                                                 \
    do {                                                                                                            \
        if (!::e2e::StatusBus::toolsInstalled()) {                                                                  \
            if (::testsupport::inCI()) FAIL() << "dbus-daemon, status-notifier-watcher or python3-dbus is missing"; \
            GTEST_SKIP() << "dbus-daemon, status-notifier-watcher or python3-dbus is not installed";                \
        }                                                                                                           \
        ASSERT_TRUE((bus).failure().empty()) << (bus).failure();                                                    \
    } while (false)
