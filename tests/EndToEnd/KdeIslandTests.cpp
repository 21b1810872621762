// The island on a KDE Plasma Wayland session (headless KWin with Xwayland and the desktop
// portal), with a Wayland-native terminal (kitty) holding the keyboard and the pointer driven
// through KWin's fake input: the strip drawn at the top centre of the output, a click beside it
// reaching the terminal, every click on the card's allow button answering the agent, hover
// opening the island, typing into a card's field and the island's hot key, after which the
// keyboard goes back to the terminal and not to the X program open beside it.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/EndToEnd/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace e2e;
using testsupport::TempDir;

TEST(EndToEnd, OnKdeTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    checkIslandOnWaylandDesktop(WaylandDesktop::Compositor::kwin);
}

TEST(EndToEnd, OnKdeAJumpRaisesTheTerminalOfTheSession) { checkJumpOnWaylandDesktop(WaylandDesktop::Compositor::kwin); }

TEST(EndToEnd, OnKdeACardsTextFieldTakesTheKeyboardAndGivesItBackToTheTerminal) {
    checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor::kwin);
}

TEST(EndToEnd, OnKdeAFieldClickRightAfterStartTakesTheKeyboard) { checkEarlyFieldClickOnKde(); }

// The island's hot key (Ctrl+G, the session switcher), which under KDE goes through the desktop
// portal's global shortcuts: pressed while the terminal has the keyboard, it opens the island
// with the keyboard in it, so the keys that follow are the island's and Escape closes it; then
// the terminal has the keyboard again.
TEST(EndToEnd, OnKdeTheHotKeyOpensTheIslandWithTheKeyboardAndEscapeGivesItBack) {
    constexpr int keyC = 46, keyG = 34, keyDown = 108, keyEscape = 1;
    WaylandDesktop desktop(WaylandDesktop::Compositor::kwin);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::kwin);
    // An Xwayland program the user has open, which had the keyboard before the terminal took it.
    const XProgram xterm(desktop);
    ASSERT_TRUE(xProgramHadTheKeyboard(desktop));
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminalHasTheKeyboard(desktop, terminal));
    ProgramInSession on;
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.start(desktop.environment()), "");
    Homes& homes = on.homes;
    Program& program = *on.program;
    // The portal answers after start, which does not wait for it.
    ASSERT_TRUE(waitFor([&] {
        return program.log().find("global shortcuts through the desktop portal") != std::string::npos;
    })) << program.log();

    // Ctrl+G; before the desktop has bound it the terminal gets it, and the user presses again.
    const auto open = [&] { return program.waitForWidget("expandedContent", 0).has_value(); };
    ASSERT_TRUE(waitFor([&] {
        if (!desktop.key(keyG, true)) return false;
        return waitFor(open, 3);
    })) << program.describe();
    ASSERT_TRUE(waitFor([&] { return desktop.focusedPid() == program.pid(); }))
        << "the island never became the active window\n"
        << program.describe();
    const auto terminalKeys = terminal.keys().size();
    // A list key and Escape are the island's: Escape closes it, and the terminal gets neither.
    ASSERT_TRUE(desktop.key(keyDown));
    ASSERT_TRUE(desktop.key(keyEscape));
    EXPECT_TRUE(waitFor([&] { return !open(); })) << "Escape did not reach the island\n" << program.describe();
    EXPECT_EQ(terminal.keys().size(), terminalKeys) << "keys went on to the terminal";

    // Closed, the island gave the keyboard back to the terminal, not to the X program.
    EXPECT_TRUE(keyReaches(desktop, terminal, keyC, "'c'")) << "the terminal did not get the keyboard back\n"
                                                            << program.log();
    EXPECT_EQ(desktop.focusedPid(), terminal.pid()) << "the program is " << program.pid() << ", the X program " << xterm.pid;

    // A card that comes next is on screen.
    HookPermissionRequest request(homes, "echo after-hot-key", "kde");
    ASSERT_TRUE(cardFor(program, "echo after-hot-key", startLimit)) << program.describe();
    EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the card is not on screen\n" << program.log();
    // Unmapped by another client (as a window manager letting go late does), the shown island
    // comes back.
    ASSERT_TRUE(unmapIsland(desktop));
    EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the island stayed unmapped\n" << program.log();
    program.quit();
}

// The first start, whose welcome window the user minimised: KWin minimises a tool window along
// with its program's main window and hides it while another program is active, yet the island
// opened by its hot key, holding the keyboard, stays on screen, and Escape gives the keyboard
// back to the terminal.
TEST(EndToEnd, OnKdeTheIslandHoldingTheKeyboardStaysShownWhileTheWelcomeWindowIsMinimised) {
    constexpr int keyG = 34, keyEscape = 1, keyC = 46;
    WaylandDesktop desktop(WaylandDesktop::Compositor::kwin);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::kwin);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminalHasTheKeyboard(desktop, terminal));
    TempDir dir;
    Homes homes(dir.path());
    Program program(desktop.environment(), homes, {}, Program::Start::first);
    ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    std::string welcome;
    ASSERT_TRUE(waitFor([&] {
        welcome = desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Zadadizu 主界面$"}).out;
        welcome = welcome.substr(0, welcome.find('\n'));
        return !welcome.empty();
    })) << "no welcome window\n"
        << program.describe();
    ASSERT_EQ(desktop.run({"xdotool", "windowminimize", welcome}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] {
        return desktop.run({"xprop", "-id", welcome, "WM_STATE"}).out.find("Iconic") != std::string::npos;
    })) << "the welcome window was not minimised";
    ASSERT_TRUE(keyReaches(desktop, terminal, keyC, "'c'")) << "the terminal does not have the keyboard";
    ASSERT_TRUE(waitFor([&] {
        return program.log().find("global shortcuts through the desktop portal") != std::string::npos;
    })) << program.log();

    const auto open = [&] { return program.waitForWidget("expandedContent", 0).has_value(); };
    ASSERT_TRUE(waitFor([&] {
        if (!desktop.key(keyG, true)) return false;
        return waitFor(open, 3);
    })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return desktop.focusedPid() == program.pid(); }))
        << "the island never became the active window\n"
        << program.describe();
    EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the island is not on screen\n" << program.log();
    ASSERT_TRUE(desktop.key(keyEscape));
    EXPECT_TRUE(waitFor([&] { return !open(); })) << "Escape did not reach the island\n" << program.describe();
    EXPECT_TRUE(waitFor([&] { return islandViewable(desktop); })) << "the island is not on screen\n" << program.log();
    // Closed, the island gave the keyboard back to the terminal.
    EXPECT_TRUE(keyReaches(desktop, terminal, keyC, "'c'")) << "the terminal did not get the keyboard back\n"
                                                            << program.log();
    program.quit();
}
