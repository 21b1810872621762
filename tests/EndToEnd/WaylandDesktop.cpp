#include "tests/EndToEnd/WaylandDesktop.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"
#include "VevivaCore/Support/Json.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

using namespace veviva;

namespace {

const std::string inputScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/wayland_input.py";
const std::string mutterInputScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/mutter_input.py";
const std::string mutterScreenshotScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/mutter_screenshot.py";
const std::string kwinActiveScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/kwin_active_window.py";
const std::string terminalScript = std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Desktop/terminal_probe.py";

// The account the compositors that refuse root run as.
std::optional<std::pair<uid_t, gid_t>> unprivilegedAccount() {
    const passwd* account = ::getpwnam("nobody");
    if (!account) return std::nullopt;
    return std::make_pair(account->pw_uid, account->pw_gid);
}

bool canConnectX(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return ok;
}

std::optional<std::string> firstEntry(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix) && !name.ends_with(".lock")) return name;
    }
    return std::nullopt;
}

fs::path artifactsFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::path(ZADADIZU_E2E_ARTIFACTS) /
                      (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("outside-a-test"));
    std::error_code error;
    fs::create_directories(folder, error);
    return folder;
}

// The lines the terminal's probe wrote to `record`, and the keys among them.
std::vector<std::string> recordLines(const fs::path& record) {
    std::vector<std::string> out;
    std::istringstream in(fileText(record));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> recordedKeys(const fs::path& record) {
    std::vector<std::string> out;
    for (const auto& line : recordLines(record))
        if (line.starts_with("key ")) out.push_back(line.substr(4));
    return out;
}

}  // namespace

bool WaylandDesktop::toolsInstalled(Compositor compositor) {
    for (const char* tool : {"/usr/bin/Xwayland", "/usr/bin/python3", "/usr/bin/xhost", "/usr/bin/xwininfo",
                             "/usr/bin/xdotool", "/usr/bin/xterm"})
        if (!searchpath::isExecutableFile(tool)) return false;
    switch (compositor) {
    case Compositor::sway:
        for (const char* tool :
             {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim", "/usr/bin/setpriv", "/usr/bin/foot", "/usr/bin/wtype"})
            if (!searchpath::isExecutableFile(tool)) return false;
        return unprivilegedAccount().has_value();
    case Compositor::mutter:
        for (const char* tool : {"/usr/bin/mutter", "/usr/bin/dbus-daemon", "/usr/bin/foot"})
            if (!searchpath::isExecutableFile(tool)) return false;
        // The remote desktop client speaks D-Bus through GLib's introspection.
        return fs::exists("/usr/lib/python3/dist-packages/gi");
    case Compositor::kwin:
        return testsupport::KdeSession::toolsInstalled() && searchpath::isExecutableFile("/usr/bin/kitty");
    }
    return false;
}

WaylandDesktop::WaylandDesktop(Compositor compositor, std::string swayConfig, std::map<std::string, std::string> swayFiles)
    : compositor_(compositor) {
    if (!toolsInstalled(compositor)) {
        failure_ = "the Wayland desktop's tools are not installed";
        return;
    }
    switch (compositor) {
    case Compositor::sway:
        if (startSway(swayConfig, swayFiles)) startPointer(inputScript, {std::to_string(width_), std::to_string(height_)});
        break;
    case Compositor::mutter:
        if (startMutter()) startPointer(mutterInputScript, {});
        break;
    case Compositor::kwin: startKwin(); break;
    }
}

WaylandDesktop::~WaylandDesktop() {
    pointer_.reset();
    kde_.reset();
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) ChildProcess::stopGroup(*it, 5.0);
}

std::map<std::string, std::string> WaylandDesktop::environment() const {
    std::map<std::string, std::string> out{
        {"WAYLAND_DISPLAY", waylandDisplay_}, {"XDG_RUNTIME_DIR", runtime_.string()}, {"DISPLAY", display_}};
    if (!swaySocket_.empty()) out["SWAYSOCK"] = swaySocket_;
    for (const auto& [name, value] : session_) out[name] = value;
    return out;
}

bool WaylandDesktop::waitUntilUp(const fs::path& log) {
    const bool up = waitFor(
        [&] {
            auto socket = firstEntry(runtime_, "wayland-", "");
            display_ = fileText(runtime_ / "x-display");
            if (!socket || display_.empty()) return false;
            if (compositor_ == Compositor::sway) {
                auto ipc = firstEntry(runtime_, "sway-ipc.", ".sock");
                if (!ipc) return false;
                swaySocket_ = (runtime_ / *ipc).string();
            }
            waylandDisplay_ = *socket;
            return canConnectX(display_);
        },
        startLimit);
    if (!up) failure_ = "the compositor did not come up:\n" + fileText(log);
    return up;
}

bool WaylandDesktop::startSway(const std::string& extraConfig, const std::map<std::string, std::string>& files) {
    const auto account = unprivilegedAccount();
    // The compositor's runtime folder is its own; the test's folder above it only passable.
    runtime_ = dir_.path() / "run";
    const fs::path home = dir_.path() / "home";
    std::error_code error;
    fs::create_directories(runtime_, error);
    fs::create_directories(home, error);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(runtime_.c_str(), 0700);
    if (::chown(runtime_.c_str(), account->first, account->second) != 0 ||
        ::chown(home.c_str(), account->first, account->second) != 0) {
        failure_ = "cannot hand the compositor its folders";
        return false;
    }
    // Xwayland's sockets go where every X server's do.
    fs::create_directories("/tmp/.X11-unix", error);
    ::chmod("/tmp/.X11-unix", 01777);
    const fs::path config = dir_.path() / "sway.conf";
    testsupport::writeText(config, "output HEADLESS-1 resolution " + std::to_string(width_) + "x" + std::to_string(height_) +
                                       " position 0 0 background #404040 solid_color\n"
                                       "xwayland force\n"
                                       "default_border none\n"
                                       "focus_follows_mouse no\n"
                                       // The program runs as root, Xwayland as the compositor's user.
                                       "exec /bin/sh -c 'xhost +si:localuser:root && "
                                       "printf %s \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\"'\n" +
                                       extraConfig);
    ::chmod(config.c_str(), 0644);
    for (const auto& [name, text] : files) {
        const fs::path file = dir_.path() / name;
        fs::create_directories(file.parent_path(), error);
        for (fs::path folder = file.parent_path(); folder != dir_.path() && folder.has_relative_path();
             folder = folder.parent_path())
            ::chmod(folder.c_str(), 0755);
        testsupport::writeText(file, text);
        ::chmod(file.c_str(), 0644);
    }
    const std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"},  {"HOME", home.string()},      {"XDG_RUNTIME_DIR", runtime_.string()},
        {"LANG", "C.UTF-8"},        {"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
        {"WLR_RENDERER", "pixman"}, {"WLR_HEADLESS_OUTPUTS", "1"}};
    return waitUntilUp(
        spawn("compositor",
              {"/usr/bin/setpriv", "--reuid=" + std::to_string(account->first), "--regid=" + std::to_string(account->second),
               "--clear-groups", "--", "/usr/bin/sway", "--config", config.string()},
              environment, home));
}

fs::path WaylandDesktop::spawn(const std::string& name, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment, const fs::path& home) {
    const fs::path log = dir_.path() / (name + ".log");
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    processes_.push_back(ChildProcess::spawn({.executable = arguments[0],
                                              .arguments = arguments,
                                              .environment = environment,
                                              .workingDirectory = home,
                                              .standardOutput = out,
                                              .standardError = out,
                                              .nullInput = true,
                                              .newProcessGroup = true}));
    ::close(out);
    return log;
}

bool WaylandDesktop::startMutter() {
    width_ = 1920;
    height_ = 1080;
    runtime_ = dir_.path() / "run";
    const fs::path home = dir_.path() / "home";
    std::error_code error;
    fs::create_directories(runtime_, error);
    fs::create_directories(home, error);
    ::chmod(runtime_.c_str(), 0700);
    fs::create_directories("/tmp/.X11-unix", error);
    ::chmod("/tmp/.X11-unix", 01777);
    const std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", home.string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"LANG", "C.UTF-8"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"}};
    // A bus that starts nothing by itself: mutter's services are the only ones on it.
    const fs::path busConfig = dir_.path() / "bus.conf";
    testsupport::writeText(busConfig,
                           "<busconfig><type>session</type><listen>unix:path=" + (runtime_ / "bus").string() +
                               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                               "</busconfig>\n");
    spawn("bus", {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + busConfig.string()}, environment, home);
    if (!waitFor([&] { return fs::exists(runtime_ / "bus"); }, startLimit)) {
        failure_ = "the session bus did not come up:\n" + fileText(dir_.path() / "bus.log");
        return false;
    }
    // mutter shows its screen only through a screen-cast stream, which PipeWire carries (with
    // its session manager, which links the stream to whoever reads it): shots where installed.
    screenCast_ = searchpath::isExecutableFile("/usr/bin/pipewire") &&
                  searchpath::isExecutableFile("/usr/bin/wireplumber") &&
                  searchpath::isExecutableFile("/usr/bin/gst-launch-1.0");
    if (screenCast_) {
        spawn("pipewire", {"/usr/bin/pipewire"}, environment, home);
        spawn("wireplumber", {"/usr/bin/wireplumber"}, environment, home);
    }
    // mutter runs the command once Xwayland is up (and ends with it): it tells the X display
    // and lets the test's own X tools in as the X server's user.
    const fs::path log = spawn(
        "compositor",
        {"/usr/bin/mutter", "--headless", "--wayland", "--virtual-monitor",
         std::to_string(width_) + "x" + std::to_string(height_), "--wayland-display", "wayland-gnome", "--", "/bin/sh", "-c",
         "xhost +si:localuser:\"$(id -un)\" && printf %s \"$XAUTHORITY\" > \"$XDG_RUNTIME_DIR/x-authority\" && "
         "printf %s \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\" && exec sleep infinity"},
        environment, home);
    if (!waitUntilUp(log)) return false;
    session_ = {{"DBUS_SESSION_BUS_ADDRESS", environment.at("DBUS_SESSION_BUS_ADDRESS")},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"XAUTHORITY", fileText(runtime_ / "x-authority")}};
    return true;
}

