// The island's keys as a user meets them while another program's window has the keyboard: the
// cards' key hints show exactly while Ctrl is held, with a window manager and without one, before
// and after a chord answered a card; and a session row's context menu keeps the island open and
// lets the program's chords through.
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"

using namespace e2e;

namespace {

// A button's width: its key hint ("Ctrl+Y") widens it while it shows.
int widthOf(Program& program, const std::string& name) {
    const auto b = box(program, name, 0);
    return b ? b->w : 0;
}
int allowWidth(Program& program) { return widthOf(program, "island.card.allow"); }

// The card's parts and the rows' buttons lie inside the island's list, and the card keeps the
// width it had; empty when all is well.
std::string cardFits(Program& program, int cardWidth) {
    const auto list = box(program, "sessionList", 0);
    const auto card = box(program, "approvalCard", 0);
    if (!list || !card) return "no list or no card";
    std::string faults;
    if (card->w != cardWidth)
        faults += "the card is " + std::to_string(card->w) + " wide, not " + std::to_string(cardWidth) + "; ";
    for (const char* name : {"approvalCard", "island.card.deny", "island.card.allow", "alwaysAllowButton", "bypassButton",
                             "exitButton", "command", "conversationButton"}) {
        const auto b = box(program, name, 0);
        if (b && (b->x < list->x || b->x + b->w > list->x + list->w))
            faults += std::string(name) + " reaches past the list (" + std::to_string(b->x) + "+" + std::to_string(b->w) +
                      " in " + std::to_string(list->x) + "+" + std::to_string(list->w) + "); ";
    }
    return faults;
}

// Holds Ctrl down until the card's allow button shows its hint, then lets go until it is gone.
// Meanwhile the card keeps its width and everything in it, and always-allow and bypass show a
// hint only while the island has the keyboard: through a global chord they do nothing.
::testing::AssertionResult hintFollowsCtrl(Desktop& desktop, Program& program, int plain, const std::string& when,
                                           bool islandHasKeyboard = false) {
    const auto card = box(program, "approvalCard", 0);
    if (!card) return ::testing::AssertionFailure() << when << ": no card\n" << program.describe();
    const std::string before = cardFits(program, card->w);
    const int always = widthOf(program, "alwaysAllowButton"), bypass = widthOf(program, "bypassButton");
    desktop.run({"xdotool", "keydown", "ctrl"});
    const bool shown = waitFor([&] { return allowWidth(program) > plain; });
    // The hints' layout follows them into the probe.
    std::string held;
    waitFor([&] { return (held = cardFits(program, card->w)).empty(); });
    const bool islandKeys = widthOf(program, "alwaysAllowButton") > always && widthOf(program, "bypassButton") > bypass;
    desktop.screenshot(when + "-ctrl-held");
    desktop.run({"xdotool", "keyup", "ctrl"});
    if (!shown) return ::testing::AssertionFailure() << when << ": no hint while Ctrl was held\n" << program.describe();
    if (!before.empty()) return ::testing::AssertionFailure() << when << ", Ctrl up: " << before;
    if (!held.empty()) return ::testing::AssertionFailure() << when << ", Ctrl held: " << held;
    if (islandKeys != islandHasKeyboard)
        return ::testing::AssertionFailure()
               << when << (islandHasKeyboard ? ": no hint" : ": a hint") << " on always-allow and bypass\n"
               << program.describe();
    if (!waitFor([&] { return allowWidth(program) == plain; }))
        return ::testing::AssertionFailure() << when << ": the hint stayed after Ctrl came up\n" << program.describe();
    return ::testing::AssertionSuccess();
}

// A Bash request Claude Code offers a rule for: its card shows always-allow and bypass too.
std::string withRule(const Homes& homes, const std::string& command, const std::string& name) {
    Json input = Json::parse(HookPermissionRequest::bashInput(homes, command, name));
    input["permission_suggestions"] =
        Json::array({{{"type", "addRules"},
                      {"rules", Json::array({{{"toolName", "Bash"}, {"ruleContent", command}}})},
                      {"behavior", "allow"},
                      {"destination", "localSettings"}}});
    return input.dump();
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

    // A long command, which wraps inside the card with or without the hints.
    const std::string command = "echo hint-one && cd /home/dev/notes-app && npm run build -- --mode production";
    HookPermissionRequest first(on.homes, withRule(on.homes, command, "hints"), HookPermissionRequest::Relay{});
    ASSERT_TRUE(cardFor(program, "echo hint-one", startLimit)) << program.describe();
    ASSERT_TRUE(program.waitForWidget("alwaysAllowButton")) << program.describe();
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
    HookPermissionRequest second(on.homes, withRule(on.homes, "echo hint-two", "hints"), HookPermissionRequest::Relay{});
    ASSERT_TRUE(cardFor(program, "echo hint-two")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("alwaysAllowButton")) << program.describe();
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
// and gives the island the keyboard: the island stays open with the pointer away, and Esc then
// closes it.
TEST(EndToEnd, ARowMenuHoldsTheIslandOpenAndLetsTheChordsThrough) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    const std::string id = "01a26ecd-1475-79c0-860a-000000000000";
    const std::string source = ZADADIZU_SOURCE_DIR;
    auto seeded =
        testsupport::runProcess({"/usr/bin/python3", source + "/tests/Peers/Codex/seed_codex_threads.py",
                                 on.homes.codex.string(), source + "/tests/fixtures/codex", "1", on.homes.project.string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    TestWindow terminal(desktop, 100, 300, 600, 400, "terminal");
    ASSERT_TRUE(terminal.focus());
    Program& program = on.start();

    std::optional<Box> row;
    ASSERT_TRUE(expandedIslandShows(
        program, desktop,
        [&](const Json& snapshot) {
            const std::string name = "island.row." + id;
            if (!snapshot.contains(name) || !snapshot[name].value("visible", false)) return false;
            const auto& r = snapshot[name];
            row = Box{r["x"].get<int>(), r["y"].get<int>(), r["w"].get<int>(), r["h"].get<int>()};
            return true;
        },
        startLimit))
        << program.describe();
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
    // Still open well past the hover's collapse delay (0.65 s after the menu closed with the
    // pointer away): the switcher stays usable.
    EXPECT_FALSE(waitFor([&] { return !program.waitForWidget("expandedContent", 0); }, 3))
        << "the island collapsed under the switcher\n"
        << program.describe();
    desktop.screenshot("3-switcher-later");
    desktop.key("Escape");
    EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("expandedContent", 0); }))
        << "Esc went elsewhere: the island had no keyboard\n"
        << program.describe();
    program.quit();
}
