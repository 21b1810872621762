/*
 * Runs the real program, and the agents it serves, on a private X desktop with home folders of
 * their own, and lets tests see and operate it from outside. Homes come first, then the desktop,
 * then a program or agent whose environment points into both. The program reports its widgets in a
 * JSON probe file; tests look up a widget's place there and send real pointer and key events to it
 * through xdotool. Progress is asynchronous, so the steps poll with waitFor instead of assuming
 * that an action has taken effect. Start helpers that return a string give an empty one on success
 * and a reason otherwise.
 */
#include "tests/EndToEnd/EndToEndSupport.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Text.h"
#include "tests/Peers/ModelEndpoints/RequestLog.h"

#include <QImage>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

using namespace veviva;

// Polls `done` about every 50 ms until it holds or the time is up. The predicate runs many times
// and may itself act (click, move the pointer), so it has to bear repetition; one that blocks can
// carry the wait past `seconds`.
bool waitFor(const std::function<bool()>& done, double seconds) {
    // The steady clock keeps the limit right when the machine's wall clock is set during a run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, for a condition that came true during the final sleep. With `seconds` at 0
    // this is normally the only look, which is how waitForWidget(name, 0) asks about the present
    // moment.
    return done();
}

// A missing file reads as empty text, so a test can compare against "" before the file exists; the
// two cases cannot be told apart here.
std::string fileText(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? testsupport::readText(file) : std::string();
}

PrivateDesktop::PrivateDesktop(const Desktop::Options& options) : desktop(options) {}

namespace {

// Puts a fresh project folder in `listed`, which owns it, and points homes.project at it. Call it
// before anything that copies homes.project, such as a fake endpoint's --cwd argument or the trust
// entry in Claude Code's state, or those will name the old folder.
std::string listProjectIn(Homes& homes, std::optional<testsupport::ProjectFolder>& listed) {
    listed.emplace();
    if (listed->path().empty()) return "no project folder: " + listed->failure();
    homes.project = listed->path();
    return {};
}

}  // namespace

std::string PrivateDesktop::listProject() { return listProjectIn(homes, listed); }

// emplace destroys a program already held here before it starts the new one, and that destructor
// kills with SIGKILL. The returned reference goes stale with the next start or reset.
Program& PrivateDesktop::start(std::map<std::string, std::string> extra, Program::Start start) {
    return program.emplace(desktop, homes, std::move(extra), std::vector<std::string>{}, start);
}

std::string PrivateDesktop::startInTray(std::map<std::string, std::string> extra, Program::Start start) {
    this->start(std::move(extra), start);
    // A program that runs but has not docked its icon is not ready for tests that click in the
    // tray, so the wait is for the icon and not just for the process.
    if (!waitFor([&] { return desktop.trayHolds(program->pid()); }, startLimit))
        return "the tray never held the program's icon\n" + program->describe();
    return {};
}

std::string ClaudeDesktop::startProgram(std::map<std::string, std::string> extra) {
    // Before the program starts: both write to Claude Code's settings.json, and the merge done
    // here must not cross the program's own writing of its hooks.
    ClaudeInTmux::prepare(homes);
    program.emplace(desktop, homes, std::move(extra));
    // Claude Code should be started only after this returns an empty string, so that the hooks are
    // in its settings when it reads them.
    if (!waitFor([&] { return homes.holdsHooks("claude"); }, startLimit))
        return "Claude Code's settings never held the program's hooks\n" + program->describe();
    return {};
}

std::string ProgramInSession::listProject() { return listProjectIn(homes, listed); }

// Uses a session described by its environment variables instead of a Desktop. Such a program has
// no Desktop to send input through, so clickWidget and trayToolTipShows return false for it.
std::string ProgramInSession::start(const std::map<std::string, std::string>& session) {
    program.emplace(session, homes);
    if (!waitFor([&] { return homes.holdsHooks("claude"); }, startLimit))
        return "Claude Code's settings never held the program's hooks\n" + program->describe();
    return {};
}

std::string ClaudeDesktop::startClaude(const fs::path& claude, const std::string& scenario, const std::string& prompt,
                                       const std::vector<std::string>& extraArguments,
                                       const std::vector<std::string>& endpointArguments, bool held) {
    // The agent object is kept even when its start failed, so the reason can still be read from
    // startError.
    agent.emplace(claude, homes, scenario, prompt, extraArguments, endpointArguments, held);
    return agent->startError;
}

// Looks through the process table for a hook relay of these homes. Three things must agree: the
// executable, the `--hook` argument and the VEVIVA_HOME it was given.
bool relayRunning(const Homes& homes) {
    std::error_code error;
    const fs::path program = fs::canonical(ZADADIZU_EXECUTABLE, error);
    const LinuxProcessTable table;
    for (const int pid : table.pids()) {
        std::error_code gone;
        // Compares the resolved /proc link and not a process name. A process that ended during the
        // scan yields an empty path and is passed over.
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) != program) continue;
        const auto arguments = table.arguments(pid);
        if (std::find(arguments.begin(), arguments.end(), "--hook") == arguments.end()) continue;
        // Other tests' relays may run beside this one's: theirs carry another configuration folder.
        const auto environment = table.environment(pid);
        const auto home = environment.find("VEVIVA_HOME");
        if (home != environment.end() && home->second == homes.veviva.string()) return true;
    }
    return false;
}

// MARK: - Desktop

bool Desktop::toolsInstalled() {
    return testsupport::XServer::toolsInstalled() && searchpath::isExecutableFile("/usr/bin/trayer") &&
           searchpath::isExecutableFile("/usr/bin/xwininfo");
}

