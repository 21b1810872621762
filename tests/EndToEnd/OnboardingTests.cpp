// The onboarding window of the running program: a first start opens it; "开启" on the agents
// card puts the program's hooks into Claude Code's and Gemini CLI's own settings and the pill
// reads 3/3; "开启"
// on the login item writes an autostart entry the desktop's validator accepts; a second start
// of the program shows the running one's window and ends; Escape closes it. A known
// installation started in the background stays quiet unless it was relaunched from the window.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/TestSupport.h"

using namespace e2e;
using testsupport::TempDir;

namespace {

bool showsNow(Program& program, const std::string& name) { return program.waitForWidget(name, 0).has_value(); }

std::string accessibleNameOf(Program& program, const std::string& name) {
    auto widget = program.waitForWidget(name, 0);
    return widget ? widget->value("accessibleName", "") : "";
}

// The hooks are switched off, as a user who turned them off in the settings left them.
void hooksOff(const Homes& homes) { testsupport::writeText(homes.veviva / "defaults.json", R"({"agentHooksEnabled": false})"); }

}  // namespace

TEST(EndToEnd, FirstStartShowsTheOnboardingWhoseButtonsMoveEachStepOn) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    hooksOff(homes);
    // Claude Code and Gemini CLI only: Codex would ask for its own trust of the hooks ("一键授权").
    fs::remove_all(homes.codex);
    Program& program = on.start({}, Program::Start::first);
    ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    EXPECT_EQ(textOf(program, "home.title"), "欢迎使用 Zadadizu");
    // On this desktop accessibility and automation need no grant: only the agents are left.
    ASSERT_TRUE(waitFor([&] { return textOf(program, "home.step.agents.action") == "开启"; })) << program.describe();
    EXPECT_EQ(accessibleNameOf(program, "home.progress"), "已完成 2/3");
    EXPECT_FALSE(homes.holdsHooks("claude"));
    desktop.screenshot("1-first-start");

    // "开启": the hooks go into the agents' own files and the step is done.
    ASSERT_TRUE(program.clickUntil("home.step.agents.action", [&] { return homes.holdsHooks("claude"); }))
        << program.describe();
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("gemini"); })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return accessibleNameOf(program, "home.progress") == "已完成 3/3"; })) << program.describe();
    EXPECT_EQ(textOf(program, "home.title"), "一切就绪");
    EXPECT_EQ(textOf(program, "home.close"), "开始使用");
    desktop.screenshot("2-complete");

    // "开启" on the login item: an autostart entry that starts the program in the background.
    const fs::path entry = homes.home / ".config" / "autostart";
    ASSERT_TRUE(waitFor([&] { return showsNow(program, "home.step.loginItem.action"); })) << program.describe();
    ASSERT_TRUE(program.clickUntil("home.step.loginItem.action", [&] {
        return accessibleNameOf(program, "home.progress") == "已完成 4/4";
    })) << program.describe();
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& file : fs::directory_iterator(entry, error)) entries.push_back(file.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(testsupport::readText(entries[0]).find("--background"), std::string::npos);
    auto validated = desktop.run({"desktop-file-validate", entries[0].string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;

    // Escape closes the window; a second start of the program shows it again and ends.
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !showsNow(program, "home.title"); })) << program.describe();
    {
        Program again(desktop, homes, {}, {}, Program::Start::again);
        EXPECT_TRUE(waitFor([&] { return again.exitStatus().has_value(); }, startLimit)) << again.describe();
        EXPECT_EQ(again.exitStatus(), 0) << again.describe();
    }
    EXPECT_TRUE(waitFor([&] { return showsNow(program, "home.title"); })) << program.describe();
    desktop.screenshot("3-shown-again");
    EXPECT_TRUE(program.quit()) << program.describe();
}

TEST(EndToEnd, ABackgroundStartOfAKnownInstallationStaysQuietUnlessRelaunchedFromTheWindow) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    ASSERT_EQ(on.startInTray(), "");
    EXPECT_FALSE(showsNow(*on.program, "home.title")) << on.program->describe();
    EXPECT_TRUE(on.program->quit()) << on.program->describe();
    on.program.reset();
    // The flag a relaunch from the window leaves: the next start shows it once and clears it.
    auto defaults = Json::parse(testsupport::readText(homes.veviva / "defaults.json"));
    defaults["home.reopenAfterRelaunch"] = true;
    testsupport::writeText(homes.veviva / "defaults.json", defaults.dump());
    Program program(desktop, homes);
    EXPECT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        return !Json::parse(testsupport::readText(homes.veviva / "defaults.json")).contains("home.reopenAfterRelaunch");
    })) << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}
