// Gemini CLI, headless, with the hooks the running program installed: its session reaches
// the program, which counts it as running while it runs and no longer once it stopped.
#include "Platform/ChildProcess.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;
using testsupport::TempDir;

TEST(EndToEndPending, AGeminiSessionReachesTheRunningProgram) {
    ZADADIZU_REQUIRE_AGENT(gemini, "gemini");
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    testsupport::writeText(homes.gemini / "settings.json", R"({"security": {"auth": {"selectedType": "gemini-api-key"}}})");
    Program program(desktop, homes);
    ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.gemini / "settings.json", homes.hookCommand("gemini")); },
                        startLimit))
        << program.describe();

    std::string tip;
    ASSERT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 0 个运行中", tip)) << tip;

    // The agent's command holds it running until the test opens the gate.
    const fs::path gate = dir / "gate";
    FakeEndpoint endpoint("mock_gemini.py", "shell", dir / "gemini-logs",
                          {"--cwd", homes.project.string(), "--gate", gate.string()});
    ASSERT_TRUE(endpoint.up());
    auto environment = veviva::ChildProcess::currentEnvironment();
    environment.erase("VEVIVA_HOME");  // the relay finds the program through the hook command alone
    for (const auto& [name, value] : homes.environment()) environment[name] = value;
    environment["GOOGLE_GEMINI_BASE_URL"] = "http://127.0.0.1:" + std::to_string(endpoint.port());
    environment["GEMINI_API_KEY"] = "gemini-test-key";
    environment["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
    const int agent = veviva::ChildProcess::spawn(
        {.executable = gemini,
         .arguments = {gemini.string(), "-p", "Write the greeting", "--approval-mode", "yolo"},
         .environment = environment,
         .workingDirectory = homes.project,
         .nullInput = true,
         .newProcessGroup = true});
    struct Stop {
        int pid;
        ~Stop() { veviva::ChildProcess::stopGroup(pid, 2.0); }
    } stop{agent};

    // While it runs, the program counts it as running.
    EXPECT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 1 个运行中", tip, startLimit)) << tip << program.describe();
    desktop.screenshot("gemini-running");

    testsupport::writeText(gate, "");
    std::optional<veviva::ChildProcess::Status> ended;
    ASSERT_TRUE(waitFor([&] { return (ended = veviva::ChildProcess::poll(agent)).has_value(); }, startLimit));
    EXPECT_TRUE(ended->exited && ended->code == 0);
    EXPECT_EQ(testsupport::readText(homes.project / "agent_target.txt"), "hello-from-gemini\n");
    // Once it stopped, no longer.
    EXPECT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 0 个运行中", tip)) << tip;
    desktop.screenshot("gemini-stopped");
    EXPECT_TRUE(program.quit()) << program.describe();
}