bool WaylandDesktop::startKwin() {
    width_ = testsupport::KdeSession::width;
    height_ = testsupport::KdeSession::height;
    kde_ = std::make_unique<testsupport::KdeSession>();
    if (!kde_->failure().empty()) {
        failure_ = kde_->failure();
        return false;
    }
    auto environment = kde_->environment();
    runtime_ = environment["XDG_RUNTIME_DIR"];
    waylandDisplay_ = environment["WAYLAND_DISPLAY"];
    display_ = environment["DISPLAY"];
    session_ = {{"DBUS_SESSION_BUS_ADDRESS", environment["DBUS_SESSION_BUS_ADDRESS"]},
                {"XDG_CURRENT_DESKTOP", environment["XDG_CURRENT_DESKTOP"]}};
    // The test's own X tools, as KWin's Xwayland lets its user's programs in.
    return canConnectX(display_);
}

bool WaylandDesktop::startPointer(const std::string& script, std::vector<std::string> arguments) {
    auto environment = this->environment();
    environment["PATH"] = "/usr/bin:/bin";
    arguments.insert(arguments.begin(), script);
    pointer_ = std::make_unique<testsupport::PeerProcess>("/usr/bin/python3", arguments, environment);
    const auto ready = pointer_->readLine(stepLimit);
    if (ready != "ready") failure_ = "the virtual pointer did not start: " + ready.value_or("(nothing)");
    return failure_.empty();
}

bool WaylandDesktop::moveTo(int x, int y) {
    if (kde_) return kde_->moveTo(x, y);
    if (!pointer_ || !pointer_->writeLine("move " + std::to_string(x) + " " + std::to_string(y))) return false;
    return pointer_->readLine(stepLimit) == "ok";
}

bool WaylandDesktop::click(int x, int y, const std::string& button) {
    if (kde_) return button == "left" && kde_->click(x, y);
    if (!moveTo(x, y) || !pointer_->writeLine("click " + button)) return false;
    return pointer_->readLine(stepLimit) == "ok";
}

bool WaylandDesktop::key(int code, bool withControl, bool byKeyCode) {
    constexpr int leftControl = 29;
    if (kde_) return withControl ? kde_->chord({leftControl, code}) : kde_->chord({code});
    if (compositor_ == Compositor::sway && !byKeyCode) {
        // A chord through wtype's virtual keyboard, by the key's name; a plain key through the
        // pointer's own, which is there all along as a user's keyboard is (sway hands the keyboard
        // back to its focused window whenever a keyboard joins the seat, as wtype's does).
        static const std::map<int, std::string> names{{21, "y"}, {30, "a"}, {46, "c"}, {48, "b"}, {49, "n"}};
        const auto name = names.find(code);
        if (name == names.end()) return false;
        if (withControl) return run({"wtype", "-M", "ctrl", "-k", name->second, "-m", "ctrl"}).exitCode == 0;
    }
    if (compositor_ == Compositor::kwin || !pointer_) return false;
    const auto say = [&](const std::string& line) {
        return pointer_->writeLine(line) && pointer_->readLine(stepLimit) == "ok";
    };
    if (!withControl) return say("key " + std::to_string(code));
    return say("keydown " + std::to_string(leftControl)) && say("key " + std::to_string(code)) &&
           say("keyup " + std::to_string(leftControl));
}

testsupport::ProcessResult WaylandDesktop::run(std::vector<std::string> arguments) {
    testsupport::ProcessOptions options;
    for (const auto& [name, value] : environment()) options.environment[name] = value;
    if (arguments[0].find('/') == std::string::npos) arguments[0] = "/usr/bin/" + arguments[0];
    return testsupport::runProcess(arguments, options);
}

