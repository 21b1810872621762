// The island on a KDE Plasma Wayland session (headless KWin with Xwayland and the desktop
// portal), with a Wayland-native terminal (kitty) holding the keyboard and the pointer driven
// through KWin's fake input: the strip drawn at the top centre of the output, a click beside it
// reaching the terminal, every click on the card's allow button answering the agent, hover
// opening the island.
#include "tests/EndToEnd/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST(EndToEnd, OnKdeTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    checkIslandOnWaylandDesktop(WaylandDesktop::Compositor::kwin);
}

TEST(EndToEnd, OnKdeAJumpRaisesTheTerminalOfTheSession) { checkJumpOnWaylandDesktop(WaylandDesktop::Compositor::kwin); }

// Typing into a card's field under KWin (checkTypingIntoACardOnWaylandDesktop) is not run yet:
// the keys land in the field, but in some loaded runs the keyboard goes back to the last X window
// instead of the Wayland terminal when the island closes (KWin activates it after the hand-back).
