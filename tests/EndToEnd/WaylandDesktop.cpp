#include "tests/EndToEnd/WaylandDesktop.h"

#include "Platform/ChildProcess.h"
#include "Platform/SearchPath.h"
#include "VevivaCore/Support/Json.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace e2e {

using namespace veviva;

namespace {

constexpr const char* inputScript = ZADADIZU_SOURCE_DIR "/tests/EndToEnd/wayland_input.py";
constexpr const char* terminalScript = ZADADIZU_SOURCE_DIR "/tests/EndToEnd/terminal_probe.py";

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

}  // namespace

bool WaylandDesktop::toolsInstalled(Compositor compositor) {
    for (const char* tool : {"/usr/bin/Xwayland", "/usr/bin/foot", "/usr/bin/python3"})
        if (!searchpath::isExecutableFile(tool)) return false;
    for (const char* tool : {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/grim", "/usr/bin/setpriv", "/usr/bin/xhost"})
        if (!searchpath::isExecutableFile(tool)) return false;
    return unprivilegedAccount().has_value();
}

WaylandDesktop::WaylandDesktop(Compositor compositor) : compositor_(compositor) {
    if (!toolsInstalled(compositor)) {
        failure_ = "the Wayland desktop's tools are not installed";
        return;
    }
    if (!startSway()) return;
    startPointer();
}

WaylandDesktop::~WaylandDesktop() {
    pointer_.reset();
    if (compositorPid_ > 0) ChildProcess::stopGroup(compositorPid_, 5.0);
}

std::map<std::string, std::string> WaylandDesktop::environment() const {
    std::map<std::string, std::string> out{{"WAYLAND_DISPLAY", waylandDisplay_},
                                           {"XDG_RUNTIME_DIR", runtime_.string()},
                                           {"DISPLAY", display_}};
    if (!swaySocket_.empty()) out["SWAYSOCK"] = swaySocket_;
    return out;
}

bool WaylandDesktop::waitUntilUp(const fs::path& log) {
    const bool up = waitFor([&] {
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
    }, startLimit);
    if (!up) failure_ = "the compositor did not come up:\n" + fileText(log);
    return up;
}

bool WaylandDesktop::startSway() {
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
    testsupport::writeText(config, "output HEADLESS-1 resolution " + std::to_string(width) + "x" + std::to_string(height) +
                                       " position 0 0 background #404040 solid_color\n"
                                       "xwayland force\n"
                                       "default_border none\n"
                                       "focus_follows_mouse no\n"
                                       // The program runs as root, Xwayland as the compositor's user.
                                       "exec /bin/sh -c 'xhost +si:localuser:root && "
                                       "printf %s \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\"'\n");
    ::chmod(config.c_str(), 0644);
    const std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime_.string()},
        {"LANG", "C.UTF-8"}, {"WLR_BACKENDS", "headless"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
        {"WLR_RENDERER", "pixman"}, {"WLR_HEADLESS_OUTPUTS", "1"}};
    const fs::path log = dir_.path() / "compositor.log";
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    compositorPid_ = ChildProcess::spawn(
        {.executable = "/usr/bin/setpriv",
         .arguments = {"setpriv", "--reuid=" + std::to_string(account->first), "--regid=" + std::to_string(account->second),
                       "--clear-groups", "--", "/usr/bin/sway", "--config", config.string()},
         .environment = environment,
         .workingDirectory = home,
         .standardOutput = out,
         .standardError = out,
         .nullInput = true,
         .newProcessGroup = true});
    ::close(out);
    return waitUntilUp(log);
}

bool WaylandDesktop::startPointer() {
    auto environment = this->environment();
    environment["PATH"] = "/usr/bin:/bin";
    pointer_ = std::make_unique<testsupport::PeerProcess>(
        "/usr/bin/python3", std::vector<std::string>{inputScript, std::to_string(width), std::to_string(height)},
        environment);
    const auto ready = pointer_->readLine(stepLimit);
    if (ready != "ready") failure_ = "the virtual pointer did not start: " + ready.value_or("(nothing)");
    return failure_.empty();
}

bool WaylandDesktop::moveTo(int x, int y) {
    if (!pointer_ || !pointer_->writeLine("move " + std::to_string(x) + " " + std::to_string(y))) return false;
    return pointer_->readLine(stepLimit) == "ok";
}

bool WaylandDesktop::click(int x, int y, const std::string& button) {
    if (!moveTo(x, y) || !pointer_->writeLine("click " + button)) return false;
    return pointer_->readLine(stepLimit) == "ok";
}

testsupport::ProcessResult WaylandDesktop::run(std::vector<std::string> arguments) {
    testsupport::ProcessOptions options;
    for (const auto& [name, value] : environment()) options.environment[name] = value;
    if (arguments[0].find('/') == std::string::npos) arguments[0] = "/usr/bin/" + arguments[0];
    return testsupport::runProcess(arguments, options);
}

std::optional<int> WaylandDesktop::focusedPid() {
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

std::optional<QImage> WaylandDesktop::screenshot(const std::string& name) {
    if (compositor_ != Compositor::sway) return std::nullopt;
    const fs::path file = artifactsFolder() / (name + ".png");
    if (run({"grim", file.string()}).exitCode != 0) return std::nullopt;
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return std::nullopt;
    std::printf("screenshot: %s\n", file.c_str());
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
    std::vector<std::string> arguments{"foot", "--title=" + title, "--app-id=" + title, "-o", "colors.background=ffffff",
                                       "-o", "colors.foreground=000000"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    pid_ = ChildProcess::spawn({.executable = "/usr/bin/foot",
                                .arguments = arguments,
                                .environment = environment,
                                .nullInput = true,
                                .newProcessGroup = true});
    shown_ = waitFor([&] {
        if (probe && fileText(record_).find("ready") == std::string::npos) return false;
        return !desktop.knowsFocus() || desktop.focusedPid() == pid_;
    }, startLimit);
}

WaylandTerminal::~WaylandTerminal() {
    if (pid_ > 0) ChildProcess::stopGroup(pid_, 2.0);
}

std::vector<std::string> WaylandTerminal::lines() const {
    std::vector<std::string> out;
    std::istringstream in(fileText(record_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

int WaylandTerminal::clicks() const {
    int count = 0;
    for (const auto& line : lines()) count += line.starts_with("click ") ? 1 : 0;
    return count;
}

std::vector<std::string> WaylandTerminal::keys() const {
    std::vector<std::string> out;
    for (const auto& line : lines())
        if (line.starts_with("key ")) out.push_back(line.substr(4));
    return out;
}

}  // namespace e2e
