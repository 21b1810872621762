// The real Claude Code, offline, in a private tmux pane, with our hooks installed by our
// installer: its requests wait in the monitor, and what the user decides there is what the
// agent does.
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/Peers/ModelEndpoints/RequestLog.h"
#include "tests/Support/OfflineClaude.h"

using namespace monitortest;
using testsupport::toolResults;
using AgentHookAdapter::ApprovalDecision;

namespace {

// Claude Code starts slowly on a loaded machine; these are never reached when things work,
// and all of them together stay inside the test runner's own limit of 300 s.
constexpr double startLimit = 120;
constexpr double stepLimit = 45;

bool modelWasTold(const fs::path& log, const std::string& needle) {
    for (const auto& text : toolResults(log))
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

// Claude Code in a tmux pane of its own, talking to the fake endpoint with one scenario,
// with our hooks installed as the application installs them, running the real relay.
struct HookedClaude {
    fs::path project;
    testsupport::OfflineClaudeInTmux agent;

    HookedClaude(const fs::path& claude, const fs::path& root, const fs::path& dir, const std::string& scenario,
                 const std::string& prompt)
        : project(madeFolder(dir / "project")),
          agent(claude, dir, {.project = project, .scenario = scenario, .prompt = prompt, .settings = settings(root)}) {}

    static fs::path madeFolder(const fs::path& folder) {
        fs::create_directories(folder);
        return folder;
    }
    static std::string settings(const fs::path& root) {
        const std::string command = AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::claude, root.string());
        Json out =
            AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::claude), command, Json::object(), false);
        out["permissions"] = {{"defaultMode", "default"}, {"disableAutoMode", "disable"}};
        return out.dump(2);
    }
    fs::path log() const { return agent.logs / "requests.jsonl"; }
    std::string screen() const { return agent.screen(); }
    std::optional<int> panePID() const {
        try {
            return std::stoi(agent.tmux({"display-message", "-p", "-t", "agent", "#{pane_pid}"}).out);
        } catch (...) {
            return std::nullopt;
        }
    }
};

// The current request of whichever row shows one other than those already handled.
std::optional<std::pair<std::string, PendingApproval>> nextRequest(CodexMonitorModel& model,
                                                                   const std::set<std::string>& handled) {
    for (const auto& [row, request] : model.pendingApprovals())
        if (!handled.contains(request.id)) return std::make_pair(row, request);
    return std::nullopt;
}

}  // namespace

TEST(RealClaudeCode, CommandsWaitInTheMonitorAndFollowTheUsersDecision) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    testsupport::TempDir dir;
    BridgedMonitor bridge(dir / "Veviva");
    CodexMonitorModel& model = *bridge.model;
    // Two commands: the first is allowed, the second denied.
    HookedClaude agent(claude, bridge.root(), dir.path(), "bash2", "Write the two lines");
    ASSERT_EQ(agent.agent.startError, "");
    const fs::path target = agent.project / "agent_target.txt";

    std::optional<std::pair<std::string, PendingApproval>> first;
    ASSERT_TRUE(bridge.runUntil([&] { return (first = nextRequest(model, {})).has_value(); }, startLimit)) << agent.screen();
    const auto& [row, request] = *first;
    EXPECT_EQ(request.hookRequest.tool, "Bash");
    EXPECT_NE(request.detail.find("echo one"), std::string::npos);
    EXPECT_FALSE(fs::exists(target));  // the agent waits for the user

    // The agent process the monitor recorded is Claude Code in our pane (or below it), and its
    // pane is named by the terminal variables it forwarded.
    const auto& terminal = model.hookTerminals().at(row);
    ASSERT_TRUE(terminal.agentPID);
    auto pane = agent.panePID();
    ASSERT_TRUE(pane);
    bool underPane = false;
    for (const auto& process : LinuxProcessTable().ancestry(*terminal.agentPID))
        if (process.pid == *pane) underPane = true;
    EXPECT_TRUE(underPane) << *terminal.agentPID << " is not below the pane " << *pane;
    ASSERT_TRUE(terminal.environment.count("TMUX_PANE"));
    EXPECT_TRUE(terminal.environment.at("TMUX_PANE").starts_with("%"));

    ASSERT_TRUE(model.decide(row, request.id, ApprovalDecision::allowOnce));
    ASSERT_TRUE(bridge.runUntil([&] { return fs::exists(target) && testsupport::readText(target) == "one\n"; }, stepLimit))
        << agent.screen();

    std::optional<std::pair<std::string, PendingApproval>> second;
    ASSERT_TRUE(bridge.runUntil([&] { return (second = nextRequest(model, {request.id})).has_value(); }, stepLimit))
        << agent.screen();
    EXPECT_NE(second->second.detail.find("echo two"), std::string::npos);
    ASSERT_TRUE(model.decide(second->first, second->second.id, ApprovalDecision::deny));
    ASSERT_TRUE(bridge.runUntil([&] { return modelWasTold(agent.log(), "用户在 Zadadizu 中拒绝了这个操作。"); }, stepLimit))
        << agent.screen();
    EXPECT_EQ(testsupport::readText(target), "one\n");
}

TEST(RealClaudeCode, AQuestionAnsweredInTheMonitorReachesTheModel) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    testsupport::TempDir dir;
    BridgedMonitor bridge(dir / "Veviva");
    CodexMonitorModel& model = *bridge.model;
    HookedClaude agent(claude, bridge.root(), dir.path(), "question", "Ask me about the helper");
    ASSERT_EQ(agent.agent.startError, "");
    const std::string typed = "Zadadizu typed answer 7";

    // Every question request the agent raises for this tool call is answered the same way.
    std::set<std::string> handled;
    int answered = 0;
    const bool told = bridge.runUntil(
        [&] {
            if (modelWasTold(agent.log(), typed)) return true;
            auto next = nextRequest(model, handled);
            if (!next) return false;
            const auto& [row, request] = *next;
            handled.insert(request.id);
            if (request.questions.empty()) return false;
            for (const auto& question : request.questions) {
                if (question.multiSelect) model.setCustomAnswer(row, request.id, question, typed);
                else model.answer(row, request.id, question, question.options.front().label);
            }
            if (model.submitAnswers(row, request.id)) ++answered;
            return false;
        },
        startLimit);
    EXPECT_TRUE(told) << agent.screen();
    EXPECT_GE(answered, 1);
}