std::optional<int> WaylandDesktop::focusedPid() {
    if (compositor_ == Compositor::kwin) {
        const auto answer = run({"/usr/bin/python3", kwinActiveScript});
        int pid = 0;
        if (answer.exitCode != 0 || std::sscanf(answer.out.c_str(), "%d", &pid) != 1 || pid <= 0) return std::nullopt;
        return pid;
    }
    if (compositor_ != Compositor::sway) return std::nullopt;
    const auto tree = json::parse(run({"swaymsg", "-r", "-t", "get_tree"}).out);
    if (!tree) return std::nullopt;
    std::optional<int> found;
    std::function<void(const Json&)> walk = [&](const Json& node) {
        if (node.value("focused", false) && node.contains("pid")) found = node["pid"].get<int>();
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key]) walk(child);
    };
    walk(*tree);
    return found;
}

std::optional<QImage> WaylandDesktop::screenshot(const std::string& name, bool announce) {
    const fs::path file = artifactsFolder() / (name + ".png");
    if (compositor_ == Compositor::sway) {
        if (run({"grim", file.string()}).exitCode != 0) return std::nullopt;
    } else if (compositor_ == Compositor::mutter && screenCast_) {
        testsupport::ProcessOptions options{.timeoutSeconds = 60};
        for (const auto& [name, value] : environment()) options.environment[name] = value;
        if (testsupport::runProcess({"/usr/bin/python3", mutterScreenshotScript, file.string()}, options).exitCode != 0)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return std::nullopt;
    if (announce) std::printf("screenshot: %s\n", file.c_str());
    return image;
}

// MARK: - Terminal

WaylandTerminal::WaylandTerminal(WaylandDesktop& desktop, const std::string& title, std::vector<std::string> command)
    : record_(fs::path(ZADADIZU_E2E_ARTIFACTS) / ("terminal-" + std::to_string(::getpid()) + "-" + title + ".txt")) {
    std::error_code error;
    fs::create_directories(record_.parent_path(), error);
    fs::remove(record_, error);
    const bool probe = command.empty();
    if (probe) command = {"/usr/bin/python3", terminalScript, record_.string()};
    auto environment = ChildProcess::currentEnvironment();
    for (const auto& [name, value] : desktop.environment()) environment[name] = value;
    environment.erase("DISPLAY");  // a Wayland-native terminal
    environment.erase("TMUX");
    environment.erase("TMUX_PANE");
    std::vector<std::string> arguments{
        "foot", "--title=" + title,        "--app-id=" + title, "--maximized", "-o", "colors.background=ffffff",
        "-o",   "colors.foreground=000000"};
    if (desktop.compositor() == WaylandDesktop::Compositor::kwin) {
        environment["KITTY_CONFIG_DIRECTORY"] = config_.path().string();
        testsupport::writeText(config_.path() / "kitty.conf", "background #ffffff\nforeground #000000\n");
        arguments = {"kitty", "--title=" + title, "--class=" + title, "--start-as=maximized"};
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    pid_ = ChildProcess::spawn({.executable = "/usr/bin/" + arguments[0],
                                .arguments = arguments,
                                .environment = environment,
                                .nullInput = true,
                                .newProcessGroup = true});
    shown_ = waitFor(
        [&] {
            if (probe && fileText(record_).find("ready") == std::string::npos) return false;
            return !desktop.knowsFocus() || desktop.focusedPid() == pid_;
        },
        startLimit);
}

WaylandTerminal::~WaylandTerminal() {
    if (pid_ > 0) ChildProcess::stopGroup(pid_, 2.0);
}

std::vector<std::string> WaylandTerminal::lines() const { return recordLines(record_); }

int WaylandTerminal::clicks() const {
    int count = 0;
    for (const auto& line : lines()) count += line.starts_with("click ") ? 1 : 0;
    return count;
}

std::vector<std::string> WaylandTerminal::keys() const { return recordedKeys(record_); }

// MARK: - The island on the desktop

namespace {

bool expandedShows(Program& program) { return program.waitForWidget("sessionList", 0).has_value(); }

// The Qt platform plugin the running program loaded.
std::string platformPlugin(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        if (line.find("/platforms/libqxcb.so") != std::string::npos) found = "xcb";
        if (line.find("/platforms/libqwayland") != std::string::npos) return "wayland";
    }
    return found;
}

// The island's X window on the screen (under Xwayland it covers what the island draws).
struct XWindow {
    uint32_t id = 0;
    Box box;
    bool operator==(const XWindow& other) const {
        return id == other.id && box.x == other.box.x && box.y == other.box.y && box.w == other.box.w &&
               box.h == other.box.h;
    }
};

std::optional<XWindow> islandWindow(WaylandDesktop& desktop) {
    std::istringstream tree(desktop.run({"xwininfo", "-root", "-tree"}).out);
    for (std::string line; std::getline(tree, line);) {
        if (line.find("\"Zadadizu 灵动岛\"") == std::string::npos) continue;
        // "0x1e00007 "…": (…)  676x314+302+0  +302+0": the id, the size, then the place on the root.
        XWindow window;
        Box& box = window.box;
        const auto size = line.rfind('x', line.rfind("  +"));
        const auto start = line.rfind(' ', size);
        if (size == std::string::npos || start == std::string::npos || std::sscanf(line.c_str(), " %x", &window.id) != 1 ||
            std::sscanf(line.c_str() + start + 1, "%dx%d", &box.w, &box.h) != 2 ||
            std::sscanf(line.c_str() + line.rfind("  +") + 2, "+%d+%d", &box.x, &box.y) != 2)
            return std::nullopt;
        return window;
    }
    return std::nullopt;
}

// What the X window holds as drawn, as the X server gives it to the compositor (transparent
// where the window shows what lies behind it).
std::optional<QImage> windowImage(const std::string& display, const XWindow& window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<QImage> out;
    if (!xcb_connection_has_error(connection)) {
        auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window.id), nullptr);
        auto* reply = xcb_get_image_reply(connection,
                                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0,
                                                        uint16_t(window.box.w), uint16_t(window.box.h), ~0u),
                                          nullptr);
        if (geometry && reply && xcb_get_image_data_length(reply) >= window.box.w * window.box.h * 4) {
            QImage image(xcb_get_image_data(reply), window.box.w, window.box.h, window.box.w * 4,
                         geometry->depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            out = image.copy();
        }
        std::free(reply);
        std::free(geometry);
    }
    xcb_disconnect(connection);
    return out;
}

bool holds(const Box& box, int x, int y) { return x >= box.x && y >= box.y && x < box.x + box.w && y < box.bottom(); }

bool dark(QRgb pixel) { return qAlpha(pixel) == 255 && qGray(pixel) < 40; }
bool white(QRgb pixel) { return qGray(pixel) > 240; }

// Linux input key codes.
constexpr int keyA = 30, keyB = 48, keyC = 46, keyY = 21, keyN = 49;

}  // namespace

bool keyReaches(WaylandDesktop& desktop, const WaylandTerminal& terminal, int code, const std::string& text, bool pressFirst,
                bool withControl) {
    const auto count = terminal.keys().size();
    if (pressFirst && !desktop.key(code, withControl)) return false;
    return waitFor([&] {
        if (waitFor(
                [&] {
                    const auto keys = terminal.keys();
                    return keys.size() > count && keys.back() == text;
                },
                3))
            return true;
        desktop.key(code, withControl);
        return false;
    });
}

