// The island on a GNOME Wayland session (headless mutter with Xwayland on its own session bus),
// with a Wayland-native terminal holding the keyboard and the pointer driven through mutter's
// remote desktop interface: the strip drawn at the top centre of the output, a click beside it
// reaching the terminal, every click on the card's allow button answering the agent, hover
// opening the island; a click into a card's text field giving the island the keyboard, which
// goes back to the terminal once the island closes; the 通用 pane saying where the keys work, as
// GNOME 43 offers no global-shortcut portal.
#include "tests/EndToEnd/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST(EndToEnd, OnGnomeTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    checkIslandOnWaylandDesktop(WaylandDesktop::Compositor::mutter);
}

TEST(EndToEnd, OnGnomeACardsTextFieldTakesTheKeyboardAndGivesItBackToTheTerminal) {
    checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor::mutter);
}

TEST(EndToEnd, OnGnomeTheGeneralPaneSaysTheKeysWorkOnlyInTheProgramsWindows) {
    checkShortcutsNoteWithoutAPortal(WaylandDesktop::Compositor::mutter);
}
