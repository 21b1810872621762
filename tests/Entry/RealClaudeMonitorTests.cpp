// The real Claude Code, offline, in a private tmux pane, with our hooks installed by our
// installer: its requests wait in the monitor, and what the user decides there is what the
// agent does.
#include "Platform/ProcessTable.h"
#include "Platform/SearchPath.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/agents-offline/RequestLog.h"

#include <fstream>

using namespace monitortest;
using testsupport::toolResults;
using AgentHookAdapter::ApprovalDecision;

namespace {

// Claude Code starts slowly on a loaded machine; these are never reached when things work,
// and all of them together stay inside the test runner's own limit of 300 s.
constexpr double startLimit = 120;
constexpr double stepLimit = 45;

std::string quoted(const std::string& text) { return shell::quoteWithBackslashedQuotes(text); }


bool modelWasTold(const fs::path& log, const std::string& needle) {
    for (const auto& text : toolResults(log))
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

// Claude Code in a tmux pane of its own, talking to the fake endpoint with one scenario.
class ClaudeInTmux {
public:
    ClaudeInTmux(const fs::path& claude, const fs::path& root, const fs::path& dir, const std::string& scenario,
                 const std::string& prompt)
        : dir_(dir), socket_((dir / "tmux.sock").string()) {
        const fs::path home = dir / "home", claudeHome = home / ".claude";
        project = dir / "project";
        fs::create_directories(claudeHome);
        fs::create_directories(project);
        const std::string key = "sk-ant-test-0123456789abcdefghijklmnop";

        // Our hooks, as the application installs them, running the real relay.
        const std::string command = AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::claude, root.string());
        AgentHookFile::update(claudeHome / "settings.json", [&](const Json& settings) {
            Json out = AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::claude), command, settings, false);
            out["permissions"] = {{"defaultMode", "default"}, {"disableAutoMode", "disable"}};
            return out;
        });
        Json state = {{"hasCompletedOnboarding", true},
                      {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", Json::array()}}},
                      {"projects", {{project.string(), {{"hasTrustDialogAccepted", true}}}}}};
        testsupport::writeText(claudeHome / ".claude.json", state.dump());
        testsupport::writeText(home / ".claude.json", state.dump());

        const int port = testsupport::closedLoopbackPort();
        mock_ = ChildProcess::spawn(
            {.executable = "/usr/bin/python3",
             .arguments = {"/usr/bin/python3", (testsupport::offlineAgentsFolder() / "mock_anthropic.py").string(), "--port",
                           std::to_string(port), "--scenario", scenario, "--logdir", (dir / "logs").string(), "--cwd",
                           project.string(), "--max-seconds", "900"},
             .nullInput = true});
        for (int i = 0; i < 12 && !up_; ++i) up_ = testsupport::waitForLoopbackPort(port);

        // Nothing may leave the machine: every proxy points at a closed local port.
        std::map<std::string, std::string> environment = {
            {"HOME", home.string()}, {"CLAUDE_CONFIG_DIR", claudeHome.string()},
            {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(port)}, {"ANTHROPIC_API_KEY", key},
            {"DISABLE_TELEMETRY", "1"}, {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
            {"CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL", "1"}, {"HTTP_PROXY", "http://127.0.0.1:9"},
            {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"http_proxy", "http://127.0.0.1:9"},
            {"https_proxy", "http://127.0.0.1:9"}, {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}};
        std::string script = "#!/bin/sh\n";
        for (const auto& [name, value] : environment) script += "export " + name + "=" + quoted(value) + "\n";
        script += "unset VEVIVA_HOME VEVIVA_SKIP_HOOKS\ncd " + quoted(project.string()) + "\n";
        script += "exec " + quoted(claude.string()) + " " + quoted(prompt) + "\n";
        testsupport::writeText(dir / "claude.sh", script);
        fs::permissions(dir / "claude.sh", fs::perms::owner_all);
        auto started = tmux({"new-session", "-d", "-s", "agent", "-x", "200", "-y", "50", (dir / "claude.sh").string()});
        startError = started.exitCode == 0 ? "" : started.err;
    }
    ~ClaudeInTmux() {
        tmux({"kill-server"});
        if (mock_ > 0) ChildProcess::stop(mock_, 2.0);
    }

    testsupport::ProcessResult tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_});
        return testsupport::runProcess(arguments, {.environment = {{"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}}});
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "agent"}).out; }
    std::optional<int> panePID() {
        auto out = tmux({"display-message", "-p", "-t", "agent", "#{pane_pid}"}).out;
        try {
            return std::stoi(out);
        } catch (...) {
            return std::nullopt;
        }
    }
    fs::path log() const { return dir_ / "logs" / "requests.jsonl"; }
    bool endpointUp() const { return up_; }

    fs::path project;
    std::string startError;

private:
    fs::path dir_;
    std::string socket_;
    int mock_ = -1;
    bool up_ = false;
};

// The current request of whichever row shows one other than those already handled.
std::optional<std::pair<std::string, PendingApproval>> nextRequest(CodexMonitorModel& model,
                                                                   const std::set<std::string>& handled) {
    for (const auto& [row, request] : model.pendingApprovals())
        if (!handled.contains(request.id)) return std::make_pair(row, request);
    return std::nullopt;
}

bool tmuxInstalled() { return searchpath::isExecutableFile("/usr/bin/tmux"); }

}  // namespace

TEST(RealClaudeCode, CommandsWaitInTheMonitorAndFollowTheUsersDecision) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    if (!tmuxInstalled()) {
        if (testsupport::inCI()) FAIL() << "tmux is not installed, and CI needs it";
        GTEST_SKIP() << "tmux is not installed";
    }
    testsupport::TempDir dir;
    BridgedMonitor bridge(dir / "Veviva");
    CodexMonitorModel& model = *bridge.model;
    // Two commands: the first is allowed, the second denied.
    ClaudeInTmux agent(claude, bridge.root(), dir.path(), "bash2", "Write the two lines");
    ASSERT_EQ(agent.startError, "");
    ASSERT_TRUE(agent.endpointUp());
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
    if (!tmuxInstalled()) {
        if (testsupport::inCI()) FAIL() << "tmux is not installed, and CI needs it";
        GTEST_SKIP() << "tmux is not installed";
    }
    testsupport::TempDir dir;
    BridgedMonitor bridge(dir / "Veviva");
    CodexMonitorModel& model = *bridge.model;
    ClaudeInTmux agent(claude, bridge.root(), dir.path(), "question", "Ask me about the helper");
    ASSERT_EQ(agent.startError, "");
    ASSERT_TRUE(agent.endpointUp());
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
