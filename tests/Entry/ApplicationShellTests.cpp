// The running program on a private desktop with a system tray: the tray icon, one instance
// at a time, the application hot keys, a refused configuration folder and a clean quit.
#include "tests/Support/TestSupport.h"
#include "tests/Support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, double seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// One private desktop (Xvfb + openbox) with trayer as its XEmbed system tray.
struct Desktop {
    std::unique_ptr<testsupport::XServer> server;
    pid_t trayer = -1;
    std::string failure;

    Desktop() {
        server = testsupport::XServer::start();
        if (!server) {
            failure = testsupport::XServer::lastError();
            return;
        }
        trayer = ::fork();
        if (trayer == 0) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                     "24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!waitFor([&] { return !panelWindow().empty(); }, 60)) failure = "trayer never showed its panel";
    }
    ~Desktop() {
        if (trayer > 0) {
            ::kill(trayer, SIGTERM);
            ::waitpid(trayer, nullptr, 0);
        }
    }

    std::string run(std::vector<std::string> arguments) {
        testsupport::ProcessOptions options;
        options.environment["DISPLAY"] = server->display();
        if (arguments[0].find('/') == std::string::npos) arguments[0] = "/usr/bin/" + arguments[0];
        return testsupport::runProcess(arguments, options).out;
    }
    // The tray's panel window, as "0x…", or empty.
    std::string panelWindow() {
        std::string tree = run({"xwininfo", "-root", "-tree"});
        auto at = tree.find("(\"panel\" \"trayer\")");
        if (at == std::string::npos) return {};
        auto start = tree.rfind("0x", at);
        return tree.substr(start, tree.find(' ', start) - start);
    }
    // The windows of a process (by _NET_WM_PID), as "0x…".
    std::vector<std::string> windowsOf(pid_t pid) {
        std::vector<std::string> ids;
        std::istringstream in(run({"xdotool", "search", "--pid", std::to_string(pid)}));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "0x%lx", std::stoul(line));
            ids.push_back(buffer);
        }
        return ids;
    }
    // Whether one of the process's windows is embedded in the tray's panel.
    bool trayHolds(pid_t pid) {
        std::string panel = panelWindow();
        if (panel.empty()) return false;
        std::string tree = run({"xwininfo", "-tree", "-id", panel});
        for (const std::string& id : windowsOf(pid))
            if (tree.find(id + " ") != std::string::npos) return true;
        return false;
    }
};

struct Program {
    pid_t pid = -1;
    int status = 0;
    bool ended = false;

