// The running program on a private desktop: a permission request sent through the real
// relay shows on the island at the top centre of the screen, the island expands with its
// card, and a click on the card's allow button is what the relay prints.
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::TempDir;
using namespace veviva;

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double islandLimit = 90;  // a loaded machine; never reached when things work

bool waitUntil(const std::function<bool()>& done, double seconds = islandLimit) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (SteadyClock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

struct Frame {
    int x = 0, y = 0, w = 0, h = 0;
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
};

// The widget frames the program keeps in its probe file (ZADADIZU_UI_PROBE).
class Probe {
public:
    explicit Probe(fs::path file) : file_(std::move(file)) {}
    const fs::path& file() const { return file_; }
    // The named widget's desktop frame while it is visible on screen.
    std::optional<Frame> visible(const std::string& name) const {
        std::error_code error;
        if (!fs::exists(file_, error)) return std::nullopt;
        auto object = json::parseObject(testsupport::readText(file_));
        if (!object || !object->contains(name)) return std::nullopt;
        const Json& entry = object->at(name);
        if (!entry.is_object() || !entry.value("visible", false)) return std::nullopt;
        return Frame{entry.value("x", 0), entry.value("y", 0), entry.value("w", 0), entry.value("h", 0)};
    }

private:
    fs::path file_;
};

// The program in application mode with private homes, on `display`.
struct IslandProgram {
    pid_t pid = -1;

    IslandProgram(const std::string& display, const fs::path& veviva, const fs::path& home, const fs::path& log,
            const fs::path& probe) {
        pid = ::fork();
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("VEVIVA_HOME", veviva.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
            ::setenv("CODEX_HOME", (home / ".codex").c_str(), 1);
            ::setenv("CLAUDE_CONFIG_DIR", (home / ".claude").c_str(), 1);
            ::setenv("ZADADIZU_UI_PROBE", probe.c_str(), 1);
            ::setenv("ZADADIZU_REDUCE_MOTION", "1", 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("LSAN_OPTIONS", "suppressions=" ZADADIZU_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0", 1);
            for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
                ::setenv(name, "http://127.0.0.1:9", 1);
            ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
            ::setenv("no_proxy", "127.0.0.1,localhost", 1);
            int devnull = ::open("/dev/null", O_RDWR);
            int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(devnull, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            char* argv[] = {const_cast<char*>(ZADADIZU_EXECUTABLE), nullptr};
            ::execv(ZADADIZU_EXECUTABLE, argv);
            ::_exit(127);
        }
    }
    ~IslandProgram() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool running() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

bool xdotool(const std::string& display, const std::vector<std::string>& arguments) {
    testsupport::ProcessOptions options;
    options.environment["DISPLAY"] = display;
    std::vector<std::string> command{"/usr/bin/xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::runProcess(command, options).exitCode == 0;
}

}  // namespace

TEST(IslandEndToEnd, APermissionThroughTheRelayIsAllowedByAClickOnTheIsland) {
    if (!testsupport::XServer::toolsInstalled()) {
        if (testsupport::inCI()) FAIL() << "Xvfb, openbox or xdotool is missing in CI";
        GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
    }
    auto server = testsupport::XServer::start();
    ASSERT_TRUE(server) << testsupport::XServer::lastError();
    TempDir temp;
    const fs::path veviva = temp / "Veviva", home = temp / "home", log = temp / "app.log";
    for (const fs::path& folder : {veviva, home, home / "run", home / ".codex", home / ".claude"}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
    }
    Probe probe(temp / "probe.json");
    IslandProgram program(server->display(), veviva, home, log, probe.file());
    auto diagnostics = [&] { return "\n--- program log ---\n" + testsupport::readText(log); };

    // The island hangs from the top edge at the centre of the 1280-pixel screen.
    ASSERT_TRUE(waitUntil([&] { return probe.visible("island").has_value(); })) << diagnostics();
    const Frame island = *probe.visible("island");
    EXPECT_EQ(island.y, 0);
    EXPECT_NEAR(island.centreX(), 640, 1);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ConfigStore(veviva).hookSocketURL()); })) << diagnostics();
    EXPECT_FALSE(probe.visible("island.card.allow")) << "nothing waits yet";

    // Hovering over the strip opens the island; leaving it lets it close again.
    EXPECT_FALSE(probe.visible("expandedContent"));
    ASSERT_TRUE(xdotool(server->display(), {"mousemove", "640", "6"}));
    ASSERT_TRUE(waitUntil([&] { return probe.visible("expandedContent").has_value(); })) << diagnostics();
    ASSERT_TRUE(xdotool(server->display(), {"mousemove", "640", "760"}));
    ASSERT_TRUE(waitUntil([&] { return !probe.visible("expandedContent"); })) << diagnostics();

    // Claude Code asks to run a command: the island expands with the request's card.
    monitortest::Relay relay(veviva, "claude", monitortest::fixture("claude/bash-PermissionRequest.json"));
    ASSERT_TRUE(waitUntil([&] { return probe.visible("island.card.allow").has_value(); })) << diagnostics();
    EXPECT_TRUE(probe.visible("expandedContent")) << "a waiting request opens the island by itself";
    EXPECT_TRUE(probe.visible("attentionSection"));
    EXPECT_TRUE(probe.visible("island.card.deny"));
    EXPECT_TRUE(relay.running()) << "the agent waits for the user";

    // The user clicks allow: the decision goes back through the monitor to the waiting agent.
    const Frame allow = *probe.visible("island.card.allow");
    ASSERT_TRUE(xdotool(server->display(), {"mousemove", std::to_string(allow.centreX()),
                                            std::to_string(allow.centreY())}));
    // The island keeps its card while the pointer is on it; the click lands on the button.
    ASSERT_TRUE(waitUntil([&] { return probe.visible("island.card.allow").has_value(); }, 60));
    ASSERT_TRUE(xdotool(server->display(), {"click", "1"}));
    EXPECT_EQ(relay.printed(islandLimit),
              std::optional<std::string>(
                  R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"))
        << diagnostics();
    EXPECT_EQ(relay.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !probe.visible("island.card.allow"); })) << "the card goes once answered";
    EXPECT_TRUE(program.running());
}
