// The island on a Wayland desktop under sway: with Qt's Wayland platform installed and no platform
// chosen the program still runs on xcb; the island hangs at the top centre of the output; a click
// on the card's button answers the waiting relay every time; a click beside the island reaches
// the terminal; hovering the strip opens the island; a click into a question's field lets the
// user type the answer there, and the terminal has the keyboard again once the island closes.
// With no global-shortcut portal there, the card's chord is a binding of sway's that lives
// exactly as long as the card waits (and not a moment past the program), and never one the
// user's own configuration binds, wherever it binds it. The apps pane says no outline is drawn
// there.
#include "tests/EndToEnd/WaylandDesktop.h"

#include <gtest/gtest.h>

using namespace e2e;

TEST(EndToEnd, OnSwayTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    checkIslandOnWaylandDesktop(WaylandDesktop::Compositor::sway);
}

TEST(EndToEnd, OnSwayAJumpRaisesTheTerminalOfTheSession) { checkJumpOnWaylandDesktop(WaylandDesktop::Compositor::sway); }

TEST(EndToEnd, OnSwayTypingIntoACardsFieldReachesItAndTheKeyboardGoesBackToTheTerminal) {
    checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor::sway);
}

TEST(EndToEnd, OnSwayTheCardChordAnswersWhileTheTerminalHasTheKeyboardAndGoesWithTheCard) { checkCardChordsThroughSway(); }

TEST(EndToEnd, OnSwayAUsersOwnBindingOfACardChordIsNeverTakenOverOrRemoved) {
    for (const auto form : {UsersSwayBinding::included, UsersSwayBinding::inMode, UsersSwayBinding::byKeyCode}) {
        SCOPED_TRACE(static_cast<int>(form));
        checkUsersSwayBindingStaysTheirs(form);
    }
}

TEST(EndToEnd, OnSwayTheAppsPaneSaysNoOutlineIsDrawn) { checkFramingUnderWayland(WaylandDesktop::Compositor::sway); }
