// The work map of the running program, reached from the tray's "今日图谱": a real Claude Code
// session run offline today is a leaf of its project, a click on it puts the resume command
// on the clipboard, and Ctrl+= and Ctrl+0 zoom the map in steps and back.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/ProjectFolder.h"

using namespace e2e;
using testsupport::TempDir;

namespace {

// The name of the first painted leaf the probe lists; empty while none shows.
std::string firstLeaf(Program& program) {
    const auto snapshot = program.probe();
    if (!snapshot) return {};
    for (const auto& [name, frame] : snapshot->items())
        if (name.starts_with("workMap.leaf.")) return name;
    return {};
}

}  // namespace

TEST(EndToEnd, TheWorkMapFromTheTrayShowsTodaysClaudeSessionAndZooms) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"workMapEnabled", true}}.dump());
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();

    ASSERT_EQ(on.startClaude(claude, "text", "Say hello"), "");
    ClaudeInTmux& agent = *on.agent;
    // The transcript is written once the reply came; the map reads it when it is shown.
    std::string sessionID;
    ASSERT_TRUE(waitFor(
        [&] {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(homes.claude / "projects", error);
                 it != fs::recursive_directory_iterator(); it.increment(error))
                if (it->path().extension() == ".jsonl" &&
                    testsupport::readText(it->path()).find("\"assistant\"") != std::string::npos) {
                    sessionID = it->path().stem().string();
                    return true;
                }
            return false;
        },
        startLimit))
        << agent.screen();

    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.今日图谱")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("workMap.date")) << program.describe();
    const std::string leaf = "workMap.leaf.claude:" + sessionID;
    ASSERT_TRUE(waitFor([&] { return program.waitForWidget(leaf, 0).has_value(); })) << program.describe();
    EXPECT_EQ(firstLeaf(program), leaf) << "one task today";
    // A live session shows with the monitor's record of it (its title as the monitor has it).
    EXPECT_FALSE(textOf(program, leaf).empty());
    EXPECT_EQ(textOf(program, "workMap.tally"), "1 个项目 · 1 个任务");
    // A terminal task's click copies its resume command. The panel may still be mapping or
    // growing in when the probe first lists the leaf: clicked again until the copy arrives.
    std::string clipboard;
    EXPECT_TRUE(program.clickUntil(leaf,
                                   [&] {
                                       clipboard = desktop.run({"xclip", "-o", "-selection", "clipboard"}).out;
                                       return clipboard.find("--resume") != std::string::npos;
                                   }))
        << clipboard << program.describe();
    EXPECT_NE(clipboard.find(sessionID), std::string::npos) << clipboard;
    // The shot once the map has drawn its nodes: a window just mapped is black until its first
    // frame, and the grow-in starts with every node still clear of the ground.
    if (const auto date = box(program, "workMap.date", 0)) {
        (void)waitFor([&] { return desktop.pixel(date->x + 1, date->y + 1) != 0; });
        const std::uint32_t ground = desktop.pixel(date->x + 1, date->y + 1);
        const auto root = box(program, "workMap.root", 0), task = box(program, leaf, 0);
        if (root && task)
            (void)waitFor([&] {
                return desktop.pixel(root->centreX(), root->centreY()) != ground &&
                       desktop.pixel(task->x + 4, task->centreY()) != ground;
            });
    }
    desktop.screenshot("1-map");

    // The keys zoom the map: five steps reach 300%, Ctrl+0 fits it again.
    ASSERT_EQ(textOf(program, "workMap.percent"), "100%");
    for (int i = 0; i < 5; ++i) desktop.key("ctrl+equal");
    EXPECT_TRUE(waitFor([&] { return textOf(program, "workMap.percent") == "300%"; })) << textOf(program, "workMap.percent");
    desktop.screenshot("2-zoomed");
    desktop.key("ctrl+0");
    EXPECT_TRUE(waitFor([&] { return textOf(program, "workMap.percent") == "100%"; })) << textOf(program, "workMap.percent");

    // Ctrl and the wheel over the settings window (the map moved aside) leave the map alone.
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("settings.sidebar.general")) << program.describe();
    desktop.run({"xdotool", "search", "--name", "今日图谱", "windowmove", "700", "40"});
    const auto sidebar = program.waitForWidget("settings.sidebar.general");
    ASSERT_TRUE(sidebar);
    const int x = sidebar->value("x", 0) + 10, y = sidebar->value("y", 0) + 10;
    ASSERT_LT(x, 700) << "the map no longer covers the sidebar";
    desktop.moveTo(x, y);
    for (int i = 0; i < 3; ++i) desktop.run({"xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl"});
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.今日图谱")) << program.describe();
    EXPECT_EQ(textOf(program, "workMap.percent"), "100%");
    desktop.screenshot("3-beside-settings");
    EXPECT_TRUE(program.quit()) << program.describe();
}