bool islandViewable(WaylandDesktop& desktop) {
    const auto window = islandWindow(desktop);
    if (!window) return false;
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window->id);
    return desktop.run({"xwininfo", "-id", id}).out.find("Map State: IsViewable") != std::string::npos;
}

bool unmapIsland(WaylandDesktop& desktop) {
    const auto window = islandWindow(desktop);
    return window && desktop.run({"xdotool", "windowunmap", std::to_string(window->id)}).exitCode == 0;
}

::testing::AssertionResult xProgramHadTheKeyboard(WaylandDesktop& desktop) {
    if (waitFor([&] { return !desktop.run({"xdotool", "getactivewindow"}).out.empty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the X program never had the keyboard";
}

::testing::AssertionResult terminalHasTheKeyboard(WaylandDesktop& desktop, const WaylandTerminal& terminal) {
    if (!terminal.shown()) return ::testing::AssertionFailure() << "the terminal did not take the keyboard";
    if (!keyReaches(desktop, terminal, keyA, "'a'"))
        return ::testing::AssertionFailure() << "the terminal does not have the keyboard";
    return ::testing::AssertionSuccess();
}

namespace {

// The chords sway holds for the program's cards now, by its last word in the log ("Ctrl+y …" or
// "none"); nothing before it said any.
std::optional<std::string> chordsInSway(Program& program) {
    const std::string log = program.log(), marker = "sway holds the card chords: ";
    const auto at = log.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + marker.size();
    return log.substr(start, log.find('\n', start) - start);
}

// Waits until the X server sees the pointer at x, y: a hand is never faster than the
// compositor's hand-over. Xwayland may keep an older position when the compositor sends none:
// then the press goes as is.
void waitUntilSeenAt(WaylandDesktop& desktop, int x, int y) {
    const std::string at = "X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n";
    waitFor([&] { return desktop.run({"xdotool", "getmouselocation", "--shell"}).out.starts_with(at); }, 5);
}

// The hand comes onto an X window at `fromX` and moves on to `x`, and presses there once the
// X server sees it there.
bool clickWhereSeen(WaylandDesktop& desktop, int fromX, int x, int y) {
    if (!desktop.moveTo(fromX, y) || !desktop.moveTo(x, y)) return false;
    waitUntilSeenAt(desktop, x, y);
    return desktop.click(x, y);
}

// The hand comes straight from where it rests (the terminal) onto x, y, rests there and
// presses, with no motion on the X window before the press: a jump, as a tap on a touchpad or
// a tablet's pen makes one, or a quick hand between two samples.
bool clickAfterJump(WaylandDesktop& desktop, int x, int y) {
    if (!desktop.moveTo(x, y)) return false;
    waitUntilSeenAt(desktop, x, y);
    return desktop.click(x, y);
}

// Waits until the island's X window, which grows with what the island draws, holds the point
// x, y and has stopped growing: a hand goes for what is on screen.
bool settlesOver(WaylandDesktop& desktop, int x, int y) {
    return waitFor([&, last = std::optional<XWindow>()]() mutable {
        const auto now = islandWindow(desktop);
        const bool still = now && last && *now == *last;
        last = now;
        return still && holds(now->box, x, y);
    });
}

// Claude Code asks a question with two options, which the user may answer in their own words
// in the card's field.
std::unique_ptr<HookPermissionRequest> askQuestion(const Homes& homes, const std::string& name) {
    const Json question{{"question", "Which greeting?"},
                        {"header", "Greeting"},
                        {"multiSelect", false},
                        {"options", Json::array({Json{{"label", "Hello"}, {"description", "plain"}},
                                                 Json{{"label", "Hi"}, {"description", "short"}}})}};
    auto input = Json::parse(HookPermissionRequest::bashInput(homes, "", name));
    input["tool_name"] = "AskUserQuestion";
    input["tool_input"] = Json{{"questions", Json::array({question})}};
    return std::make_unique<HookPermissionRequest>(homes, input.dump(), HookPermissionRequest::Relay{});
}

}  // namespace

XProgram::XProgram(WaylandDesktop& desktop, std::optional<fs::path> record) {
    auto environment = ChildProcess::currentEnvironment();
    for (const auto& [name, value] : desktop.environment()) environment[name] = value;
    std::vector<std::string> arguments{"xterm", "-geometry", "40x8+40+400", "-e", "sleep", "infinity"};
    if (record) {
        std::error_code error;
        fs::create_directories(record->parent_path(), error);
        arguments = {"xterm", "-geometry", "40x8+40+400", "-e", "/usr/bin/python3", terminalScript, record->string()};
    }
    pid = ChildProcess::spawn({.executable = "/usr/bin/xterm",
                               .arguments = arguments,
                               .environment = environment,
                               .nullInput = true,
                               .newProcessGroup = true});
}

XProgram::~XProgram() { ChildProcess::stopGroup(pid, 2.0); }

void checkIslandOnWaylandDesktop(WaylandDesktop::Compositor compositor) {
    WaylandDesktop desktop(compositor);
    E2E_REQUIRE_WAYLAND(desktop, compositor);
    // An Xwayland program the user has open, which had the keyboard before the terminal took it:
    // the keyboard never goes there from the island.
    const XProgram xterm(desktop);
    ASSERT_TRUE(xProgramHadTheKeyboard(desktop));
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    // Where the test has a keyboard, the terminal hears it (mutter drops the first key of a new
    // remote keyboard: the hand presses again).
    const bool keyboard = desktop.key(keyA);
    if (keyboard) {
        ASSERT_TRUE(keyReaches(desktop, terminal, keyA, "'a'", false)) << "the terminal does not have the keyboard";
    }
    ProgramInSession on;
    // Outside /tmp: the monitor leaves sessions of scratch folders out, and the row is needed.
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;

    // Qt's own Wayland platform is installed, and the program asked for xcb all the same.
    if (testsupport::inCI() ||
        std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so")) {
        EXPECT_EQ(platformPlugin(program.pid()), "xcb");
    }

    // The strip at the top centre of the output; around it the terminal.
    auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    EXPECT_EQ(panel->centreX(), desktop.width() / 2);
    EXPECT_EQ(panel->y, 0);
    // The X window the compositor shows, as the program drew it: the strip at the top centre,
    // its rounded lower corners see-through.
    std::optional<XWindow> window;
    std::optional<QImage> drawn;
    ASSERT_TRUE(waitFor([&] {
        window = islandWindow(desktop);
        drawn = window ? windowImage(desktop.environment().at("DISPLAY"), *window) : std::nullopt;
        return drawn && dark(drawn->pixel(drawn->width() / 2, drawn->height() / 2));
    })) << "the island's window does not draw the strip";
    drawn->save(QString::fromStdString((artifactsFolder() / "island-window.png").string()));
    EXPECT_EQ(window->box.centreX(), desktop.width() / 2);
    EXPECT_EQ(window->box.y, 0);
    EXPECT_LE(window->box.w, panel->w);
    if (drawn->hasAlphaChannel()) {
        for (const int x : {0, drawn->width() - 1})
            EXPECT_EQ(qAlpha(drawn->pixel(x, drawn->height() - 1)), 0) << "a lower corner is drawn square";
    }
    // Beside the strip, inside the panel's rectangle, on the terminal's side (sway tiles the X
    // program on the left).
    const int besideX = panel->x + panel->w - 4;
    if (desktop.takesScreenshots()) {
        std::optional<QImage> shot;
        ASSERT_TRUE(waitFor([&] {
            shot = desktop.screenshot("1-compact");
            return shot && dark(shot->pixel(panel->centreX(), 10)) && white(shot->pixel(panel->centreX(), 100));
        })) << program.describe();
        EXPECT_TRUE(white(shot->pixel(besideX, 60))) << "the panel's empty part covers the terminal";
        EXPECT_TRUE(white(shot->pixel(panel->centreX(), panel->bottom() - 4)));
    }

    // A click beside the strip, inside the panel's rectangle, reaches the terminal.
    const int clicksBefore = terminal.clicks();
    ASSERT_TRUE(desktop.click(besideX, 60));
    EXPECT_TRUE(waitFor([&] { return terminal.clicks() == clicksBefore + 1; })) << "the click stayed with the island";

    // Twenty requests, each answered by a click on the card's allow button.
    int allowed = 0, lost = 0;
    std::ostringstream misses;
    for (int i = 0; i < 20; ++i) {
        const std::string command = "echo wayland-" + std::to_string(i);
        HookPermissionRequest request(homes, command, "wayland");
        ASSERT_TRUE(cardFor(program, command, i == 0 ? startLimit : stepLimit)) << program.describe();
        if (i == 0) desktop.screenshot("2-card");
        auto allow = box(program, "island.card.allow");
        ASSERT_TRUE(allow);
        ASSERT_TRUE(settlesOver(desktop, allow->centreX(), allow->centreY())) << "the card's button never came on screen";
        // And the compositor shows it (a hand goes for what it sees; before, the pointer there
        // is the terminal's).
        if (desktop.takesScreenshots()) {
            ASSERT_TRUE(waitFor([&] {
                const auto shot = desktop.screenshot("on-screen", false);
                return shot && !white(shot->pixel(allow->centreX(), allow->centreY()));
            })) << "the compositor never showed the card's button";
        }
        // The hand comes onto the card and then the button, or, every other time, jumps onto
        // the button from the terminal and presses where it rests.
        if (i % 2 == 0) {
            ASSERT_TRUE(clickAfterJump(desktop, allow->centreX(), allow->centreY()));
        } else {
            ASSERT_TRUE(clickWhereSeen(desktop, allow->x - 12, allow->centreX(), allow->centreY()));
        }
        // A lost click leaves the card up: it is counted, and a click after a motion on the
        // button lets the agent go on. Three lost clicks end the rounds.
        if (!waitFor([&] { return !cardFor(program, command, 0); }, 15)) {
            misses << " " << i << " (pointer seen at " << desktop.run({"xdotool", "getmouselocation", "--shell"}).out << ")";
            desktop.screenshot("lost-click-" + std::to_string(i));
            ++lost;
            ASSERT_TRUE(clickWhereSeen(desktop, allow->x + 4, allow->centreX(), allow->centreY()));
            ASSERT_TRUE(waitFor([&] { return !cardFor(program, command, 0); })) << "missed:" << misses.str();
            ASSERT_LT(lost, 3) << "missed:" << misses.str();
        }
        const auto& answer = request.answer();
        if (answer.exitCode == 0 && answer.out.find("allow") != std::string::npos) ++allowed;
        else misses << " " << i << " (answer " << answer.exitCode << ": " << answer.out << ")";
        // Away again before the next request, as a hand leaves a button it has clicked.
        ASSERT_TRUE(desktop.moveTo(panel->centreX(), desktop.height() - 100));
    }
    EXPECT_EQ(allowed, 20) << "missed:" << misses.str();
    EXPECT_EQ(misses.str(), "");

    // A click on the strip opens the island, and a card that comes meanwhile is answered by a
    // click; once it closes (the pointer left), the terminal has the keyboard again, with no
    // click on it.
    const int stripY = 8;
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    if (keyboard) {
        ASSERT_TRUE(clickWhereSeen(desktop, panel->centreX() + 12, panel->centreX(), stripY));
        ASSERT_TRUE(waitFor([&] { return expandedShows(program); })) << program.describe();
        desktop.screenshot("3-clicked");
        HookPermissionRequest request(homes, "echo opened", "wayland");
        ASSERT_TRUE(cardFor(program, "echo opened", stepLimit)) << program.describe();
        const auto allow = box(program, "island.card.allow");
        ASSERT_TRUE(allow);
        ASSERT_TRUE(settlesOver(desktop, allow->centreX(), allow->centreY())) << "the card's button never came on screen";
        ASSERT_TRUE(clickWhereSeen(desktop, allow->x - 12, allow->centreX(), allow->centreY()));
        ASSERT_TRUE(waitFor([&] { return request.done(); })) << program.describe();
        EXPECT_NE(request.answer().out.find("allow"), std::string::npos) << request.answer().out;
        ASSERT_TRUE(desktop.moveTo(panel->centreX(), desktop.height() - 100));
        EXPECT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
        EXPECT_TRUE(keyReaches(desktop, terminal, keyC, "'c'"))
            << "the terminal did not get the keyboard back after the island closed";
    }

    // The pointer on the strip opens the island; away from it, the island closes.
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    // A hand comes onto the strip and moves a little along it.
    ASSERT_TRUE(desktop.moveTo(panel->centreX() + 12, stripY));
    ASSERT_TRUE(desktop.moveTo(panel->centreX() + 20, stripY));
    EXPECT_TRUE(waitFor([&] { return expandedShows(program); })) << "hovering the strip did not open the island";
    desktop.screenshot("4-hover");
    // (KWin 5.27 tells Xwayland nothing when the pointer moves from an X window onto a Wayland
    // one: there KWin itself tells the program.)
    ASSERT_TRUE(desktop.moveTo(panel->centreX(), desktop.height() - 50));
    EXPECT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    // The terminal kept the keyboard through every click on the island.
    if (desktop.knowsFocus()) {
        EXPECT_EQ(desktop.focusedPid(), terminal.pid()) << "the terminal lost the keyboard";
    }
    if (keyboard) {
        EXPECT_TRUE(keyReaches(desktop, terminal, keyB, "'b'")) << "the terminal lost the keyboard";
    }

    program.quit();
}

void checkJumpOnWaylandDesktop(WaylandDesktop::Compositor compositor) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    WaylandDesktop desktop(compositor);
    E2E_REQUIRE_WAYLAND(desktop, compositor);
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");  // outside /tmp, or the monitor leaves the session out
    ClaudeInTmux::prepare(on.homes);
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;

    // Claude Code in tmux, shown by a terminal attached to its session.
    ClaudeInTmux agent(claude, homes, "text", "Say hello");
    ASSERT_EQ(agent.startError, "");
    WaylandTerminal agentTerminal(desktop, "agent", {"/usr/bin/tmux", "-S", agent.socket(), "attach", "-t", "agent"});
    ASSERT_TRUE(agentTerminal.shown()) << "the agent's terminal did not open";
    ASSERT_TRUE(waitFor([&] { return agent.tmux({"list-clients"}).out.find("agent") != std::string::npos; }, startLimit))
        << "the terminal did not attach to the agent's session";
    // Another terminal opens over it and takes the keyboard.
    WaylandTerminal other(desktop, "other");
    ASSERT_TRUE(other.shown()) << "the other terminal did not open";
    ASSERT_TRUE(waitFor([&] { return desktop.focusedPid() == other.pid(); }))
        << "the other terminal did not take the keyboard";

    // The session's row on the island, opened under the pointer; a click on it jumps, and the
    // compositor makes the agent's terminal the active window. On a loaded machine the island may
    // still move, or have closed again, when the hand comes down: it clicks the row where it is
    // seen next.
    const auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    bool shot = false;
    ASSERT_TRUE(waitFor(
        [&] {
            std::optional<std::string> row;
            if (auto snapshot = program.probe())
                for (const auto& [name, widget] : snapshot->items())
                    if (name.starts_with("island.row.") && widget.value("visible", false)) row = name;
            if (!row) {
                // A hand comes onto the strip and keeps moving a little along it while the island opens.
                desktop.moveTo(panel->centreX() + 12, 8);
                desktop.moveTo(panel->centreX() + 20, 8);
                return false;
            }
            if (!shot) desktop.screenshot("1-row");
            shot = true;
            const auto rowBox = box(program, *row, 0);
            if (rowBox) clickWhereSeen(desktop, rowBox->x + 40, rowBox->x + 60, rowBox->centreY());
            return waitFor([&] { return program.log().find("[jump] jump tmux") != std::string::npos; }, 5);
        },
        2 * startLimit))
        << agent.screen() << program.describe();
    EXPECT_TRUE(waitFor([&] { return desktop.focusedPid() == agentTerminal.pid(); }))
        << "the agent's terminal was not raised (active: " << desktop.focusedPid().value_or(0) << ")\n"
        << program.describe();
    desktop.screenshot("2-jumped");
    program.quit();
}

void checkEarlyFieldClickOnKde() {
    WaylandDesktop desktop(WaylandDesktop::Compositor::kwin);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::kwin);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminalHasTheKeyboard(desktop, terminal));
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    // The question comes as the program starts, and the hand goes for its field as soon as it
    // shows: nothing waits for the desktop's services the program asks for at start.
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;
    const auto request = askQuestion(homes, "early");
    auto field = box(program, "textEditor", startLimit);
    ASSERT_TRUE(field) << program.describe();
    ASSERT_TRUE(settlesOver(desktop, field->centreX(), field->centreY())) << "the card's text field never came on screen";
    ASSERT_TRUE(clickWhereSeen(desktop, field->x + 6, field->centreX(), field->centreY()));
    const auto terminalKeys = terminal.keys().size();
    ASSERT_TRUE(waitFor([&] { return desktop.focusedPid() == program.pid(); }))
        << "the island never became the active window\n"
        << program.describe();
    ASSERT_TRUE(desktop.key(keyB));
    EXPECT_TRUE(waitFor([&] { return textOf(program, "textEditor").find('b') != std::string::npos; }))
        << "the key did not reach the card's field\n"
        << program.describe();
    EXPECT_EQ(terminal.keys().size(), terminalKeys) << "keys went on to the terminal";
    program.quit();
}

void checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor compositor) {
    WaylandDesktop desktop(compositor);
    E2E_REQUIRE_WAYLAND(desktop, compositor);
    // An Xwayland program the user has open, which had the keyboard before the terminal took it
    // (under sway it records the keys it gets).
    const bool sway = compositor == WaylandDesktop::Compositor::sway;
    const fs::path xtermRecord = fs::path(ZADADIZU_E2E_ARTIFACTS) / ("xterm-" + std::to_string(::getpid()) + ".txt");
    std::error_code error;
    fs::remove(xtermRecord, error);
    const XProgram xterm(desktop, sway ? std::optional(xtermRecord) : std::nullopt);
    ASSERT_TRUE(xProgramHadTheKeyboard(desktop));
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminalHasTheKeyboard(desktop, terminal));
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;

    // Claude Code asks a question; the user answers it in their own words, typed into the card.
    const auto ask = [&](const std::string& name) { return askQuestion(homes, name); };
    const auto request = ask("typing");
    auto field = box(program, "textEditor", startLimit);
    ASSERT_TRUE(field) << program.describe();
    ASSERT_TRUE(settlesOver(desktop, field->centreX(), field->centreY())) << "the card's text field never came on screen";
    desktop.screenshot("1-question");
    // A click into the field gives the island the keyboard: once the compositor names the island
    // its active window, every key the user types lands there.
    const auto typeIntoField = [&](int code, const std::string& expected) {
        return waitFor([&] {
            if (!desktop.key(code)) return false;
            return waitFor([&] { return textOf(program, "textEditor").find(expected) != std::string::npos; }, 3);
        });
    };
    ASSERT_TRUE(clickWhereSeen(desktop, field->x + 6, field->centreX(), field->centreY()));
    const auto terminalKeys = terminal.keys().size();
    if (compositor == WaylandDesktop::Compositor::kwin) {
        ASSERT_TRUE(waitFor([&] { return desktop.focusedPid() == program.pid(); }))
            << "the island never became the active window\n"
            << program.describe();
        ASSERT_TRUE(desktop.key(keyB));
    } else {
        // sway and mutter name no active window for an unmanaged X window: the first key that
        // lands in the field shows the compositor handed the island the keyboard.
        EXPECT_TRUE(typeIntoField(keyB, "b")) << "typing did not reach the card's field; the terminal got "
                                              << terminal.keys().size() - terminalKeys << " keys";
    }
    ASSERT_TRUE(desktop.key(keyC));
    EXPECT_TRUE(waitFor([&] { return textOf(program, "textEditor").find("bc") != std::string::npos; }))
        << "typing did not reach the card's field; the terminal got " << terminal.keys().size() - terminalKeys << " keys";
    if (compositor == WaylandDesktop::Compositor::kwin) {
        EXPECT_EQ(terminal.keys().size(), terminalKeys) << "keys went on to the terminal";
    }
    desktop.screenshot("2-typed");
    // How often the island let the keyboard go to a window the user clicked.
    const auto lettings = [&] {
        const std::string log = program.log(), marker = "the keyboard stays with the window the user went to";
        int count = 0;
        for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++count;
        return count;
    };
    if (sway) {
        // A click on the terminal, which had the keyboard before, while the field holds it: the
        // next key goes to the terminal, not into the field; a click into the field takes it again.
        const int letGo = lettings();
        ASSERT_TRUE(desktop.click(desktop.width() * 3 / 4, desktop.height() / 2));
        EXPECT_TRUE(waitFor([&] { return lettings() > letGo; })) << "the island kept the keyboard\n" << program.log();
        EXPECT_TRUE(keyReaches(desktop, terminal, keyA, "'a'")) << "a click on the terminal did not take the keyboard\n"
                                                                << program.log();
        EXPECT_EQ(textOf(program, "textEditor").find('a'), std::string::npos) << "a key went on into the field";
        ASSERT_TRUE(clickWhereSeen(desktop, field->x + 6, field->centreX(), field->centreY()));
        EXPECT_TRUE(typeIntoField(keyC, "bcc")) << "the field did not take the keyboard again\n" << program.log();
    }
    // Holding the keyboard, the island still hangs at the top centre.
    const auto typing = islandWindow(desktop);
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->box.y, 0);
    EXPECT_EQ(typing->box.centreX(), desktop.width() / 2);
    const std::string typed = textOf(program, "textEditor");
    auto submit = box(program, "submitButton");
    ASSERT_TRUE(submit) << program.describe();
    ASSERT_TRUE(clickWhereSeen(desktop, submit->x + 4, submit->centreX(), submit->centreY()));
    ASSERT_TRUE(waitFor([&] { return request->done(); })) << program.describe();
    EXPECT_NE(request->answer().out.find(typed), std::string::npos) << request->answer().out;

    // The card is gone and the island closes: the terminal has the keyboard again, with no
    // click on it.
    ASSERT_TRUE(desktop.moveTo(desktop.width() / 2, desktop.height() - 100));
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    EXPECT_TRUE(keyReaches(desktop, terminal, keyC, "'c'")) << "the terminal did not get the keyboard back\n"
                                                            << program.log();
    desktop.screenshot("3-closed");
    if (desktop.knowsFocus()) {
        EXPECT_EQ(desktop.focusedPid(), terminal.pid());
    }
    // The strip the island closed to is on screen: the program shows it.
    EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the island's window is not on screen\n"
                                                                  << program.log();
    if (compositor == WaylandDesktop::Compositor::kwin) {
        // KWin managed the island while its field held the keyboard: the next card comes on
        // screen all the same, and stays there after a click away from its field.
        const auto again = ask("typing-again");
        ASSERT_TRUE(waitFor(
            [&] {
                field = box(program, "textEditor", 0);
                return field && textOf(program, "textEditor").empty() &&
                       settlesOver(desktop, field->centreX(), field->centreY());
            },
            startLimit))
            << program.describe();
        EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the second card is not on screen\n"
                                                                      << program.log();
        ASSERT_TRUE(clickWhereSeen(desktop, field->x + 6, field->centreX(), field->centreY()));
        ASSERT_TRUE(waitFor([&] { return desktop.focusedPid() == program.pid(); }))
            << "the island never became the active window\n"
            << program.describe();
        EXPECT_TRUE(typeIntoField(keyB, "b")) << "typing did not reach the second card's field";
        ASSERT_TRUE(desktop.click(desktop.width() * 3 / 4, desktop.height() / 2));
        EXPECT_TRUE(keyReaches(desktop, terminal, keyA, "'a'")) << "a click on the terminal did not take the keyboard\n"
                                                                << program.log();
        EXPECT_TRUE(waitFor([&] { return box(program, "textEditor", 0) && islandViewable(desktop); }))
            << "after a click away the card is not on screen\n"
            << program.log();
    }
    if (sway) {
        // Another question; while its field holds the keyboard, a click on the X program gives
        // that program the keys.
        const auto again = ask("typing-again");
        ASSERT_TRUE(waitFor(
            [&] {
                field = box(program, "textEditor", 0);
                return field && textOf(program, "textEditor").empty() &&
                       settlesOver(desktop, field->centreX(), field->centreY());
            },
            startLimit))
            << program.describe();
        ASSERT_TRUE(clickWhereSeen(desktop, field->x + 6, field->centreX(), field->centreY()));
        EXPECT_TRUE(typeIntoField(keyB, "b")) << "typing did not reach the second card's field";
        const auto xtermKeys = [&] { return recordedKeys(xtermRecord); };
        const int letGo = lettings();
        ASSERT_TRUE(desktop.click(desktop.width() / 4, desktop.height() / 2));
        // The island lets go as sway reports the new focus: a key pressed before that goes to
        // whoever grabs the X keyboard.
        EXPECT_TRUE(waitFor([&] { return lettings() > letGo; })) << "the island kept the keyboard\n" << program.log();
        const auto heard = xtermKeys().size();
        EXPECT_TRUE(waitFor([&] {
            if (!desktop.key(keyA)) return false;
            return waitFor([&] { return xtermKeys().size() > heard; }, 3);
        })) << "a click on the X program did not give it the keys\n"
            << program.log();
        if (xtermKeys().size() > heard) {
            EXPECT_EQ(xtermKeys().back(), "'a'");
        }
        EXPECT_EQ(textOf(program, "textEditor").find('a'), std::string::npos) << "a key went on into the field";
        desktop.screenshot("4-x-program");
    }
    program.quit();
}

