// Recorded Claude Code requests through the real relay and the real bridge into the
// monitor, answered by the user's decisions: the relay prints exactly the reply, and a
// decision that names a request replaced meanwhile does nothing.
#include "VevivaCore/Hooks/HookSocket.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <unistd.h>

using namespace monitortest;
using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;
using AgentHookAdapter::PlanMode;

namespace {

constexpr double relayLimit = 60;  // a loaded machine, never reached when things work

}  // namespace

// Not in the file's own namespace: the unity build includes this file, and its cases derive from it.
struct MonitorRelay : ::testing::Test {
    testsupport::TempDir root;
    std::unique_ptr<BridgedMonitor> bridge;
    CodexMonitorModel* model = nullptr;

    void SetUp() override {
        bridge = std::make_unique<BridgedMonitor>(root.path());
        model = bridge->model;
    }
    void TearDown() override { bridge.reset(); }

    // The row's current request, once the monitor shows one other than `before`.
    std::optional<PendingApproval> shown(const std::string& row, const std::string& before = "") {
        std::optional<PendingApproval> request;
        bridge->runUntil(
            [&] {
                auto found = model->pendingApprovals().find(row);
                if (found == model->pendingApprovals().end() || found->second.id == before) return false;
                request = found->second;
                return true;
            },
            relayLimit);
        return request;
    }
};

namespace {

const std::string bashRow = "claude:c3526211-74fe-4ea8-9a5f-23af370950fd";

}  // namespace