// Failures are recorded in failure_ and not thrown. When the server did not start, server_ stays
// empty and run() would go through it, so a caller has to look at the failure before using the
// desktop.
Desktop::Desktop(const Options& options) {
    if (!toolsInstalled()) {
        failure_ = "the desktop's tools are not installed";
        return;
    }
    testsupport::XServer::Options server;
    server.windowManager = options.windowManager;
    server.width = options.width;
    server.height = options.height;
    server_ = testsupport::XServer::start(server);
    if (!server_) {
        failure_ = testsupport::XServer::lastError();
        return;
    }
    auto environment = ChildProcess::currentEnvironment();
    environment["DISPLAY"] = server_->display();
    std::vector<std::string> tray = {"trayer",      "--edge",  "top",      "--align", "right",
                                     "--widthtype", "request", "--height", "24"};
    tray.insert(tray.end(), options.trayArguments.begin(), options.trayArguments.end());
    // A process group of its own lets the destructor stop trayer together with whatever it
    // started.
    trayer_ = ChildProcess::spawn({.executable = "/usr/bin/trayer",
                                   .arguments = tray,
                                   .environment = environment,
                                   .nullInput = true,
                                   .newProcessGroup = true});
    // The panel's window is the sign that trayer is up; a program that docks its icon earlier
    // would find no tray.
    if (!waitFor([&] { return !panelWindow().empty(); }, 60)) failure_ = "trayer never showed its panel";
}

Desktop::~Desktop() {
    // Runs before the members are destroyed, so trayer ends while its X server still lives.
    // trayer_ is not positive when the constructor returned early or the spawn failed.
    if (trayer_ > 0) ChildProcess::stopGroup(trayer_, 2.0);
}

testsupport::ProcessResult Desktop::run(std::vector<std::string> arguments) {
    testsupport::ProcessOptions options;
    options.environment["DISPLAY"] = server_->display();
    // A bare name is taken from /usr/bin, so "xdotool" becomes "/usr/bin/xdotool" whatever PATH
    // says; a name with a slash is used as given. The list must not be empty.
    if (arguments[0].find('/') == std::string::npos) arguments[0] = "/usr/bin/" + arguments[0];
    return testsupport::runProcess(arguments, options);
}

// Finds trayer's panel by its window class. In a tree line such as `0x1400003 "panel": ("panel"
// "trayer")` the class is found first, then the nearest "0x" before it, and the id runs up to the
// next space: "0x1400003". Empty when there is no panel.
std::string Desktop::panelWindow() {
    std::string tree = run({"xwininfo", "-root", "-tree"}).out;
    auto at = tree.find("(\"panel\" \"trayer\")");
    if (at == std::string::npos) return {};
    auto start = tree.rfind("0x", at);
    return tree.substr(start, tree.find(' ', start) - start);
}

// A program may own several windows, the island among them, so having a window is not enough: one
// of them must stand in the tree below the tray's panel.
bool Desktop::trayHolds(int pid) {
    std::string panel = panelWindow();
    if (panel.empty()) return false;
    std::string tree = run({"xwininfo", "-tree", "-id", panel}).out;
    std::istringstream in(run({"xdotool", "search", "--pid", std::to_string(pid)}).out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        char id[32];
        // xdotool prints ids in decimal and xwininfo in hexadecimal, so 20971523 is looked up as
        // "0x1400003 ". The trailing space keeps a shorter id from matching the start of a longer
        // one.
        std::snprintf(id, sizeof id, "0x%lx ", std::stoul(line));
        if (tree.find(id) != std::string::npos) return true;
    }
    return false;
}

// Takes the first icon found. For a program with two icons, use trayIconCentres and tell them
// apart by place.
std::optional<std::pair<int, int>> Desktop::trayIconCentre(int pid) {
    auto centres = trayIconCentres(pid);
    if (centres.empty()) return std::nullopt;
    return centres.front();
}

// The screen centres of the program's windows inside the tray panel, in the order xdotool lists
// them. Empty when there is no panel yet or nothing is docked, so callers poll it.
std::vector<std::pair<int, int>> Desktop::trayIconCentres(int pid) {
    std::vector<std::pair<int, int>> centres;
    std::string panel = panelWindow();
    if (panel.empty()) return centres;
    std::string tree = run({"xwininfo", "-tree", "-id", panel}).out;
    std::istringstream in(run({"xdotool", "search", "--pid", std::to_string(pid)}).out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", std::stoul(line));
        if (tree.find(std::string(id) + " ") == std::string::npos) continue;
        std::string info = run({"xwininfo", "-id", id}).out;
        // Reads the number after a label in xwininfo's output. atoi skips the blanks between them,
        // and the search minds case, so "Width:" does not stop at the "Border width:" line.
        auto field = [&](const std::string& name) -> std::optional<int> {
            auto at = info.find(name);
            if (at == std::string::npos) return std::nullopt;
            return std::atoi(info.c_str() + at + name.size());
        };
        auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
        auto w = field("Width:"), h = field("Height:");
        // Windows of a single pixel are placeholders for this purpose and are left out. An icon at
        // 1890,0 of 24 by 24 gives 1890 + 12 and 0 + 12, so the centre is 1902,12.
        if (x && y && w && h && *w > 1 && *h > 1) centres.emplace_back(*x + *w / 2, *y + *h / 2);
    }
    return centres;
}

// xdotool's "--sync" waits for a motion, and a move to where the pointer already is over a
// window makes none: it would stall for some 15 s. The pointer is moved only when elsewhere.
void Desktop::moveTo(int x, int y) {
    const std::string at = run({"xdotool", "getmouselocation"}).out;
    // xdotool answers in the form "x:10 y:20 screen:0 ...". The space after the second number
    // matters: without it a pointer at y 200 would pass for one at y 20.
    if (at.starts_with("x:" + std::to_string(x) + " y:" + std::to_string(y) + " ")) return;
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

void Desktop::click(int x, int y) {
    // The click lands wherever the pointer is, so the move has to be finished first.
    moveTo(x, y);
    run({"xdotool", "click", "1"});
}

void Desktop::key(const std::string& chord) { run({"xdotool", "key", chord}); }

// Saves the whole root window as a PNG in a folder named after the running test, and returns its
// path only if the file was written. The same name used twice in one test replaces the earlier
// picture.
std::optional<fs::path> Desktop::screenshot(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::path(ZADADIZU_E2E_ARTIFACTS) /
                      (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("outside-a-test"));
    std::error_code error;
    fs::create_directories(folder, error);
    xcb_connection_t* connection = xcb_connect(display().c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the object must still be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::optional<fs::path> saved;
    auto* reply = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                    screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                      nullptr);
    // Xvfb's default visual: 24 bits in 32-bit pixels, the layout of Format_RGB32.
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) >= screen->width_in_pixels * screen->height_in_pixels * 4) {
        // QImage only wraps the reply's memory here and copies nothing, so saving has to be
        // finished before the reply is freed below.
        QImage image(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                     screen->width_in_pixels * 4, QImage::Format_RGB32);
        const fs::path file = folder / (name + ".png");
        if (image.save(QString::fromStdString(file.string()), "PNG")) saved = file;
    }
    std::free(reply);
    xcb_disconnect(connection);
    if (saved) std::printf("screenshot: %s\n", saved->c_str());
    return saved;
}