namespace {

// Opens the settings from the island's header (opened under the pointer, clicked where it is
// seen) and chooses the pane `raw` in the sidebar, whose header reads `title`; whether it did.
bool openSettingsPane(WaylandDesktop& desktop, Program& program, const std::string& raw, const std::string& title) {
    const auto panel = box(program, "island");
    if (!panel) return false;
    const auto settingsShow = [&] { return program.waitForWidget("settings.sidebar.general", 0).has_value(); };
    if (!waitFor(
            [&] {
                if (settingsShow()) return true;
                const auto gear = box(program, "island.header.settings", 0);
                if (!gear) {
                    desktop.moveTo(panel->centreX() + 12, 8);
                    desktop.moveTo(panel->centreX() + 20, 8);
                    return false;
                }
                if (settlesOver(desktop, gear->centreX(), gear->centreY()))
                    clickWhereSeen(desktop, gear->x + 2, gear->centreX(), gear->centreY());
                return waitFor(settingsShow, 5);
            },
            2 * startLimit))
        return false;
    return waitFor([&] {
        if (textOf(program, "settings.header.title") == title) return true;
        if (const auto entry = box(program, "settings.sidebar." + raw, 0))
            clickWhereSeen(desktop, entry->x + 8, entry->centreX(), entry->centreY());
        return waitFor([&] { return textOf(program, "settings.header.title") == title; }, 5);
    });
}

}  // namespace