    Program(const std::string& display, const fs::path& veviva, const fs::path& home, const fs::path& log,
            std::vector<std::string> extra = {}, std::map<std::string, std::string> environment = {}) {
        pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("VEVIVA_HOME", veviva.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the XEmbed tray, not a StatusNotifier host
            // Qt's libraries leave allocations of their own behind at exit (the program's leak
            // check reads the same list as the test programs).
            ::setenv("LSAN_OPTIONS", "suppressions=" ZADADIZU_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0", 1);
            for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
                ::setenv(name, "http://127.0.0.1:9", 1);
            ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
            ::setenv("no_proxy", "127.0.0.1,localhost", 1);
            ::setenv("ZADADIZU_LOG_STDERR", "1", 1);  // the log is what the test reads and prints
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            int devnull = ::open("/dev/null", O_RDWR);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(devnull, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv{const_cast<char*>(ZADADIZU_EXECUTABLE)};
            for (auto& a : extra) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ZADADIZU_EXECUTABLE, argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (!ended && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool wait(double seconds = 60) {
        if (ended) return true;
        ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds);
        return ended;
    }
    bool exitedCleanly() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

bool lockIsFree(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

#define REQUIRE_DESKTOP(desktop)                                                                   \
    do {                                                                                           \
        if (!testsupport::XServer::toolsInstalled() || ::access("/usr/bin/trayer", X_OK) != 0) {   \
            if (testsupport::inCI()) FAIL() << "Xvfb, openbox, xdotool or trayer is missing in CI"; \
            GTEST_SKIP() << "Xvfb, openbox, xdotool or trayer is not installed";                    \
        }                                                                                          \
        ASSERT_TRUE(desktop.failure.empty()) << desktop.failure;                                   \
    } while (false)

// A profile whose program (an application folder with its AppRun) appends one line to a
// file each time it is started.
void writeConfiguration(const fs::path& veviva, const fs::path& counter, const fs::path& application) {
    fs::create_directories(application);
    const fs::path script = application / "AppRun";
    testsupport::writeText(script, "#!/bin/sh\necho started >> '" + counter.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // ⌃⌥K: key code 40 is K, control 2 + option 4.
    testsupport::writeText(veviva / "config.json",
                           R"({"version":1,"proxy":{"enabled":false,"protocol":"http","host":"127.0.0.1","port":7890,"bypass":[]},)"
                           R"("profiles":[{"id":"counter","name":"Counter","kind":"gui","path":")" +
                               application.string() +
                               R"(","arguments":[],"launchMethod":"environment","hotKey":{"keyCode":40,"modifiers":6}}]})");
}

}  // namespace

TEST(ApplicationShell, TrayOneInstanceHotKeyAndCleanQuit) {
    Desktop desktop;
    REQUIRE_DESKTOP(desktop);
    TempDir temp;
    const fs::path veviva = temp / "Veviva", home = temp / "home", log = temp / "app.log";
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    fs::create_directory(veviva);
    ::chmod(veviva.c_str(), 0700);
    writeConfiguration(veviva, temp / "counter", temp / "Counter.app");
    // A Claude Code whose listing never answers, under a limit far beyond the wait for the quit.
    const fs::path tools = temp / "tools", listing = temp / "listing-started";
    fs::create_directories(home / ".claude" / "projects");
    testsupport::writeText(tools / "claude", "#!/bin/sh\necho \"$*\" >> '" + listing.string() + "'\nexec sleep 600\n");
    ::chmod((tools / "claude").c_str(), 0755);
    const std::map<std::string, std::string> slowListing{
        {"PATH", tools.string() + ":" + std::getenv("PATH")}, {"ZADADIZU_CLAUDE_LISTING_SECONDS", "600"}};

    Program first(desktop.server->display(), veviva, home, log, {}, slowListing);
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(first.pid); })) << testsupport::readText(log);
    ASSERT_TRUE(waitFor([&] { return fs::exists(veviva / "hooks.sock"); }));
    EXPECT_EQ(testsupport::fileMode(veviva), 0700u);
    EXPECT_FALSE(lockIsFree(veviva / "launcher.lock"));

    // A second instance goes quietly and leaves the first alone.
    Program second(desktop.server->display(), veviva, home, temp / "second.log");
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.exitedCleanly());
    EXPECT_TRUE(desktop.trayHolds(first.pid));
    EXPECT_TRUE(fs::exists(veviva / "hooks.sock"));

    // The profile's chord runs it once, pressed once the program holds it.
    ASSERT_TRUE(waitFor([&] {
        const std::string text = testsupport::readText(log);
        const auto at = text.rfind("chords ZRVK held: ");
        return at != std::string::npos && text.substr(at, text.find('\n', at) - at).find("counter") != std::string::npos;
    })) << testsupport::readText(log);
    ASSERT_TRUE(desktop.run({"xdotool", "key", "ctrl+alt+k"}).empty());
    ASSERT_TRUE(waitFor([&] { return fs::exists(temp / "counter"); }, 60)) << testsupport::readText(log);
    // The launch settles before the count is read (the launcher waits for the program it started).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(testsupport::readText(temp / "counter"), "started\n");

    // The tray menu open (a popup that holds the pointer) when SIGTERM arrives: the menu ends
    // and the program quits through the normal path, without waiting for the listing.
    ASSERT_TRUE(waitFor([&] { return fs::exists(listing); })) << testsupport::readText(log);
    desktop.run({"xdotool", "mousemove", "1270", "12", "click", "1"});
    EXPECT_TRUE(waitFor([&] {
        std::string visible = desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(first.pid)});
        return std::count(visible.begin(), visible.end(), '\n') >= 2;  // the icon and its open menu
    }, 30));
    ::kill(first.pid, SIGTERM);
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(first.exitedCleanly()) << testsupport::readText(log);
    EXPECT_FALSE(fs::exists(veviva / "hooks.sock"));
    EXPECT_TRUE(lockIsFree(veviva / "launcher.lock"));
    ASSERT_TRUE(fs::exists(veviva / "status.json"));
    EXPECT_NE(testsupport::readText(veviva / "status.json").find("updatedAt"), std::string::npos);
}

TEST(ApplicationShell, AConfigurationFolderOthersCanWriteIsRefusedWithTheAlert) {
    Desktop desktop;
    REQUIRE_DESKTOP(desktop);
    TempDir temp;
    const fs::path veviva = temp / "Veviva", home = temp / "home", log = temp / "app.log";
    fs::create_directories(home / "run");
    ::chmod((home / "run").c_str(), 0700);
    fs::create_directory(veviva);
    ::chmod(veviva.c_str(), 0777);

    Program program(desktop.server->display(), veviva, home, log);
    // The alert is up: a window of the program named after it.
    std::string alert;
    ASSERT_TRUE(waitFor([&] {
        alert = desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid)});
        return !alert.empty();
    })) << testsupport::readText(log);
    EXPECT_FALSE(fs::exists(veviva / "launcher.lock"));
    EXPECT_FALSE(fs::exists(veviva / "hooks.sock"));
    EXPECT_EQ(testsupport::fileMode(veviva), 0777u);  // never re-moded
    EXPECT_FALSE(desktop.trayHolds(program.pid));
    // Confirming the alert ends the program.
    desktop.run({"xdotool", "windowactivate", "--sync", alert.substr(0, alert.find('\n')), "key", "Return"});
    ASSERT_TRUE(program.wait());
    EXPECT_TRUE(program.exitedCleanly());
}