// The colour at one point as 0xRRGGBB. A failed connection or read also gives 0, which is the same
// value as black, so a test that expects black learns less from it than one that expects another
// colour.
std::uint32_t Desktop::pixel(int x, int y) {
    xcb_connection_t* connection = xcb_connect(display().c_str(), nullptr);
    std::uint32_t value = 0;
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        auto* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
                                nullptr);
        if (reply && xcb_get_image_data_length(reply) >= 4) std::memcpy(&value, xcb_get_image_data(reply), 4);
        std::free(reply);
    }
    xcb_disconnect(connection);
    // Drops the unused top byte of the 32-bit pixel, so 0xFFFFFFFF and 0x00FFFFFF both compare
    // equal to white.
    return value & 0xFFFFFFu;
}

std::uint32_t Desktop::activeWindow() {
    const std::string out = run({"xdotool", "getactivewindow"}).out;
    // The id is parsed as decimal, as xdotool prints it. 0 stands for no active window, since no
    // window has that id.
    return out.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
}

// MARK: - A window of the test's own

struct TestWindow::Connection {
    // Owns the X connection. The server destroys a client's windows when its connection closes, so
    // the test window needs no destroy request of its own.
    xcb_connection_t* c = nullptr;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

// Opens a plain white window over a connection separate from the program's, to stand for another
// application and count the input that reaches it. The constructor returns after the window is
// viewable or 30 seconds have passed; shown_ keeps which.
TestWindow::TestWindow(Desktop& desktop, int x, int y, int width, int height, const std::string& title)
    : desktop_(desktop), connection_(std::make_unique<Connection>()) {
    xcb_connection_t* c = connection_->c = xcb_connect(desktop.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    // The values must follow the order of the mask bits, background pixel before event mask;
    // swapped, each would be taken for the other.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.c_str());
    // Size hints tell the window manager to keep the requested place and size; without them it may
    // put the window elsewhere, and clicks at computed points would miss.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // placed and sized as asked
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = static_cast<std::uint32_t>(width);
    hints[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // No title bar or border: the window is white to its edges.
    auto* motif = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "_MOTIF_WM_HINTS"), nullptr);
    if (motif) {
        const std::uint32_t decorations[5] = {2, 0, 0, 0, 0};  // decorations given: none
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, motif->atom, motif->atom, 32, 5, decorations);
        std::free(motif);
    }
    xcb_map_window(c, window_);
    // Requests wait in xcb's buffer until flushed. The check below is made by another process,
    // which would not see the window while the map request was still here.
    xcb_flush(c);
    const std::string id = std::to_string(window_);
    shown_ = waitFor([&] { return desktop_.run({"xwininfo", "-id", id}).out.find("IsViewable") != std::string::npos; }, 30);
}

// Defined here because Connection is a complete type only in this file, and the unique_ptr needs
// that to delete it.
TestWindow::~TestWindow() = default;

// Takes in the events that have arrived so far without blocking. The counters run from the
// window's creation and are not reset, so a test compares the counts before and after a step, and
// polls when it expects a press.
void TestWindow::read() {
    if (!connection_->c) return;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_->c)) {
        // The top bit marks an event sent by another client. Masking it counts those too: 0x84
        // becomes 4, a button press.
        const auto type = e->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS) ++buttons_;
        if (type == XCB_KEY_PRESS) ++keys_;
        std::free(e);
    }
}

int TestWindow::buttonPresses() {
    read();
    return buttons_;
}

int TestWindow::keyPresses() {
    read();
    return keys_;
}

// Asks the window manager to make the window active, so it needs one that answers such requests;
// focus() sets the input focus directly.
bool TestWindow::activate() {
    desktop_.run({"xdotool", "windowactivate", std::to_string(window_)});
    return waitFor([&] { return desktop_.activeWindow() == window_; }, 30);
}

bool TestWindow::focus() {
    const std::string id = std::to_string(window_);
    // The request is repeated on every round, because something else may take the focus between
    // setting it and reading it back.
    return waitFor(
        [&] {
            desktop_.run({"xdotool", "windowfocus", "--sync", id});
            return veviva::text::trim(desktop_.run({"xdotool", "getwindowfocus"}).out) == id;
        },
        30);
}

// MARK: - Homes

Homes::Homes(const fs::path& folder)
    : root(folder),
      home(folder / "home"),
      veviva(folder / "Veviva"),
      claude(folder / "home" / ".claude"),
      codex(folder / "home" / ".codex"),
      gemini(folder / "home" / ".gemini"),
      project(folder / "project"),
      run(folder / "home" / "run") {
    // Mode 0700 is what the XDG rules ask of a runtime folder, and the other folders get the same.
    // The project made here is only the default; listProject can point homes.project elsewhere
    // afterwards.
    for (const auto& path : {home, veviva, claude, codex, gemini, project, run}) {
        fs::create_directories(path);
        ::chmod(path.c_str(), 0700);
    }
}

// Redirects every folder variable set here into these homes, so agents and the program keep away
// from the user's own files. CLAUDE_CONFIG_DIR and CODEX_HOME name the agent's folder itself,
// while GEMINI_CLI_HOME names the parent of `.gemini`. VEVIVA_HOME is not among them;
// Program::start adds it.
std::map<std::string, std::string> Homes::environment() const {
    auto out = testsupport::closedProxies();
    out["HOME"] = home.string();
    out["XDG_CONFIG_HOME"] = (home / ".config").string();
    out["XDG_DATA_HOME"] = (home / ".local/share").string();
    out["XDG_CACHE_HOME"] = (home / ".cache").string();
    out["XDG_RUNTIME_DIR"] = run.string();
    out["CLAUDE_CONFIG_DIR"] = claude.string();
    out["CODEX_HOME"] = codex.string();
    out["GEMINI_CLI_HOME"] = home.string();
    return out;
}