void checkShortcutsNoteWithoutAPortal(WaylandDesktop::Compositor compositor) {
    WaylandDesktop desktop(compositor);
    E2E_REQUIRE_WAYLAND(desktop, compositor);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    ProgramInSession on;
    ASSERT_EQ(on.start(desktop.environment()), "");
    Program& program = *on.program;

    // Its 通用 pane says where the keys work.
    ASSERT_TRUE(openSettingsPane(desktop, program, "general", "通用")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return !textOf(program, "general.shortcutsOnlyInOurWindows").empty(); }))
        << program.describe();
    const std::string note = textOf(program, "general.shortcutsOnlyInOurWindows");
    EXPECT_TRUE(note.starts_with("这个桌面不让程序设置全局快捷键")) << note;
    EXPECT_NE(note.find("卡片上的快捷键"), std::string::npos) << note;
    EXPECT_NE(note.find("GNOME 48"), std::string::npos) << note;
    desktop.screenshot("1-general");
    program.quit();
}

void checkFramingUnderWayland(WaylandDesktop::Compositor compositor) {
    WaylandDesktop desktop(compositor);
    E2E_REQUIRE_WAYLAND(desktop, compositor);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    ProgramInSession on;
    ASSERT_EQ(on.start(desktop.environment()), "");
    Program& program = *on.program;
    ASSERT_TRUE(openSettingsPane(desktop, program, "apps", "应用")) << program.describe();
    // kitty's row, and WezTerm's where it is listed too.
    ASSERT_TRUE(program.waitForWidget("chip.框出位置")) << program.describe();
    for (const std::string chip : {"chip.框出位置", "chip.框出位置#2"})
        if (const auto shown = program.waitForWidget(chip, 0)) {
            EXPECT_EQ(shown->value("accessibleName", ""), "框出位置：这个桌面不让程序读出别的程序窗口的位置，跳转时不描边。")
                << chip;
        }
    desktop.screenshot("1-apps");
    program.quit();
}

