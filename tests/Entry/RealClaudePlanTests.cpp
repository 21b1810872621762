// A plan approved on the card, against the real Claude Code driven in tmux, offline: the
// relay carries the reply, and Claude Code leaves plan mode for the chosen one.
#include "Platform/ChildProcess.h"
#include "Platform/Workspace.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef ZADADIZU_EXECUTABLE

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace veviva;
using namespace veviva::AgentHookAdapter;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The fake model endpoint, stopped with the test.
class MockModel {
public:
    MockModel(int port, const fs::path& logs) {
        pid_ = ChildProcess::spawn({.executable = "/usr/bin/python3",
                                    .arguments = {"/usr/bin/python3", (testsupport::offlineAgentsFolder() / "mock_anthropic.py").string(),
                                                  "--port", std::to_string(port), "--scenario", "plan", "--logdir",
                                                  logs.string(), "--max-seconds", "600"},
                                    .nullInput = true});
    }
    ~MockModel() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// Every hook event the relay delivered, as (event, permission mode).
struct DeliveredEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> seen;

    void add(const HookMessage& message) {
        Json object = message.object();
        std::lock_guard guard(mutex);
        seen.emplace_back(message.event(), json::string(object, "permission_mode").value_or(""));
        changed.notify_all();
    }
    bool waitFor(const std::pair<std::string, std::string>& wanted, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return std::find(seen.begin(), seen.end(), wanted) != seen.end(); });
    }
};

}  // namespace

TEST(RealClaudeCode, PlanApprovalChangesTheMode) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    const fs::path tmux = "/usr/bin/tmux";
    if (!Workspace::isExecutableFile(tmux)) {
        if (testsupport::inCI()) FAIL() << "tmux is not installed, and CI needs it";
        GTEST_SKIP() << "tmux is not installed";
    }
    TempDir dir;
    const fs::path home = dir / "home", claudeHome = home / ".claude", project = dir / "project", root = dir / "Veviva";
    fs::create_directories(claudeHome);
    fs::create_directories(project);
    const std::string key = "sk-ant-test-0123456789abcdefghijklmnop";

    // Our hooks, installed as the application installs them, running the real relay.
    std::string command = AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::claude, AgentHookConfig::vevivaHome(root));
    ASSERT_TRUE(AgentHookFile::update(claudeHome / "settings.json", [&](const Json& settings) {
        Json out = AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::claude), command, settings, false);
        out["permissions"] = {{"defaultMode", "default"}, {"disableAutoMode", "disable"}};
        return out;
    }));
    Json state = {{"hasCompletedOnboarding", true},
                  {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", Json::array()}}},
                  {"projects", {{project.string(), {{"hasTrustDialogAccepted", true}}}}}};
    testsupport::writeText(claudeHome / ".claude.json", state.dump());
    testsupport::writeText(home / ".claude.json", state.dump());

    // The bridge answers the plan as the card does: approved with "accept edits".
    DeliveredEvents events;
    HookBridgeServer server((root / "hooks.sock").string(), [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
        events.add(message);
        if (!responder) return;
        auto request = AgentHookAdapter::permissionRequest(message);
        std::optional<std::string> reply;
        if (request && request->isPlan())
            reply = AgentHookAdapter::planDecisionOutput(*request, PlanDecision::approve(PlanMode::acceptEdits));
        else if (request)
            reply = AgentHookAdapter::decisionOutput(*request, ApprovalDecision::allowOnce);
        responder->respond(reply ? std::optional<std::string_view>(*reply) : std::nullopt);
    });
    server.start();

    const int port = testsupport::closedLoopbackPort();
    MockModel model(port, dir / "logs");
    ASSERT_TRUE(testsupport::waitForLoopbackPort(port));

    // Nothing may leave the machine: every proxy points at a closed local port.
    std::string script = "#!/bin/sh\n";
    std::map<std::string, std::string> environment = {
        {"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", claudeHome.string()},
        {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port)}, {"ANTHROPIC_API_KEY", key},
        {"DISABLE_TELEMETRY", "1"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL", "1"},
        {"HTTP_PROXY", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"http_proxy", "http://127.0.0.1:9"},
        {"https_proxy", "http://127.0.0.1:9"}, {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}};
    for (const auto& [name, value] : environment) script += "export " + name + "=" + shellQuoted(value) + "\n";
    script += "unset VEVIVA_HOME VEVIVA_SKIP_HOOKS\ncd " + shellQuoted(project.string()) + "\n";
    script += "exec " + shellQuoted(claude.string()) + " --permission-mode plan 'Plan a greeting module'\n";
    testsupport::writeText(dir / "claude.sh", script);
    fs::permissions(dir / "claude.sh", fs::perms::owner_all);

    const std::string socket = (dir / "tmux.sock").string();
    testsupport::ProcessOptions options{.environment = {{"TMUX", std::nullopt}}};
    auto started = testsupport::runProcess({tmux.string(), "-S", socket, "new-session", "-d", "-s", "plan", "-x", "200", "-y",
                                            "50", (dir / "claude.sh").string()},
                                           options);
    ASSERT_EQ(started.exitCode, 0) << started.err;

    // Plan mode up to the request; once approved, the tool result and the end of the turn come in the new mode.
    EXPECT_TRUE(events.waitFor({"PermissionRequest", "plan"}, std::chrono::seconds(180)));
    bool changed = events.waitFor({"Stop", "acceptEdits"}, std::chrono::seconds(120));
    auto screen = testsupport::runProcess({tmux.string(), "-S", socket, "capture-pane", "-p", "-t", "plan"}, options);
    testsupport::runProcess({tmux.string(), "-S", socket, "kill-server"}, options);
    server.stop();
    // The handler holds `events`: let every connection's worker finish first.
    for (int i = 0; i < 600 && server.activeConnections() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(changed) << screen.out;
    std::lock_guard guard(events.mutex);
    EXPECT_NE(std::find(events.seen.begin(), events.seen.end(), std::pair<std::string, std::string>{"PostToolUse", "acceptEdits"}),
              events.seen.end());
}

#endif
