// The real Gemini CLI, offline and headless, with our hooks written into its settings by our
// installer: it runs them, the relay brings its events to the monitor, and the monitor lists
// its session as running while it works and no longer once it stopped.
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/Entry/MonitorBridgeSupport.h"
#include "tests/Support/OfflineAgents.h"
#include "tests/Support/ProjectFolder.h"

using namespace monitortest;

namespace {

// Reached only when something is wrong; a loaded machine starts the agent slowly.
constexpr double geminiStartLimit = 120;

std::optional<CodingSession> geminiSession(const CodexMonitorModel& model) {
    for (const auto& session : model.sessions())
        if (session.provider == CodingProvider::gemini) return session;
    return std::nullopt;
}

}  // namespace

TEST(RealGeminiCLI, ItsSessionIsListedRunningWhileItWorksAndLeavesOnceItStopped) {
    ZADADIZU_REQUIRE_AGENT(gemini, "gemini");
    testsupport::TempDir dir;
    // Sessions that work in a temporary folder are not listed: the project lies elsewhere.
    testsupport::ProjectFolder project;
    ASSERT_FALSE(project.path().empty()) << project.failure();
    BridgedMonitor bridge(dir / "Veviva");
    CodexMonitorModel& model = *bridge.model;
    fs::create_directories(bridge.h.userHome() / ".gemini");  // the monitor lists Gemini CLI once its folder exists

    // The agent's own home, with our hooks as the application installs them, running the real relay.
    const fs::path home = dir / "home", settings = home / ".gemini" / "settings.json";
    fs::create_directories(settings.parent_path());
    testsupport::writeText(settings, R"({"security": {"auth": {"selectedType": "gemini-api-key"}}})");
    const std::string command =
        AgentHookConfig::command(ZADADIZU_EXECUTABLE, CodingProvider::gemini, bridge.root().string());
    ASSERT_TRUE(AgentHookFile::update(settings, [&](const Json& current) {
        return AgentHookConfig::installing(AgentHookAdapter::entries(CodingProvider::gemini), command, current, false);
    }));

    // The model's shell command waits for the gate, so the agent is held at work.
    const fs::path gate = dir / "gate";
    testsupport::FakeModelEndpoint endpoint("mock_gemini.py", "shell", dir / "logs",
                                            {"--cwd", project.path().string(), "--gate", gate.string()});
    ASSERT_TRUE(endpoint.up());
    const int port = endpoint.port();

    auto environment = ChildProcess::currentEnvironment();
    std::erase_if(environment, [](const auto& entry) { return entry.first.starts_with("VEVIVA_"); });
    for (const auto& [name, value] : testsupport::closedProxies()) environment[name] = value;
    environment["HOME"] = environment["GEMINI_CLI_HOME"] = home.string();
    environment["XDG_CONFIG_HOME"] = (home / ".config").string();
    environment["GOOGLE_GEMINI_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port);
    environment["GEMINI_API_KEY"] = "gemini-test-key";
    environment["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
    const fs::path output = dir / "gemini.log";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int agent =
        ChildProcess::spawn({.executable = gemini,
                             .arguments = {gemini.string(), "-p", "Write the greeting", "--approval-mode", "yolo"},
                             .environment = environment,
                             .workingDirectory = project.path(),
                             .standardOutput = out,
                             .standardError = out,
                             .nullInput = true,
                             .newProcessGroup = true});
    ::close(out);
    struct StopAgent {
        int pid;
        ~StopAgent() { ChildProcess::stopGroup(pid, 2.0); }
    } stopAgent{agent};
    auto said = [&] { return testsupport::readText(output); };

    // While the command runs: listed as running, with the prompt as its title, in the project.
    std::optional<CodingSession> running;
    ASSERT_TRUE(bridge.runUntil(
        [&] {
            bridge.h.executor->runAll();
            running = geminiSession(model);
            return running && running->status == CodingSessionStatus::running;
        },
        geminiStartLimit))
        << said();
    EXPECT_EQ(running->title, "Write the greeting");
    EXPECT_EQ(running->cwd, project.path().string());
    EXPECT_EQ(model.runningCount(), 1);
    EXPECT_EQ(model.attentionCount(), 0);
    EXPECT_FALSE(fs::exists(project / "agent_target.txt"));
    // The agent behind the row is the Gemini CLI we started (or a process of its own below it).
    const auto& terminal = model.hookTerminals().at(running->id());
    ASSERT_TRUE(terminal.agentPID);
    bool ours = false;
    for (const auto& process : LinuxProcessTable().ancestry(*terminal.agentPID))
        if (process.pid == agent) ours = true;
    EXPECT_TRUE(ours) << *terminal.agentPID << " is not the agent " << agent;

    // Once it stopped: its tool run reached the monitor, and it is neither listed nor counted.
    testsupport::writeText(gate, "");
    std::optional<ChildProcess::Status> ended;
    ASSERT_TRUE(bridge.runUntil([&] { return (ended = ChildProcess::poll(agent)).has_value(); }, geminiStartLimit))
        << said();
    EXPECT_TRUE(ended->exited && ended->code == 0) << said();
    EXPECT_EQ(testsupport::readText(project / "agent_target.txt"), "hello-from-gemini\n");
    ASSERT_TRUE(bridge.runUntil(
        [&] {
            bridge.h.executor->runAll();
            return !geminiSession(model);
        },
        geminiStartLimit));
    EXPECT_EQ(model.runningCount(), 0);
    ASSERT_TRUE(model.toolActivities().count(running->id()));
    EXPECT_EQ(model.toolActivities().at(running->id()).tool, "run_shell_command");
    // Every event name and group we wrote is one the agent takes.
    EXPECT_EQ(said().find("Invalid hook"), std::string::npos) << said();
}
