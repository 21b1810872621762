// A Claude Code session as the user meets it in the running program with an AI model set up:
// the model (a fake OpenAI-compatible endpoint over TLS, reached through the test authority and
// ZADADIZU_RESOLVE) writes the row's status line and the short titles of the strip and the row,
// the file the agent wrote gives the row its files chip, a Bark push leaves while the screen is
// blanked (and none while the user is there), and a click on the row brings the terminal's
// window forward.
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/ProjectFolder.h"
#include "tests/Support/TestAuthority.h"

#include "Platform/Process/ChildProcess.h"

#include <mutex>

using namespace e2e;
using testsupport::HttpsTestServer;
using testsupport::TempDir;
using testsupport::TestAuthority;

namespace {

const std::string shortTitle = "问候文件";
const std::string statusLine = "写好了问候文件";

// The model and the Bark server behind one certificate for both real host names.
struct Peers {
    TestAuthority authority;
    std::unique_ptr<HttpsTestServer> server;
    std::mutex mutex;
    std::vector<Json> pushes;
    int titleRequests = 0, statusRequests = 0;

    explicit Peers(const fs::path& folder) : authority(folder) {
        if (!authority.ok()) return;
        server = std::make_unique<HttpsTestServer>(authority.issue({"api.openai.com", "api.day.app"}, "peers"),
                                                   [this](const HttpsTestServer::Request& r) { return answer(r); });
    }

    HttpsTestServer::Reply answer(const HttpsTestServer::Request& request) {
        const auto json = [](const Json& body) {
            return HttpsTestServer::Reply{
                .status = 200, .body = body.dump(), .headers = {{"Content-Type", "application/json"}}};
        };
        auto body = veviva::json::parseObject(request.body);
        std::lock_guard lock(mutex);
        if (request.target == "/push" && body) {
            pushes.push_back(*body);
            return json({{"code", 200}, {"message", "success"}});
        }
        if (request.target != "/v1/chat/completions" || !body) return {.status = 404};
        const std::string asked = body->dump();
        std::string reply;
        if (asked.find("你是新闻编辑") != std::string::npos) {
            ++titleRequests;
            reply = shortTitle;
        } else if (asked.find("你是开发者的任务副驾") != std::string::npos) {
            ++statusRequests;
            reply = "done " + statusLine;
        } else {
            return {.status = 400};
        }
        return json({{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", reply}}}}})}});
    }

    std::vector<Json> pushesSoFar() {
        std::lock_guard lock(mutex);
        return pushes;
    }
    // The program's way to both: the authority, and the names straight to the server.
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> out{{"SSL_CERT_FILE", authority.bundle().string()}};
        const std::string port = std::to_string(server->port());
        routeToFakes(out, {{"api.openai.com", port}, {"api.day.app", port}});
        return out;
    }
};

// The X server's screen saver, switched on or off the way a locking desktop does (the core
// ForceScreenSaver request); the program reads its state through the screen saver extension.
bool forceScreenSaver(Desktop& desktop, bool on) {
    const std::string script =
        "import ctypes\n"
        "x = ctypes.CDLL('libX11.so.6')\n"
        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
        "d = x.XOpenDisplay(None)\n"
        "assert d\n"
        "x.XSetScreenSaver(ctypes.c_void_p(d), 600, 600, 0, 0)\n"
        "x.XForceScreenSaver(ctypes.c_void_p(d), " +
        std::string(on ? "1" : "0") +
        ")\n"
        "x.XFlush(ctypes.c_void_p(d))\n"
        "x.XCloseDisplay(ctypes.c_void_p(d))\n";
    return desktop.run({"python3", "-c", script}).exitCode == 0;
}

// The island's one listed row in the probe's snapshot, once the island is expanded.
std::optional<std::string> rowName(const Json& snapshot) {
    for (const auto& [name, widget] : snapshot.items())
        if (name.starts_with("island.row.") && widget.value("visible", false)) return name;
    return std::nullopt;
}

std::string spoken(const Json& snapshot, const std::string& name) {
    if (!snapshot.contains(name)) return "";
    return snapshot[name].value("accessibleName", "");
}

// The window the window manager calls active, as xdotool prints it.
std::string activeWindow(Desktop& desktop) { return veviva::text::trim(desktop.run({"xdotool", "getactivewindow"}).out); }

}  // namespace

TEST(EndToEnd, AClaudeSessionGetsItsAIContentFilesPushAndTerminalWindow) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    // The monitor leaves out sessions that work in a temporary folder.
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;

