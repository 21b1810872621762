// The running program's own hook installation and its quit, and the relay when the program
// is not running: the agent asks in its own terminal and nothing waits for us.
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;
using testsupport::TempDir;

TEST(EndToEnd, TheProgramInstallsItsHooksIntoEveryAgentAndQuitsCleanly) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes);

    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); }))
        << program.describe();
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("gemini"); }));
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("codex"); }));
    EXPECT_TRUE(veviva::CodexHookTrust::isFeatureEnabled(testsupport::readText(homes.codex / "config.toml")));
    // What the agent's settings held before stays.
    auto claude = veviva::json::parseObject(testsupport::readText(homes.claude / "settings.json"));
    ASSERT_TRUE(claude);
    EXPECT_EQ((*claude)["permissions"]["defaultMode"], "default");
    // No agent home was made for an agent that has none.
    EXPECT_FALSE(fs::exists(homes.home / ".cursor"));

    EXPECT_TRUE(fs::exists(homes.veviva / "hooks.sock"));
    EXPECT_TRUE(waitFor([&] { return program.probe().has_value(); })) << "the interface probe never wrote";
    desktop.screenshot("started");

    EXPECT_TRUE(program.quit()) << program.describe();
    EXPECT_FALSE(fs::exists(homes.veviva / "hooks.sock"));
}

TEST(EndToEnd, WithTheProgramStoppedClaudeCodeAsksInItsOwnTerminal) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    ClaudeInTmux::prepare(homes);
    {
        Program program(desktop, homes);
        ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); },
                            startLimit))
            << program.describe();
        program.quit();
        ASSERT_FALSE(program.running()) << program.describe();
    }
    // The hooks stay installed; their relay finds nobody to ask.
    ASSERT_TRUE(homes.holdsHooks("claude"));

    ClaudeInTmux agent(claudePath, homes, "bash", "Write the greeting");
    ASSERT_EQ(agent.startError, "");
    const fs::path target = homes.project / "agent_target.txt";
    ASSERT_TRUE(waitFor([&] { return agent.screen().find("Do you want to proceed?") != std::string::npos; }, startLimit))
        << agent.screen();
    EXPECT_NE(agent.screen().find("hello-from-bash"), std::string::npos) << agent.screen();
    EXPECT_FALSE(fs::exists(target));

    // Answered in the terminal, the command runs, the turn goes on to the model, and no relay
    // is left waiting for a program that is not there.
    agent.sendKeys({"Enter"});
    EXPECT_TRUE(waitFor([&] { return fs::exists(target) && testsupport::readText(target) == "hello-from-bash\n"; }))
        << agent.screen();
    EXPECT_TRUE(waitFor([&] { return !toolResults(agent.requestLog()).empty(); })) << agent.screen();
    EXPECT_TRUE(waitFor([&] { return !relayRunning(homes); }));
}