TEST_F(MonitorRelay, APermissionWaitsInTheMonitorAndTheDecisionIsWhatTheRelayPrints) {
    Relay relay(root.path(), "claude", fixture("claude/bash-PermissionRequest.json"),
                {{"TERM_PROGRAM", "tmux"}, {"TMUX_PANE", "%1; touch /tmp/owned"}});
    auto request = shown(bashRow);
    ASSERT_TRUE(request);
    EXPECT_TRUE(relay.running());  // the agent is held until the user decides
    EXPECT_EQ(request->hookRequest.tool, "Bash");

    // The agent behind the row is the relay's parent (this test), told by the socket, not the payload.
    const auto& terminal = model->hookTerminals().at(bashRow);
    EXPECT_EQ(terminal.agentPID, std::optional<std::int32_t>(::getpid()));
    EXPECT_EQ(terminal.environment.count("TERM_PROGRAM"), 1u);
    EXPECT_EQ(terminal.environment.count("TMUX_PANE"), 0u);

    EXPECT_FALSE(model->decide(bashRow, "some other request", ApprovalDecision::allowOnce));
    EXPECT_TRUE(relay.running());
    ASSERT_TRUE(model->decide(bashRow, request->id, ApprovalDecision::allowOnce));
    EXPECT_EQ(relay.printed(),
              std::optional<std::string>(
                  R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"));
    EXPECT_EQ(relay.exitCode(), 0);
    // The card goes once the relay, having printed, let its connection go.
    EXPECT_TRUE(bridge->runUntil([&] { return model->pendingApprovals().empty(); }, relayLimit));
}

TEST_F(MonitorRelay, ADecisionForARequestReplacedMeanwhileDoesNothing) {
    auto first = std::make_unique<Relay>(root.path(), "claude", fixture("claude/bash-PermissionRequest.json"));
    auto seen = shown(bashRow);
    ASSERT_TRUE(seen);
    // The agent gives up on the request the user is looking at, and asks again.
    first->kill();
    ASSERT_TRUE(bridge->runUntil([&] { return !model->pendingApprovals().count(bashRow); }, relayLimit));
    Relay second(root.path(), "claude", fixture("claude/bash-PermissionRequest.json"));
    auto replacement = shown(bashRow, seen->id);
    ASSERT_TRUE(replacement);

    EXPECT_FALSE(model->decide(bashRow, seen->id, ApprovalDecision::allowOnce));
    EXPECT_FALSE(model->answerInTerminal(bashRow, seen->id));
    EXPECT_TRUE(second.running());
    ASSERT_TRUE(model->decide(bashRow, replacement->id, ApprovalDecision::deny));
    EXPECT_EQ(second.printed(), AgentHookAdapter::decisionOutput(replacement->hookRequest, ApprovalDecision::deny));
}

TEST_F(MonitorRelay, AQuestionIsAnsweredThroughTheDraftOfTheRequestShown) {
    const std::string payload = fixture("claude/question-PreToolUse.json");
    const std::string row = "claude:34bae55f-a82f-4b5e-a5cf-473157467f57";
    Relay relay(root.path(), "claude", payload);
    auto request = shown(row);
    ASSERT_TRUE(request);
    ASSERT_EQ(request->questions.size(), 2u);
    const auto& language = request->questions[0];
    const auto& features = request->questions[1];
    EXPECT_TRUE(model->answer(row, request->id, language, "Python"));
    EXPECT_TRUE(model->answer(row, request->id, features, "Logging"));
    EXPECT_TRUE(model->answer(row, request->id, features, "Colors"));
    EXPECT_FALSE(model->submitAnswers(row, "stale request"));
    EXPECT_TRUE(relay.running());

    ASSERT_TRUE(model->submitAnswers(row, request->id));
    auto printed = relay.printed();
    ASSERT_TRUE(printed);
    auto reply = json::parseObject(*printed);
    ASSERT_TRUE(reply);
    const Json& output = reply->at("hookSpecificOutput");
    EXPECT_EQ(output.at("hookEventName"), "PreToolUse");
    EXPECT_EQ(output.at("permissionDecision"), "allow");
    EXPECT_EQ(output.at("updatedInput").at("answers"),
              (Json{{language.text, "Python"}, {features.text, "Logging, Colors"}}));
}

TEST_F(MonitorRelay, APlanIsDecidedOnlyWhileItIsTheOneShown) {
    const std::string payload = fixture("claude/plan-PermissionRequest.json");
    const std::string row = "claude:760244e5-46d3-4ce9-8182-4c2b99bc8d1b";
    auto first = std::make_unique<Relay>(root.path(), "claude", payload);
    auto seen = shown(row);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->planBlocks.has_value());
    first->kill();
    ASSERT_TRUE(bridge->runUntil([&] { return !model->pendingApprovals().count(row); }, relayLimit));
    Relay second(root.path(), "claude", payload);
    auto current = shown(row, seen->id);
    ASSERT_TRUE(current);

    EXPECT_FALSE(model->decidePlan(row, seen->id, PlanDecision::approve(PlanMode::acceptEdits)));
    EXPECT_TRUE(second.running());
    ASSERT_TRUE(model->decidePlan(row, current->id, PlanDecision::approve(PlanMode::acceptEdits)));
    EXPECT_EQ(second.printed(),
              AgentHookAdapter::planDecisionOutput(current->hookRequest, PlanDecision::approve(PlanMode::acceptEdits)));
}

TEST_F(MonitorRelay, AForgedParentInThePayloadIsNotWhatTheMonitorKeeps) {
    // This test talks to the socket itself, so it is the relay: its agent is its own parent.
    // The payload names another process of ours instead.
    const std::string row = "5f0c1f7e-2d7b-4c55-9a43-0d7c6b1e9a10";
    Json request = {{"provider", "codex"},
                    {"ppid", ::getpid()},
                    {"env", {{"TMUX_PANE", "%3"}, {"KITTY_WINDOW_ID", "$(id)"}}},
                    {"payload", {{"hook_event_name", "SessionStart"}, {"session_id", row}, {"source", "startup"}}}};
    auto fd = HookSocket::connected(ConfigStore(root.path()).hookSocketURL().string());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(HookSocket::writeAll(*fd, request.dump() + "\n"));
    const bool recorded = bridge->runUntil([&] { return model->hookTerminals().count(row) == 1; }, relayLimit);
    ::close(*fd);
    ASSERT_TRUE(recorded);
    const auto& terminal = model->hookTerminals().at(row);
    EXPECT_EQ(terminal.agentPID, std::optional<std::int32_t>(::getppid()));
    EXPECT_EQ(terminal.environment, (std::map<std::string, std::string>{{"TMUX_PANE", "%3"}}));
}