    Peers peers(on.dir.path());
    ASSERT_TRUE(peers.server && peers.server->ok()) << (peers.server ? peers.server->failure() : "no authority");
    veviva::AISummaryConfig{.enabled = true,
                            .endpoint = peers.server->url("api.openai.com", "/v1/chat/completions"),
                            .apiKey = "sk-test-model-key",
                            .model = "test-model"}
        .save(veviva::ConfigStore(homes.veviva));
    // Pushes on, for the away user only (the default), to the fake Bark server.
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"push.enabled", true},
                                                                {"push.server", peers.server->url("api.day.app", "")},
                                                                {"push.deviceKey", "test-device-key"}}
                                                               .dump());
    ASSERT_EQ(on.startProgram(peers.environment()), "");
    Program& program = *on.program;

    // The user is away (the screen saver runs) when the agent asks to write its file: the
    // request goes to the phone.
    ASSERT_TRUE(forceScreenSaver(desktop, true));
    // A Markdown file: one of the kinds of file a session's files chip counts.
    ASSERT_EQ(
        on.startClaude(claudePath, "edit", "Write the greeting into the target file", {}, {"--target-name", "GREETING.md"}),
        "");
    ClaudeInTmux& agent = *on.agent;
    const fs::path target = homes.project / "GREETING.md";
    ASSERT_TRUE(program.waitForWidget("island.card.allow", startLimit)) << agent.screen() << program.describe();
    ASSERT_TRUE(waitFor([&] { return !peers.pushesSoFar().empty(); })) << program.describe();
    const Json push = peers.pushesSoFar().front();
    EXPECT_EQ(push.value("title", ""), "Claude Code 需要审批") << push.dump();
    EXPECT_EQ(push.value("device_key", ""), "test-device-key");
    desktop.screenshot("1-away");

    // Back at the computer, the user allows the write and then the edit on the island's card.
    ASSERT_TRUE(forceScreenSaver(desktop, false));
    const auto fileHolds = [&](const std::string& text) {
        return fs::exists(target) && testsupport::readText(target) == text;
    };
    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return fileHolds("alpha\nbeta\n"); }))
        << agent.screen() << program.describe();
    ASSERT_TRUE(program.waitForWidget("island.card.allow")) << agent.screen();
    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return fileHolds("alpha\ngamma\n"); }))
        << agent.screen() << program.describe();
    // The pointer leaves, and the island goes back to its strip.
    desktop.moveTo(20, 700);
    ASSERT_TRUE(waitFor([&] { return program.waitForWidget("compactGlance", 0).has_value(); })) << program.describe();

    // The strip names the finished session by the model's short title, and what it did.
    EXPECT_TRUE(waitFor([&] {
        auto snapshot = program.probe();
        return snapshot && spoken(*snapshot, "focusTitle") == shortTitle &&
               spoken(*snapshot, "focusDetail").starts_with("完成 ");
    })) << program.describe();
    auto snapshot = program.probe();
    ASSERT_TRUE(snapshot);
    const std::string label = spoken(*snapshot, "compactGlance");
    EXPECT_TRUE(label == "展开 AI 任务灵动岛，0 个任务等你处理，0 个运行中，1 条新动态" ||
                (label.starts_with("展开 AI 任务灵动岛，Claude Code，") && label.ends_with("，已完成")))
        << label;
    desktop.screenshot("1-compact");

    // The row: the model's status line, the short title beside the place, the files chip.
    std::string row;
    const auto rowShowsTheContent = [&](const Json& s) {
        auto name = rowName(s);
        if (!name) return false;
        row = *name;
        return spoken(s, "headline") == statusLine && spoken(s, "filesChip") == "1 个附件" &&
               spoken(s, "placeLine").find(shortTitle) != std::string::npos;
    };
    EXPECT_TRUE(expandedIslandShows(program, desktop, rowShowsTheContent)) << program.describe();
    desktop.screenshot("2-row");
    EXPECT_GE(peers.statusRequests, 1);
    EXPECT_GE(peers.titleRequests, 1);
    // While the user was present nothing more went to the phone.
    EXPECT_EQ(peers.pushesSoFar().size(), 1u);
    // The row reads "<project>  <short title>": the headline shows the status line, not the title.
    snapshot = program.probe();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(spoken(*snapshot, "placeLine").starts_with(homes.project.filename().string() + "  "))
        << spoken(*snapshot, "placeLine");

    // The terminal in a window of its own, then out of sight; a click on the row brings it back.
    auto environment = veviva::ChildProcess::currentEnvironment();
    for (const auto& [name, value] : homes.environment()) environment[name] = value;
    environment["DISPLAY"] = desktop.display();
    environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment.erase("TMUX");
    environment.erase("TMUX_PANE");
    const int kitty = veviva::ChildProcess::spawn(
        {.executable = "/usr/bin/kitty",
         .arguments = {"kitty", "--config", "NONE", "/usr/bin/tmux", "-S", agent.socket(), "attach", "-t", "agent"},
         .environment = environment,
         .nullInput = true,
         .newProcessGroup = true});
    struct Stop {
        int pid;
        ~Stop() { veviva::ChildProcess::stopGroup(pid, 2.0); }
    } stopKitty{kitty};
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = activeWindow(desktop);
            return !window.empty() &&
                   veviva::text::trim(desktop.run({"xdotool", "getwindowpid", window}).out) == std::to_string(kitty) &&
                   agent.tmux({"list-clients"}).out.find("agent") != std::string::npos;
        },
        startLimit))
        << "kitty never showed its window";
    desktop.run({"xdotool", "windowminimize", "--sync", window});
    ASSERT_TRUE(waitFor([&] { return activeWindow(desktop) != window; })) << "the terminal stayed in front";

    ASSERT_TRUE(expandedIslandShows(program, desktop, [&](const Json& s) { return rowName(s) == row; }))
        << program.describe();
    ASSERT_TRUE(program.clickWidget(row));
    EXPECT_TRUE(waitFor([&] { return activeWindow(desktop) == window; })) << program.describe();
    desktop.screenshot("3-terminal-in-front");
    program.quit();  // its clean exit is checked where the program is started for that alone
}
