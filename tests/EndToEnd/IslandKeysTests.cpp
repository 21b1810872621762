// The island's keys as a user meets them while another program's window has the keyboard: the
// cards' key hints show exactly while Ctrl is held, with a window manager and without one, before
// and after a chord answered a card; and a session row's context menu keeps the island open and
// lets the program's chords through.
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;

namespace {

// The allow button's width: its key hint ("Ctrl+Y") widens it while it shows.
int allowWidth(Program& program) {
    const auto allow = box(program, "island.card.allow", 0);
    return allow ? allow->w : 0;
}

// Holds Ctrl down until the card's allow button shows its hint, then lets go until it is gone.
::testing::AssertionResult hintFollowsCtrl(Desktop& desktop, Program& program, int plain, const std::string& when) {
    desktop.run({"xdotool", "keydown", "ctrl"});
    const bool shown = waitFor([&] { return allowWidth(program) > plain; });
    desktop.screenshot(when + "-ctrl-held");
    desktop.run({"xdotool", "keyup", "ctrl"});
    if (!shown) return ::testing::AssertionFailure() << when << ": no hint while Ctrl was held\n" << program.describe();
    if (!waitFor([&] { return allowWidth(program) == plain; }))
        return ::testing::AssertionFailure() << when << ": the hint stayed after Ctrl came up\n" << program.describe();
    return ::testing::AssertionSuccess();
}

void keyHintsFollowCtrl(const Desktop::Options& options) {
    ClaudeDesktop on(options);
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;
    // The user types in another program: the keyboard is never the island's.
    TestWindow terminal(desktop, 100, 300, 600, 400, "terminal");
    ASSERT_TRUE(terminal.shown());
    ASSERT_TRUE(terminal.focus());

    HookPermissionRequest first(on.homes, "echo hint-one", "hints");
    ASSERT_TRUE(cardFor(program, "echo hint-one", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return allowChordHeld(program.log()); })) << program.describe();
    const int plain = allowWidth(program);
    ASSERT_GT(plain, 0);
    EXPECT_TRUE(hintFollowsCtrl(desktop, program, plain, "1-fresh-card"));

    // Ctrl+Y answers the card (a press within its first second is not heard: pressed again).
    ASSERT_TRUE(waitFor([&] {
        desktop.key("ctrl+y");
        return waitFor([&] { return first.done(); }, 3);
    })) << program.describe();
    EXPECT_NE(first.answer().out.find("allow"), std::string::npos) << first.answer().out;

    // The next card after a chord: no hint while Ctrl is up, a hint while it is held.
    HookPermissionRequest second(on.homes, "echo hint-two", "hints");
    ASSERT_TRUE(cardFor(program, "echo hint-two")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return allowWidth(program) == plain; })) << "a hint with Ctrl up\n" << program.describe();
    EXPECT_TRUE(hintFollowsCtrl(desktop, program, plain, "2-after-a-chord"));
    EXPECT_EQ(veviva::text::trim(desktop.run({"xdotool", "getwindowfocus"}).out), std::to_string(terminal.id()))
        << "the keyboard stayed in the other window";
    program.quit();
}

}  // namespace

TEST(EndToEnd, TheCardsKeyHintsFollowCtrlHeldInAnotherWindow) { keyHintsFollowCtrl({}); }

TEST(EndToEnd, TheCardsKeyHintsFollowCtrlWithoutAWindowManager) { keyHintsFollowCtrl({.windowManager = false}); }

// A session row's menu is the island's: the island stays open while it is, wherever the pointer
// goes, and the program's chords still work with it open. Ctrl+G (the switcher) closes the menu
// and gives the island the keyboard, so Esc then closes the island.
TEST(EndToEnd, ARowMenuHoldsTheIslandOpenAndLetsTheChordsThrough) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    const std::string id = "01a26ecd-1475-79c0-860a-000000000000";
    const std::string source = ZADADIZU_SOURCE_DIR;
    auto seeded = testsupport::runProcess({"/usr/bin/python3", source + "/tests/Peers/Codex/seed_codex_threads.py",
                                           on.homes.codex.string(), source + "/tests/fixtures/codex", "1",
                                           on.homes.project.string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    TestWindow terminal(desktop, 100, 300, 600, 400, "terminal");
    ASSERT_TRUE(terminal.focus());
    Program& program = on.start();

    std::optional<Box> row;
    ASSERT_TRUE(expandedIslandShows(program, desktop, [&](const Json& snapshot) {
        const std::string name = "island.row." + id;
        if (!snapshot.contains(name) || !snapshot[name].value("visible", false)) return false;
        const auto& r = snapshot[name];
        row = Box{r["x"].get<int>(), r["y"].get<int>(), r["w"].get<int>(), r["h"].get<int>()};
        return true;
    }, startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] {
        desktop.run({"xdotool", "mousemove", "--sync", std::to_string(row->centreX()), std::to_string(row->centreY()),
                     "click", "3"});
        return program.waitForWidget("sessionMenu", 5).has_value();
    })) << program.describe();
    // The pointer leaves the island for the far side of the screen: the island stays with its menu.
    desktop.moveTo(640, 780);
    desktop.screenshot("1-menu-open");

    desktop.key("ctrl+g");
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("sessionMenu", 0); })) << "Ctrl+G left the menu open\n"
                                                                                  << program.describe();
    EXPECT_TRUE(program.waitForWidget("expandedContent", 0)) << program.describe();
    desktop.screenshot("2-switcher");
    desktop.key("Escape");
    EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("expandedContent", 0); }))
        << "Esc went elsewhere: the island had no keyboard\n" << program.describe();
    program.quit();
}
