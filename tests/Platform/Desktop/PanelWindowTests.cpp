/*
 * Checks when a simulated panel takes clicks and how it takes and gives up the keyboard.
 * Visibility comes first in both: a hidden panel accepts neither, and hiding a panel that has the
 * keyboard hands it back.
 */
#include "Platform/Desktop/PanelWindow.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;

// Starts with an input that accepts nothing, then a 200 by 30 rectangle, then the whole frame.
// Even the widest input stops at the frame, which begins at x = 100, so 50 is refused.
TEST(DesktopPanel, SimulatedPanelTakesClicksAsItsInputSays) {
    SimulatedPanelWindow panel;
    panel.setFrame({100, 0, 400, 200});
    panel.show();
    EXPECT_FALSE(panel.takesClickAt({150, 10})) << "a new panel lets every click through";
    panel.setInput(PanelInput::within({.rects = {{100, 0, 200, 30}}}));
    EXPECT_TRUE(panel.takesClickAt({250, 10}));
    EXPECT_FALSE(panel.takesClickAt({450, 10}));
    EXPECT_FALSE(panel.takesClickAt({150, 100}));
    panel.setInput(PanelInput::everywhere());
    EXPECT_TRUE(panel.takesClickAt({450, 150}));
    EXPECT_FALSE(panel.takesClickAt({50, 10})) << "outside the frame";
    panel.hide();
    EXPECT_FALSE(panel.takesClickAt({450, 150}));
}

TEST(DesktopPanel, SimulatedPanelKeyboardIsTakenAndHandedBack) {
    SimulatedPanelWindow panel;
    std::vector<bool> states;
    auto sub = panel.keyState().changes([&](bool key) { states.push_back(key); });
    panel.makeKey();
    EXPECT_TRUE(states.empty()) << "a hidden panel does not take the keyboard";
    panel.show();
    panel.makeKey();
    panel.resignKey();
    EXPECT_EQ(panel.handBackCount(), 1);
    panel.makeKey();
    panel.loseKeyToAnotherWindow();
    panel.resignKey();  // nothing to hand back any more
    // The count stays at 1, since the other window already has the keyboard and a second hand-back
    // would take it away again.
    EXPECT_EQ(panel.handBackCount(), 1);
    panel.makeKey();
    panel.hide();
    EXPECT_EQ(panel.handBackCount(), 2) << "hiding hands the keyboard back";
    // One true and false pair for each successful makeKey, whichever way the keyboard was given
    // up.
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false, true, false}));
}