void routeToFakes(std::map<std::string, std::string>& environment,
                  const std::vector<std::pair<std::string, std::string>>& hostsAndPorts) {
    // The reference stays valid while the loop adds NO_PROXY entries, because inserting into a
    // std::map does not move its other elements.
    std::string& resolve = environment["ZADADIZU_RESOLVE"];
    for (const auto& [host, port] : hostsAndPorts) {
        // Adds to what is there, separated by commas. Host a with port 1001 and host b with port
        // 1002 give two entries, each of the form host, port, loopback address.
        resolve += (resolve.empty() ? "" : ",") + host + ":" + port + ":127.0.0.1";
        for (const char* name : {"NO_PROXY", "no_proxy"}) {
            std::string& direct = environment[name];
            // Both spellings are filled because programs differ in which they read. The loopback
            // names are put in only when the list was empty; a list already given is kept and the
            // host appended.
            if (direct.empty()) direct = "127.0.0.1,localhost";
            direct += "," + host;
        }
    }
}

// The exact command line expected in an agent's settings. holdsHooks compares whole strings, so
// another spelling of the executable's path would count as no hook; canonical resolves links for
// that reason. The provider must be a known one, as the lookup's result is used unchecked.
std::string Homes::hookCommand(const std::string& provider) const {
    auto found = CodingProviders::fromRawValue(provider);
    return AgentHookConfig::command(fs::canonical(ZADADIZU_EXECUTABLE).string(), *found, veviva.string());
}

namespace {

// Searches arrays and objects to any depth for a string equal to `text`. Only values are compared:
// an object's keys are not looked at, and a longer string that contains the text does not match.
bool holds(const Json& value, const std::string& text) {
    if (value.is_string()) return value.get<std::string>() == text;
    if (value.is_structured())
        for (const auto& item : value)
            if (holds(item, text)) return true;
    return false;
}

}  // namespace

// Whether `file` (a JSON settings file) names `command` anywhere.
bool jsonFileHolds(const fs::path& file, const std::string& command) {
    std::error_code error;
    if (!fs::exists(file, error)) return false;
    auto parsed = json::parse(testsupport::readText(file));
    // A file that does not parse counts as not holding the command, so a poll simply looks again.
    return parsed && holds(*parsed, command);
}

bool Homes::holdsHooks(const std::string& provider) const {
    // Any provider other than codex and gemini is looked up in Claude Code's settings.
    const fs::path file = provider == "codex"    ? codex / "hooks.json"
                          : provider == "gemini" ? gemini / "settings.json"
                                                 : claude / "settings.json";
    return jsonFileHolds(file, hookCommand(provider));
}

// Replaces the whole config.toml, so it belongs before the program starts, which may add its own
// settings to that file. The read-only sandbox with approval on request is what makes a writing
// command ask, and the model provider leads to the fake endpoint on the loopback address.
void writeOfflineCodexConfig(const fs::path& codexHome, int port) {
    testsupport::writeText(codexHome / "config.toml",
                           "model = \"gpt-5.5\"\nmodel_provider = \"mock\"\n"
                           "approval_policy = \"on-request\"\nsandbox_mode = \"read-only\"\n"
                           "[model_providers.mock]\nname = \"mock\"\n"
                           "base_url = \"http://127.0.0.1:" +
                               std::to_string(port) +
                               "/v1\"\n"
                               "wire_api = \"responses\"\nrequires_openai_auth = false\n");
}

// MARK: - Program

Program::Program(Desktop& desktop, const Homes& homes, std::map<std::string, std::string> extra,
                 std::vector<std::string> unset, Start start)
    : desktop_(&desktop),
      log_(homes.root / (start == Start::again ? "program-again.log" : "program.log")),
      probe_(homes.root / (start == Start::again ? "probe-again.json" : "probe.json")) {
    // try_emplace leaves a value the test gave in place, so a test can choose another display or
    // Qt platform. Start::again gets its own log and probe files, so a second program does not
    // overwrite what the first one reports.
    extra.try_emplace("DISPLAY", desktop.display());
    extra.try_emplace("QT_QPA_PLATFORM", "xcb");
    this->start(homes, std::move(extra), unset, start);
}

Program::Program(const std::map<std::string, std::string>& session, const Homes& homes,
                 std::map<std::string, std::string> extra, Start start)
    : log_(homes.root / "program.log"), probe_(homes.root / "probe.json") {
    // The session fills in only what `extra` leaves open. QT_QPA_PLATFORM is removed in the end,
    // so Qt picks its platform from the session's own variables.
    for (const auto& [name, value] : session) extra.try_emplace(name, value);
    this->start(homes, std::move(extra), {"QT_QPA_PLATFORM"}, start);
}

