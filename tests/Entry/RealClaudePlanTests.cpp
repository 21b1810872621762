// A plan approved on the card, against the real Claude Code driven in tmux, offline: the
// relay carries the reply, and Claude Code leaves plan mode for the chosen one.
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef ZADADIZU_EXECUTABLE

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <unistd.h>

using namespace veviva;
using namespace veviva::AgentHookAdapter;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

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
    ZADADIZU_REQUIRE_TMUX();
    TempDir dir;
    const fs::path home = dir / "home", claudeHome = home / ".claude", project = dir / "project", root = dir / "Veviva";
    fs::create_directories(claudeHome);
    fs::create_directories(project);

    // Our hooks, installed as the application installs them, running the real relay.
    std::string command =
        AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::claude, AgentHookConfig::vevivaHome(root));
    ASSERT_TRUE(AgentHookFile::update(claudeHome / "settings.json", [&](const Json& settings) {
        Json out = AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::claude), command, settings, false);
        out["permissions"] = {{"defaultMode", "default"}, {"disableAutoMode", "disable"}};
        return out;
    }));
    testsupport::writeOfflineClaudeState(home, claudeHome, project);

    // The bridge answers the plan as the card does: approved with "accept edits".
    DeliveredEvents events;
    HookBridgeServer server(
        (root / "hooks.sock").string(), [&](const HookMessage& message, std::shared_ptr<HookResponder> responder) {
            events.add(message);
            if (!responder) return;
            auto request = AgentHookAdapter::permissionRequest(message);
            std::optional<std::string> reply;
            if (request && request->isPlan())
                reply = AgentHookAdapter::planDecisionOutput(*request, PlanDecision::approve(PlanMode::acceptEdits));
            else if (request) reply = AgentHookAdapter::decisionOutput(*request, ApprovalDecision::allowOnce);
            responder->respond(reply ? std::optional<std::string_view>(*reply) : std::nullopt);
        });
    server.start();

    testsupport::FakeModelEndpoint model("mock_anthropic.py", "plan", dir / "logs");
    ASSERT_TRUE(model.up());

    // Nothing may leave the machine: every proxy points at a closed local port.
    testsupport::writeAgentScript(
        dir / "claude.sh",
        testsupport::offlineClaudeEnvironment(testsupport::offlineEnvironment(home), claudeHome, model.port()), project,
        {claude.string(), "--permission-mode", "plan", "Plan a greeting module"});

    const std::string socket = (dir / "tmux.sock").string();
    testsupport::ProcessOptions options{.environment = {{"TMUX", std::nullopt}}};
    auto started = testsupport::runProcess({tmux.string(), "-S", socket, "new-session", "-d", "-s", "plan", "-x", "200",
                                            "-y", "50", (dir / "claude.sh").string()},
                                           options);
    ASSERT_EQ(started.exitCode, 0) << started.err;

    // Plan mode up to the request; once approved, the tool result and the end of the turn come in the new mode.
    EXPECT_TRUE(events.waitFor({"PermissionRequest", "plan"}, std::chrono::seconds(180)));
    bool changed = events.waitFor({"Stop", "acceptEdits"}, std::chrono::seconds(120));
    auto screen = testsupport::runProcess({tmux.string(), "-S", socket, "capture-pane", "-p", "-t", "plan"}, options);
    testsupport::runProcess({tmux.string(), "-S", socket, "kill-server"}, options);
    server.stop();
    // The handler holds `events`: let every connection's worker finish first.
    for (int i = 0; i < 600 && server.activeConnections() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(changed) << screen.out;
    std::lock_guard guard(events.mutex);
    EXPECT_NE(
        std::find(events.seen.begin(), events.seen.end(), std::pair<std::string, std::string>{"PostToolUse", "acceptEdits"}),
        events.seen.end());
}

#endif
