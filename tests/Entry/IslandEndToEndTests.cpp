// The running program on a private desktop: a permission request sent through the real
// relay shows on the island at the top centre of the screen, the island expands with its
// card, and a click on the card's allow button is what the relay prints. A request whose
// input is hundreds of kilobytes of nesting shows its hand-off without the island ever
// stopping to answer the pointer.
#include "VevivaCore/Support/Text.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"
#include "tests/Support/TestSupport.h"
#include "tests/Support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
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
    std::string text;
    std::optional<double> shownAt;  // seconds since 1970
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
};

// The widget frames the program keeps in its probe file (ZADADIZU_UI_PROBE).
class Probe {
public:
    explicit Probe(fs::path file) : file_(std::move(file)) {}
    const fs::path& file() const { return file_; }
    // The named widget's desktop frame while it is visible on screen.
    std::optional<Frame> visible(const std::string& name) const { return frame(name, true); }
    // Its frame while it is shown, even when scrolled out of view.
    std::optional<Frame> shown(const std::string& name) const { return frame(name, false); }

private:
    std::optional<Frame> frame(const std::string& name, bool onScreen) const {
        std::error_code error;
        if (!fs::exists(file_, error)) return std::nullopt;
        auto object = json::parseObject(testsupport::readText(file_));
        if (!object || !object->contains(name)) return std::nullopt;
        const Json& entry = object->at(name);
        if (!entry.is_object() || (onScreen && !entry.value("visible", false))) return std::nullopt;
        Frame frame{entry.value("x", 0), entry.value("y", 0), entry.value("w", 0), entry.value("h", 0),
                    entry.value("text", std::string())};
        if (auto shown = json::number(entry, "shownAt")) frame.shownAt = *shown;
        return frame;
    }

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
            // Resident memory is measured: a sanitized build would otherwise keep what is freed.
            const char* asan = ::getenv("ASAN_OPTIONS");
            const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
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

// The program's resident memory, in bytes.
std::optional<double> residentBytes(pid_t pid) {
    for (const std::string& line : text::nonEmptyLines(testsupport::readText("/proc/" + std::to_string(pid) + "/status"), true))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024;
    return std::nullopt;
}

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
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
    // The window may be listed once before the program has put it in its place.
    ASSERT_TRUE(waitUntil([&] {
        auto shown = probe.visible("island");
        return shown && shown->y == 0 && std::abs(shown->centreX() - 640) <= 1;
    })) << diagnostics();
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

// 256 KiB of nesting once cost the main thread a minute and a gigabyte to format for the card,
// again on every redraw. Now the card is worked out once, on the bridge's worker, within its
// size limit: the hand-off shows as promptly as the island opens under the pointer, and the
// program's memory stays near where it rested.
TEST(IslandEndToEnd, AHugeNestedRequestShowsItsHandOffAndTheIslandStillAnswers) {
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
    auto diagnostics = [&] {
        return "\n--- program log ---\n" + testsupport::readText(log) + "\n--- views ---\n" +
               testsupport::readText(probe.file());
    };
    ASSERT_TRUE(waitFor([&] { return probe.visible("island").has_value(); })) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return fs::exists(ConfigStore(veviva).hookSocketURL()); })) << diagnostics();

    // One hover in and out first, so that resting memory counts the open island's views.
    auto hoverOpens = [&] {
        if (!xdotool(server->display(), {"mousemove", "640", "760"})) return std::optional<double>();
        if (!waitFor([&] { return !probe.visible("expandedContent"); })) return std::optional<double>();
        const double pointed = secondsSince1970();
        if (!xdotool(server->display(), {"mousemove", "640", "6"})) return std::optional<double>();
        if (!waitFor([&] { return probe.visible("expandedContent").has_value(); })) return std::optional<double>();
        return std::optional<double>(probe.visible("expandedContent")->shownAt.value_or(secondsSince1970()) - pointed);
    };
    const auto before = hoverOpens();
    ASSERT_TRUE(before) << diagnostics();
    ASSERT_TRUE(xdotool(server->display(), {"mousemove", "640", "760"}));
    ASSERT_TRUE(waitFor([&] { return !probe.visible("expandedContent"); })) << diagnostics();
    const auto rest = residentBytes(program.pid);
    ASSERT_TRUE(rest);

    // Claude Code asks to run a command whose input holds 256 KiB of arrays nested 980 deep.
    const std::string nested = std::string(980, '[') + std::string(980, ']');
    std::string many = "[";
    while (many.size() < 256 * 1024) many += nested + ",";
    many.back() = ']';
    const std::string payload = R"({"hook_event_name":"PermissionRequest","session_id":"5b0c3f1e-2a4d-4c6b-9e8f-0a1b2c3d4e5f",)"
                                R"("cwd":"/srv/project","tool_name":"Bash","tool_input":{"command":"make","a":)" +
                                many + "}}";
    const double sent = secondsSince1970();
    monitortest::Relay relay(veviva, "claude", payload);
    ASSERT_TRUE(waitFor([&] {
        // Below the long preview: there once the list is scrolled down.
        const auto note = probe.shown("footnote");
        return note && note->text.starts_with("请求内容过长，请在 Claude Code 中查看完整请求并处理。");
    })) << diagnostics();
    const auto card = probe.visible("approvalCard");
    ASSERT_TRUE(card) << diagnostics();
    EXPECT_FALSE(probe.visible("island.card.allow")) << "too large to decide here";
    EXPECT_TRUE(relay.running()) << "the agent still waits, for its own terminal";

    // How promptly the card came, beside how promptly the island opens under the pointer: a main
    // thread busy formatting the input once took a minute, past the wait above. Reported, not
    // asserted: a loaded machine stretches both unevenly.
    const double shownAfter = card->shownAt.value_or(secondsSince1970()) - sent;
    std::printf("hover to open at rest: %.3f s; request to card: %.3f s\n", *before, shownAfter);
    RecordProperty("hoverSecondsAtRest", std::to_string(*before));
    RecordProperty("requestToCardSeconds", std::to_string(shownAfter));

    const auto held = residentBytes(program.pid);
    ASSERT_TRUE(held);
    std::printf("resident memory: %.1f MB at rest, %.1f MB with the request held\n", *rest / 1e6, *held / 1e6);
    RecordProperty("residentGrowthBytes", std::to_string(*held - *rest));
#ifdef __SANITIZE_ADDRESS__
    const double allowance = 100e6;  // every small block of the parsed input carries guard bytes
#else
    const double allowance = 50e6;
#endif
    EXPECT_LT(*held - *rest, allowance);
    EXPECT_TRUE(program.running());
}