void Program::start(const Homes& homes, std::map<std::string, std::string> extra, const std::vector<std::string>& unset,
                    Start start) {
    // A snapshot an earlier program of these homes left would speak for this one.
    std::error_code ignored;
    fs::remove(probe_, ignored);
    // A configuration from an earlier run (as the launcher writes it at every start).
    const ConfigStore store(homes.veviva);
    // Only a seeded start gets a configuration, and only if none is there, so a restart in the
    // same homes keeps what the earlier run stored.
    if (start == Start::seeded && !fs::exists(store.configURL()))
        store.save(LauncherConfiguration::defaults(LinuxWorkspace({homes.home / ".local/share/applications"})));
    auto environment = ChildProcess::currentEnvironment();
    // Settings and the session bus of the machine running the tests must not leak in. A test that
    // wants a bus passes its address in `extra`.
    std::erase_if(environment, [](const auto& entry) {
        return entry.first.starts_with("VEVIVA_") || entry.first == "DBUS_SESSION_BUS_ADDRESS";
    });
    for (auto& [name, value] : homes.environment()) environment[name] = value;
    environment["VEVIVA_HOME"] = homes.veviva.string();
    environment["ZADADIZU_UI_PROBE"] = probe_.string();
    environment["ZADADIZU_LOG_STDERR"] = "1";
    // Rows of Claude Code sessions come from its listing, whose tool starts slowly on a busy machine.
    environment["ZADADIZU_CLAUDE_LISTING_SECONDS"] = "60";
    // Qt's libraries leave allocations of their own behind at exit.
    environment["LSAN_OPTIONS"] =
        "suppressions=" + std::string(ZADADIZU_SOURCE_DIR) + "/tests/lsan.supp:print_suppressions=0";
    environment["ASAN_OPTIONS"] = programSanitizerOptions;
    // The agents the program may look for on its search path are the pinned ones.
    if (auto claude = testsupport::findAgent("claude"))
        environment["PATH"] = claude->parent_path().string() + ":" + environment["PATH"];
    // The layers go from general to particular: inherited, homes, the settings above, `extra`,
    // then the removals. A PATH in `extra` therefore replaces the one with Claude's folder in
    // front, and a name both given and unset ends up absent.
    for (auto& [name, value] : extra) environment[name] = value;
    for (const auto& name : unset) environment.erase(name);
    // Output and errors share one appending descriptor, so they appear in the order written and a
    // restart in the same homes adds to the log. The parent's copy is closed once the child has
    // its own.
    int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ChildProcess::spawn({.executable = ZADADIZU_EXECUTABLE,
                                .arguments = start == Start::seeded
                                                 ? std::vector<std::string>{ZADADIZU_EXECUTABLE, "--background"}
                                                 : std::vector<std::string>{ZADADIZU_EXECUTABLE},
                                .environment = environment,
                                .workingDirectory = homes.home,
                                .standardOutput = out,
                                .standardError = out,
                                .nullInput = true});
    ::close(out);
}

