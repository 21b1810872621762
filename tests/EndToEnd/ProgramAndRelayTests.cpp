// The running program's own hook installation and its quit, and the relay when the program
// is not running: the agent asks in its own terminal and nothing waits for us.
#include "VevivaCore/Hooks/AgentHooks.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;

TEST(EndToEnd, TheProgramInstallsItsHooksIntoEveryAgentAndQuitsCleanly) {
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    Program& program = *on.program;

    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    EXPECT_TRUE(homes.holdsHooks("claude")) << program.describe();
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
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Homes& homes = on.homes;
    ASSERT_EQ(on.startProgram(), "");
    on.program->quit();
    ASSERT_FALSE(on.program->running()) << on.program->describe();
    on.program.reset();
    // The hooks stay installed; their relay finds nobody to ask.
    ASSERT_TRUE(homes.holdsHooks("claude"));

    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting"), "");
    ClaudeInTmux& agent = *on.agent;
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