void checkCardChordsThroughSway() {
    // The user binds Ctrl+N themselves (through a variable, as configurations do).
    WaylandDesktop desktop(WaylandDesktop::Compositor::sway, "set $note Ctrl+n\nbindsym $note exec true\n");
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::sway);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    const std::string controlY = "'\\x19'";
    ASSERT_TRUE(keyReaches(desktop, terminal, keyY, controlY, true, true)) << "Ctrl+Y does not reach the terminal";
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;
    const auto holdsAllow = [&] {
        const auto held = chordsInSway(program);
        return held && (" " + *held + " ").find(" Ctrl+y ") != std::string::npos;
    };

    // A card waits: sway binds its chords, and Ctrl+Y, pressed while the terminal has the
    // keyboard, answers it. A press within the card's first second does nothing: the user
    // presses again.
    {
        HookPermissionRequest request(homes, "echo sway-chord", "sway-chord");
        ASSERT_TRUE(cardFor(program, "echo sway-chord", startLimit)) << program.describe();
        ASSERT_TRUE(waitFor(holdsAllow)) << program.describe();
        desktop.screenshot("1-card");
        // The card's deny chord is the user's own binding: it stays theirs.
        EXPECT_EQ((" " + chordsInSway(program).value_or("") + " ").find(" Ctrl+n "), std::string::npos) << program.log();
        // sway loads its configuration again, which drops every binding made since: the card's
        // chords are made anew.
        const auto reloads = [&] {
            const std::string log = program.log();
            std::size_t count = 0;
            for (auto at = log.find("sway holds the card chords:"); at != std::string::npos;
                 at = log.find("sway holds the card chords:", at + 1))
                ++count;
            return count;
        };
        const auto before = reloads();
        ASSERT_EQ(desktop.run({"swaymsg", "reload"}).exitCode, 0);
        ASSERT_TRUE(waitFor([&] { return reloads() > before && holdsAllow(); })) << program.describe();
        const bool answered = waitFor([&] {
            if (!desktop.key(keyY, true)) return false;
            return waitFor([&] { return request.done(); }, 3);
        });
        ASSERT_TRUE(answered) << program.describe();
        EXPECT_EQ(request.answer().exitCode, 0) << request.answer().err;
        EXPECT_NE(request.answer().out.find("allow"), std::string::npos) << request.answer().out;
    }
    // No card waits: the chords are gone, and Ctrl+Y is the terminal's again.
    ASSERT_TRUE(waitFor([&] { return chordsInSway(program) == "none"; })) << program.describe();
    EXPECT_TRUE(keyReaches(desktop, terminal, keyY, controlY, true, true)) << "Ctrl+Y stayed with the program";

    // Killed while a card waits, the program leaves no binding behind.
    HookPermissionRequest waiting(homes, "echo sway-killed", "sway-killed");
    ASSERT_TRUE(cardFor(program, "echo sway-killed", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor(holdsAllow)) << program.describe();
    ::kill(program.pid(), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !program.running(); }));
    EXPECT_TRUE(keyReaches(desktop, terminal, keyY, controlY, true, true))
        << "Ctrl+Y stayed bound after the program was killed";
}

void checkUsersSwayBindingStaysTheirs(UsersSwayBinding form) {
    // The user's command leaves a mark in sway's runtime folder each time it runs.
    const std::string mark = "user-binding-ran";
    const std::string command = "exec touch \"$XDG_RUNTIME_DIR/" + mark + "\"";
    std::string config;
    std::map<std::string, std::string> files;
    switch (form) {
    case UsersSwayBinding::included:
        // As configurations split up: a relative glob, variables set in the main file.
        config = "set $mod Ctrl\ninclude conf.d/*.conf\n";
        files["conf.d/50-keys.conf"] = "bindsym --no-repeat $mod+y " + command + "\n";
        break;
    case UsersSwayBinding::inMode:
        config = "mode \"passthrough\" {\n    bindsym Ctrl+y " + command + "\n    bindsym Escape mode default\n}\n";
        break;
    case UsersSwayBinding::byKeyCode: config = "bindcode --release Ctrl+29 " + command + "\n"; break;
    }
    WaylandDesktop desktop(WaylandDesktop::Compositor::sway, config, files);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::sway);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    const fs::path ran = fs::path(desktop.environment().at("XDG_RUNTIME_DIR")) / mark;
    // Ctrl+Y as the user presses it, in the mode their binding lives in.
    const auto usersBindingRuns = [&] {
        std::error_code error;
        fs::remove(ran, error);
        if (form == UsersSwayBinding::inMode && desktop.run({"swaymsg", "mode", "passthrough"}).exitCode != 0) return false;
        const bool runs = waitFor([&] {
            if (!desktop.key(keyY, true, form == UsersSwayBinding::byKeyCode)) return false;
            return waitFor([&] { return fs::exists(ran); }, 3);
        });
        if (form == UsersSwayBinding::inMode) desktop.run({"swaymsg", "mode", "default"});
        return runs;
    };
    ASSERT_TRUE(usersBindingRuns()) << "the user's own binding does not run";
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;

    {
        HookPermissionRequest request(homes, "echo users-binding", "users-binding");
        ASSERT_TRUE(cardFor(program, "echo users-binding", startLimit)) << program.describe();
        // The card's deny chord is bound; its allow chord is the user's and stays theirs.
        const auto holds = [&](const std::string& combo) {
            const auto held = chordsInSway(program);
            return held && (" " + *held + " ").find(" " + combo + " ") != std::string::npos;
        };
        ASSERT_TRUE(waitFor([&] { return holds("Ctrl+n"); })) << program.describe();
        EXPECT_FALSE(holds("Ctrl+y")) << "the user's Ctrl+Y was bound over\n" << program.log();
        if (form != UsersSwayBinding::inMode) {
            EXPECT_TRUE(usersBindingRuns()) << "Ctrl+Y did not run the user's command while the card waited";
            EXPECT_FALSE(request.done()) << "the user's Ctrl+Y answered the card";
        }
        // The card is answered with its deny chord.
        ASSERT_TRUE(waitFor([&] {
            if (!desktop.key(keyN, true)) return false;
            return waitFor([&] { return request.done(); }, 3);
        })) << program.describe();
    }
    // The card went, and with it every binding of the program's; the user's is still there.
    ASSERT_TRUE(waitFor([&] { return chordsInSway(program) == "none"; })) << program.describe();
    EXPECT_TRUE(usersBindingRuns()) << "the user's Ctrl+Y went with the card\n" << program.log();
    program.quit();
}

}  // namespace e2e