Program::~Program() {
    // Last resort for a program still running: it gets no chance to tidy up, and waiting for it
    // leaves no zombie. A pid already reaped must not be signalled, since the system may have
    // given it to another process.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Program::exitStatus() {
    // Calling running() first is what fetches the status. The result is empty while the program
    // runs, its exit code after a normal end, and -1 after a signal.
    if (running() || !ended_) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Program::running() {
    if (ended_) return false;
    // The system hands out an ended child's status only once, so it is kept in status_, and ended_
    // prevents a second request.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

// True only for a normal end with code 0, also when the program had ended before the call. A
// program that outlasts the limit is left running after its stacks are printed, for the destructor
// to kill.
bool Program::quit() {
    if (running()) ::kill(pid_, SIGTERM);
    waitFor([&] { return !running(); }, stepLimit);
    if (!ended_) {
        // A program that does not end says where each of its threads waits.
        auto stacks =
            ChildProcess::run({.executable = "/usr/bin/gdb",
                               .arguments = {"-p", std::to_string(pid_), "-batch", "-nx", "-ex", "thread apply all bt 25"},
                               .environment = ChildProcess::currentEnvironment(),
                               .timeoutSeconds = 120});
        std::cerr << "the program did not end within " << stepLimit << " s of SIGTERM; its threads:\n"
                  << (stacks.result ? stacks.result->output + stacks.result->error : std::string("(gdb failed)")) << "\n";
    } else if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0) {
        // This is the raw wait status, not the exit code: an exit with code 1 shows as 256, and an
        // end by signal 9 as 9.
        std::cerr << "the program ended with status " << status_ << "\n";
    }
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string Program::log() const {
    std::error_code error;
    return fs::exists(log_, error) ? testsupport::readText(log_) : std::string();
}

// Meant to be streamed into an assertion, where it is evaluated only on failure, and so shows the
// log and widgets as they were at that moment.
std::string Program::describe() const {
    auto snapshot = probe();
    return "\nprogram log:\n" + log() + "\ninterface probe:\n" + (snapshot ? snapshot->dump(1) : std::string("none"));
}

// The latest snapshot, read anew on each call. An empty result can mean that the program has not
// written one yet, so callers treat it as "not now" and poll.
std::optional<Json> Program::probe() const {
    std::error_code error;
    if (!fs::exists(probe_, error)) return std::nullopt;
    return json::parseObject(testsupport::readText(probe_));
}

// A widget that is listed but not visible counts as absent. The result is a copy from one moment,
// and its coordinates go out of date when the interface moves.
std::optional<Json> Program::waitForWidget(const std::string& name, double seconds) {
    std::optional<Json> found;
    waitFor(
        [&] {
            auto snapshot = probe();
            if (!snapshot || !snapshot->contains(name) || !(*snapshot)[name].value("visible", false)) return false;
            found = (*snapshot)[name];
            return true;
        },
        seconds);
    return found;
}

bool Program::clickWidget(const std::string& name) {
    if (!desktop_) return false;
    // Once the probe has been quiet for a moment: the island has stopped moving and the places
    // it reported are where the widgets are.
    waitFor(
        [&] {
            // Quiet means that the file was last written more than 300 ms ago. An interface that
            // keeps changing never gets there, so after 10 seconds the click goes ahead anyway.
            std::error_code error;
            const auto written = fs::last_write_time(probe_, error);
            return !error && fs::file_time_type::clock::now() - written > std::chrono::milliseconds(300);
        },
        10);
    // Read only after the quiet period, so the coordinates are those of the settled layout.
    auto widget = waitForWidget(name, 0);
    if (!widget) return false;
    // Aims at the middle: x 100 and width 41 give 100 + 20 = 120. The true returned below means
    // that a click was sent, not that it had an effect; clickUntil checks for that.
    desktop_->click((*widget)["x"].get<int>() + (*widget)["w"].get<int>() / 2,
                    (*widget)["y"].get<int>() + (*widget)["h"].get<int>() / 2);
    return true;
}

bool Program::clickUntil(const std::string& name, const std::function<bool()>& done) {
    // Clicks again while a click is lost (it came before the window took input), for as long as
    // a loaded machine may need; a click that works ends it at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * stepLimit);
    // A round can take about 40 seconds: 15 for the widget, 10 for the quiet period and 15 for the
    // effect. The last round may therefore run past the limit. `done` is asked before each click,
    // so nothing is clicked once the goal is reached, but a slow effect can bring a second click,
    // which the widget must tolerate.
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        // The widget may be out of sight for a moment while the island lays itself out anew.
        if (waitForWidget(name, 15) && clickWidget(name) && waitFor(done, 15)) return true;
    }
    return done();
}

bool Program::trayToolTipShows(const std::string& wanted, std::string& seen, double seconds) {
    if (!desktop_) return false;
    return waitFor(
        [&] {
            // Reset on each round, so after a failure `seen` tells what the last attempt found and
            // not an older text.
            seen = "(no tooltip)";
            auto icon = desktop_->trayIconCentre(pid_);
            if (!icon) return false;
            const auto [x, y] = *icon;
            // The tray sits at the top edge, so there is room 200 pixels below the icon. Leaving
            // it lets an old tooltip close, which the next line waits for; otherwise its text
            // could be read as the new one.
            desktop_->moveTo(x, y + 200);
            waitFor([&] { return !waitForWidget("qtooltip_label", 0); }, 5);
            // Entering the icon and then moving inside it asks for the tooltip.
            desktop_->moveTo(x - 2, y - 2);
            desktop_->moveTo(x, y);
            auto tip = waitForWidget("qtooltip_label", 10);
            if (!tip) return false;
            seen = tip->value("text", "");
            return seen == wanted;
        },
        seconds);
}

// Empty when the widget is missing, hidden or has no text, so it suits comparisons inside a poll.
std::string textOf(Program& program, const std::string& name) {
    auto widget = program.waitForWidget(name, 0);
    return widget ? widget->value("text", "") : std::string();
}

std::optional<Box> box(Program& program, const std::string& name, double seconds) {
    auto widget = program.waitForWidget(name, seconds);
    if (!widget) return std::nullopt;
    return Box{(*widget)["x"].get<int>(), (*widget)["y"].get<int>(), (*widget)["w"].get<int>(), (*widget)["h"].get<int>()};
}

bool chooseFromTrayMenu(Desktop& desktop, Program& program, const std::string& item) {
    const auto shows = [&](const std::string& name) { return program.waitForWidget(name, 0).has_value(); };
    return waitFor(
        [&] {
            // The icon is clicked only while the item is out of sight. When an earlier round
            // opened the menu but its click on the item was lost, the next goes straight to the
            // item.
            if (!shows(item)) {
                auto icon = desktop.trayIconCentre(program.pid());
                if (!icon) return false;
                desktop.click(icon->first, icon->second);
                if (!program.waitForWidget(item, 10)) return false;
            }
            // The item's disappearance is taken as the sign that the menu accepted the click.
            return program.clickWidget(item) && waitFor([&] { return !shows(item); }, 10);
        },
        stepLimit);
}

// Clicks up to three times, each with half of stepLimit for the bar to appear, in case a click is
// lost. The place is passed in because the program can have two icons and trayIconCentre gives
// just the first.
bool openPocketBar(Desktop& desktop, Program& program, std::pair<int, int> icon) {
    for (int press = 0; press < 3; ++press) {
        desktop.click(icon.first, icon.second);
        if (program.waitForWidget("pocketBar.surface", stepLimit / 2)) return true;
    }
    return false;
}

bool expandedIslandShows(Program& program, Desktop& desktop, const std::function<bool(const Json&)>& holds, double seconds) {
    return waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot) return false;
            if (!snapshot->contains("expandedContent") || !(*snapshot)["expandedContent"].value("visible", false)) {
                auto compact = program.waitForWidget("compactGlance", 0);
                if (!compact) return false;
                // Resting the pointer on the compact strip is enough to expand the island here; no
                // click is sent, so nothing inside it is triggered.
                desktop.moveTo((*compact)["x"].get<int>() + (*compact)["w"].get<int>() / 2,
                               (*compact)["y"].get<int>() + (*compact)["h"].get<int>() / 2);
                if (!program.waitForWidget("expandedContent", 5)) return false;
                // The first snapshot was taken before the island opened and would lack its
                // contents, so a new one is read for `holds`.
                snapshot = program.probe();
                if (!snapshot) return false;
            }
            return holds(*snapshot);
        },
        seconds);
}

// MARK: - Session bus

SessionBus::SessionBus(const fs::path& folder) {
    // The folder must exist, and its path should be short, since a Unix socket's path is limited
    // to about a hundred characters.
    const fs::path socket = folder / "bus";
    address = "unix:path=" + socket.string();
    const fs::path config = folder / "bus.conf";
    // A bus that lets any client own any name and listen to all traffic, so a test can stand in
    // for desktop services or watch the messages. EXTERNAL identifies clients by the user id the
    // socket reports.
    testsupport::writeText(config, "<busconfig><type>session</type><listen>" + address +
                                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>\n");
    // --nofork keeps the daemon a direct child, so pid_ is the process that the destructor stops.
    pid_ = ChildProcess::spawn(
        {.executable = "/usr/bin/dbus-daemon",
         .arguments = {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
         .nullInput = true});
    waitFor([&] { return fs::exists(socket); }, stepLimit);
}

SessionBus::~SessionBus() {
    if (pid_ > 0) ChildProcess::stop(pid_, 1.0);
}

// MARK: - Fake endpoints

// MARK: - Claude Code

void ClaudeInTmux::prepare(const Homes& homes) {
    // Into what is there already (the program's hooks, Claude Code's own state), key by key.
    const auto merged = [](const fs::path& file, const Json& keys) {
        auto existing = json::parseObject(fileText(file));
        Json value = existing ? *existing : Json::object();
        // Replaces whole top-level keys: an existing "permissions" object gives way entirely,
        // while "hooks" beside it stays. A missing or unreadable file starts as an empty object.
        for (const auto& [key, item] : keys.items()) value[key] = item;
        testsupport::writeText(file, value.dump(2));
    };
    merged(homes.claude / "settings.json", {{"permissions", {{"defaultMode", "default"}, {"disableAutoMode", "disable"}}}});
    // Answers beforehand the questions Claude Code asks on first use (onboarding, the API key,
    // trust in the project folder), which would otherwise stand in front of the prompt. A key is
    // approved by its last 20 characters. The project is entered by path, so homes.project must be
    // final by now.
    Json state = {{"hasCompletedOnboarding", true},
                  {"customApiKeyResponses",
                   {{"approved", {testsupport::offlineClaudeKey.substr(testsupport::offlineClaudeKey.size() - 20)}},
                    {"rejected", Json::array()}}},
                  {"projects", {{homes.project.string(), {{"hasTrustDialogAccepted", true}}}}}};
    // Stored both in the folder CLAUDE_CONFIG_DIR names and in the home folder, so it is found
    // with or without that variable.
    merged(homes.claude / ".claude.json", state);
    merged(homes.home / ".claude.json", state);
}

std::map<std::string, std::string> claudeEnvironment(const Homes& homes, int port) {
    return testsupport::offlineClaudeEnvironment(homes.environment(), homes.claude, port);
}

// Starts the fake endpoint, writes a script that runs Claude Code against it, and runs that script
// in a detached tmux session. The endpoint has to be first because its port goes into the script's
// environment. The folder carries the scenario's name, so agents with different scenarios can
// share the same homes.
ClaudeInTmux::ClaudeInTmux(const fs::path& claude, const Homes& homes, const std::string& scenario,
                           const std::string& prompt, const std::vector<std::string>& extraArguments,
                           const std::vector<std::string>& endpointArguments, bool held)
    : folder_(homes.root / ("claude-" + scenario)), logs_(folder_ / "logs"), socket_((folder_ / "tmux.sock").string()) {
    fs::create_directories(logs_);
    std::vector<std::string> endpoint{"--cwd", homes.project.string()};
    endpoint.insert(endpoint.end(), endpointArguments.begin(), endpointArguments.end());
    endpoint_ = std::make_unique<FakeEndpoint>("mock_anthropic.py", scenario, logs_, endpoint);
    if (!endpoint_->up()) {
        startError = "the fake endpoint did not start";
        return;
    }
    std::vector<std::string> command{claude.string()};
    command.insert(command.end(), extraArguments.begin(), extraArguments.end());
    command.push_back(prompt);
    testsupport::writeAgentScript(folder_ / "claude.sh", claudeEnvironment(homes, endpoint_->port()), homes.project,
                                  command);
    if (held) {
        // The agent waits for a line on "go" before it starts.
        ::mkfifo((folder_ / "go").c_str(), 0600);
        auto script = fileText(folder_ / "claude.sh");
        // Inserted after the first newline, so the script's opening line stays first and the wait
        // precedes everything else.
        script.insert(script.find('\n') + 1,
                      "read go < " + shell::quoteWithBackslashedQuotes((folder_ / "go").string()) + "\n");
        testsupport::writeText(folder_ / "claude.sh", script);
    }
    // The fixed size of 200 by 50 makes the screen text wrap the same way on every machine, which
    // matters to tests that search it.
    auto started = tmux({"new-session", "-d", "-s", "agent", "-x", "200", "-y", "50", (folder_ / "claude.sh").string()});
    if (started.exitCode != 0) startError = started.err;
}

// Lets an agent started with `held` go on. Without `held` there is no pipe to open, and the call
// returns false after the full wait.
bool ClaudeInTmux::release() {
    // The pane's shell opens the pipe for reading as soon as it runs; until then there is no reader.
    int fd = -1;
    if (!waitFor([&] {
            // Opening a pipe for writing without blocking fails while nobody reads it, which turns
            // "not ready yet" into another round of the poll instead of a hang.
            fd = ::open((folder_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        }))
        return false;
    const bool written = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return written;
}

// Ends the whole tmux server, and with it the session the agent runs in. Its socket belongs to
// this object alone, so other tmux servers are untouched.
ClaudeInTmux::~ClaudeInTmux() { tmux({"kill-server"}); }

testsupport::ProcessResult ClaudeInTmux::tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_});
    // tmux sets TMUX and TMUX_PANE inside its panes. They are passed without a value so that tests
    // run from such a pane do not carry its identity along.
    return testsupport::runProcess(arguments, {.environment = {{"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}}});
}

// Only what the pane shows now; lines that have scrolled off are not included.
std::string ClaudeInTmux::screen() { return tmux({"capture-pane", "-p", "-t", "agent"}).out; }

// Each element is an argument of tmux's send-keys: a key name such as "Enter" is pressed, other
// text is typed as it stands.
void ClaudeInTmux::sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"send-keys", "-t", "agent"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

// Searches the tool results in the requests the fake endpoint logged, which shows what reached the
// model and not merely what the screen displayed.
bool ClaudeInTmux::modelWasTold(const std::string& needle) const {
    for (const auto& text : toolResults(requestLog()))
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

bool allowChordHeld(const std::string& log) {
    // The last report counts, since a later one supersedes those before it.
    const std::size_t at = log.rfind("chords ZVCA held: ");
    if (at == std::string::npos) return false;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // The added spaces make this a whole-word search that also works at the end of the line:
    // "held: deny allow" matches, "held: disallow" does not.
    return (" " + line + " ").find(" allow ") != std::string::npos;
}

std::optional<std::pair<int, int>> pocketIconBeside(Desktop& desktop, Program& program, std::pair<int, int> statusIcon) {
    std::optional<std::pair<int, int>> pocketIcon;
    waitFor([&] {
        // Any centre other than the given one is taken as the second icon, so statusIcon must be
        // exactly what trayIconCentre returned. The wait allows for the second icon docking later.
        for (const auto& centre : desktop.trayIconCentres(program.pid()))
            if (centre != statusIcon) pocketIcon = centre;
        return pocketIcon.has_value();
    });
    return pocketIcon;
}

// Looks a cell up by its accessible name, because the part of the key after "pocketBar.cell." is
// not known to the caller. Returns the first visible match in key order, without waiting.
std::optional<Json> pocketCellNamed(Program& program, const std::string& name) {
    auto snapshot = program.probe();
    if (!snapshot || !snapshot->is_object()) return std::nullopt;
    for (const auto& [key, widget] : snapshot->items())
        if (key.starts_with("pocketBar.cell.") && widget.value("visible", false) &&
            widget.value("accessibleName", "") == name)
            return widget;
    return std::nullopt;
}

bool cardFor(Program& program, const std::string& needle, double seconds) {
    return waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot || !snapshot->contains("command") || !snapshot->contains("island.card.allow")) return false;
            // The command is checked along with the button, so a card still on screen for an
            // earlier request does not pass for the expected one.
            return (*snapshot)["command"].value("text", "").find(needle) != std::string::npos &&
                   (*snapshot)["island.card.allow"].value("visible", false);
        },
        seconds);
}

// MARK: - Status bus

bool StatusBus::toolsInstalled() {
    return fs::exists("/usr/bin/dbus-daemon") && fs::exists("/usr/bin/status-notifier-watcher") &&
           fs::exists("/usr/lib/python3/dist-packages/dbus");
}

// Starts a bus and, if asked, the watcher on it. With `watcher` false a test can see how the
// program behaves without one and call startWatcher later. Failures are kept in failure_.
StatusBus::StatusBus(const fs::path& folder, const Homes& homes, Desktop& desktop, bool watcher) {
    if (!toolsInstalled()) {
        failure_ = "the status bus's tools are not installed";
        return;
    }
    address_ = "unix:path=" + (folder / "bus").string();
    bus_ = ChildProcess::spawn({.executable = "/usr/bin/dbus-daemon",
                                .arguments = {"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                              "--address=" + address_, "--nofork", "--nopidfile"},
                                .nullInput = true});
    if (bus_ <= 0 || !waitFor([&] { return fs::exists(folder / "bus"); }, stepLimit)) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    environment_ = {{"PATH", "/usr/bin:/bin"},
                    {"LANG", "C.UTF-8"},
                    {"DBUS_SESSION_BUS_ADDRESS", address_},
                    {"HOME", homes.home.string()},
                    {"DISPLAY", desktop.display()},
                    // GTK peers would wait for an accessibility bus that nobody runs here.
                    {"NO_AT_BRIDGE", "1"}};
    if (watcher) failure_ = startWatcher();
}

// An empty command runs the installed watcher; otherwise the first element is the program and the
// rest its arguments, so a test can supply its own. Needs the bus to be running already.
std::string StatusBus::startWatcher(const std::vector<std::string>& command) {
    watcher_ = command.empty()
                   ? std::make_unique<testsupport::PeerProcess>("/usr/bin/status-notifier-watcher",
                                                                std::vector<std::string>{}, environment_)
                   : std::make_unique<testsupport::PeerProcess>(
                         command.front(), std::vector<std::string>(command.begin() + 1, command.end()), environment_);
    // An item that starts before the watcher owns its name registers nowhere and never tries again.
    testsupport::ProcessOptions ask;
    ask.environment["DBUS_SESSION_BUS_ADDRESS"] = address_;
    // Asks the bus itself whether the name has an owner, because a running watcher process may not
    // have claimed it yet.
    const bool watching = waitFor(
        [&] {
            return testsupport::runProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.NameHasOwner", "string:org.kde.StatusNotifierWatcher"},
                                           ask)
                       .out.find("boolean true") != std::string::npos;
        },
        stepLimit);
    return watching ? std::string() : "the status-notifier watcher did not take its name";
}

StatusBus::~StatusBus() {
    // The watcher goes before the bus it is connected to.
    watcher_.reset();
    if (bus_ > 0) ChildProcess::stop(bus_, 1.0);
}

// The JSON an agent's hook receives on standard input for a Bash permission request. The session
// id is the same for each request, and `name` only shapes the transcript's path; no transcript is
// created here.
std::string HookPermissionRequest::bashInput(const Homes& homes, const std::string& command, const std::string& name) {
    return Json{{"hook_event_name", "PermissionRequest"},
                {"session_id", "6f1c2a4e-3b5d-4e7f-9a1b-2c3d4e5f6a7b"},
                {"transcript_path", (homes.claude / "projects" / (name + ".jsonl")).string()},
                {"cwd", homes.project.string()},
                {"permission_mode", "default"},
                {"tool_name", "Bash"},
                {"tool_input", {{"command", command}, {"description", "Say it"}}}}
        .dump();
}

HookPermissionRequest::HookPermissionRequest(const Homes& homes, const std::string& command, const std::string& name)
    : HookPermissionRequest(homes, bashInput(homes, command, name), Relay{}) {}

HookPermissionRequest::HookPermissionRequest(const Homes& homes, std::string input, Relay relay) {
    // The hook command is a single shell string, as it stands in the settings, so a shell has to
    // split it.
    if (relay.command.empty()) relay.command = {"/bin/sh", "-c", homes.hookCommand("claude")};
    auto environment = ChildProcess::currentEnvironment();
    // An entry without a value means removal in the loop below. This drops an inherited
    // VEVIVA_SKIP_HOOKS unless the test set one itself, which try_emplace leaves alone.
    relay.environment.try_emplace("VEVIVA_SKIP_HOOKS", std::nullopt);
    for (const auto& [name, value] : relay.environment) {
        if (value) environment[name] = *value;
        else environment.erase(name);
    }
    // The relay starts here, not in answer(), so a test can act on the card while the request is
    // waiting.
    relay_ = std::make_unique<testsupport::RelayProcess>(relay.command, input, environment);
}

// The first call blocks until the relay has printed its answer, or for three times stepLimit, and
// keeps the outcome; later calls return the same result. Decide the request on the island before
// calling, or the wait runs its full length.
const testsupport::ProcessResult& HookPermissionRequest::answer() {
    if (!result_) {
        const auto printed = relay_->printed(3 * stepLimit);
        result_ = testsupport::ProcessResult{
            .exitCode = relay_->exitCode(), .timedOut = !printed, .out = printed.value_or(""), .err = relay_->errors()};
    }
    return *result_;
}

}  // namespace e2e
