#include "IslandHarness.h"

using namespace islandtest;

namespace {

constexpr std::uint32_t down = 125, up = 126, enter = 36, escape = 53;
constexpr std::uint32_t digit2 = 19, digit4 = 21, keypad2 = 84;

// Three listed rows A, B, C; B waits on a hook request that the island does not open by itself.
struct KeyRig : Rig {
    KeyRig() {
        monitor->autoExpand = false;
        monitor->list = {session("A"), session("B", CodingSessionStatus::waiting), session("C")};
        monitor->approvals["claude:B"] = hook("HB");
        start();
        monitor->approvals.clear();  // no card at the head: all three rows are listed
        publish();
        expand();
    }
    bool key(std::uint32_t code, std::uint32_t flags = 0, bool text = false) {
        return island->handleKeyDown({.keyCode = code, .modifierFlags = flags, .textInputFocused = text});
    }
};

}  // namespace

TEST(IslandKeyboard, ArrowsMoveTheSelectionAndWrap) {
    KeyRig rig;
    auto& island = *rig.island;
    EXPECT_TRUE(rig.key(down));
    EXPECT_EQ(island.keyboardRowID(), "claude:A");
    island.keyboardRowID.set(std::nullopt);
    EXPECT_TRUE(rig.key(up));
    EXPECT_EQ(island.keyboardRowID(), "claude:C");
    EXPECT_TRUE(rig.key(down));
    EXPECT_EQ(island.keyboardRowID(), "claude:A");
    EXPECT_TRUE(rig.key(up));
    EXPECT_EQ(island.keyboardRowID(), "claude:C");
    // The numeric-pad flag that arrow keys carry is no modifier.
    EXPECT_TRUE(rig.key(up, KeyEvent::numericPadFlag | KeyEvent::functionFlag));
    EXPECT_EQ(island.keyboardRowID(), "claude:B");
    // Any held modifier leaves the key to others.
    EXPECT_FALSE(rig.key(down, KeyEvent::optionFlag));
    EXPECT_EQ(island.keyboardRowID(), "claude:B");
    // A selection whose row left the list counts as none.
    rig.monitor->list.erase(rig.monitor->list.begin() + 1);
    EXPECT_TRUE(rig.key(down));
    EXPECT_EQ(island.keyboardRowID(), "claude:A");
}

TEST(IslandKeyboard, DigitsAndReturnOpenRows) {
    KeyRig rig;
    auto& island = *rig.island;
    EXPECT_TRUE(rig.key(digit4));  // past the end: taken, does nothing
    EXPECT_TRUE(rig.monitor->opened.empty());
    EXPECT_FALSE(rig.key(keypad2));  // keypad digits are no line numbers
    EXPECT_FALSE(rig.key(enter));    // nothing selected
    EXPECT_TRUE(rig.key(digit2));
    ASSERT_EQ(rig.monitor->opened.size(), 1u);
    EXPECT_EQ(rig.monitor->opened[0].id(), "claude:B");
    EXPECT_FALSE(island.expanded());

    // Return on a row with a waiting request brings its card forward instead.
    rig.monitor->approvals["claude:A"] = hook("HA");  // the head card
    rig.monitor->approvals["claude:C"] = hook("HC");
    rig.publish();
    ASSERT_EQ(island.attentionKey(), key("claude:A", "hook:HA"));
    rig.expand();
    island.keyboardRowID.set("claude:C");
    EXPECT_TRUE(rig.key(enter));
    EXPECT_EQ(island.attentionKey(), key("claude:C", "hook:HC"));
    EXPECT_TRUE(island.expanded());
    EXPECT_EQ(rig.monitor->opened.size(), 1u);
}

TEST(IslandKeyboard, EscapeCollapsesEvenFromATextFieldWhichOtherwiseKeepsItsKeys) {
    KeyRig rig;
    EXPECT_FALSE(rig.key(down, 0, true));
    EXPECT_FALSE(rig.island->keyboardRowID());
    EXPECT_TRUE(rig.key(escape, 0, true));
    EXPECT_FALSE(rig.island->expanded());
    // A compact island takes no keys.
    EXPECT_FALSE(rig.key(down));
}

TEST(IslandKeyboard, SwitcherChordCycles) {
    const HotKey chord{48, HotKey::option};  // ⌥Tab
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "chord", "shift"
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"press and release: stays open on the first row", {"chord"}, std::nullopt},
        {"twice: the second row opens", {"chord", "chord"}, "claude:B"},
        {"three times: the third row", {"chord", "chord", "chord"}, "claude:C"},
        {"shift with the key: the last row", {"chord", "shift"}, "claude:C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.monitor->switcher = chord;
        rig.monitor->list = {session("A"), session("B"), session("C")};
        auto& island = rig.start();
        rig.mouse->setModifierFlags(KeyEvent::optionFlag);
        for (const auto& step : c.steps) {
            if (step == "chord") island.switcherPressed(chord);
            else
                EXPECT_TRUE(
                    island.handleKeyDown({.keyCode = 48, .modifierFlags = KeyEvent::optionFlag | KeyEvent::shiftFlag}));
            rig.advance(0.03);
            ASSERT_TRUE(island.switcherRunning());
        }
        EXPECT_TRUE(island.expanded());
        EXPECT_TRUE(rig.panel->keyState().current());
        rig.mouse->setModifierFlags(0);
        rig.advance(0.03);
        EXPECT_FALSE(island.switcherRunning());
        if (c.opened) {
            ASSERT_EQ(rig.monitor->opened.size(), 1u);
            EXPECT_EQ(rig.monitor->opened[0].id(), *c.opened);
        } else {
            EXPECT_TRUE(rig.monitor->opened.empty());
            EXPECT_TRUE(island.expanded());
            EXPECT_EQ(island.keyboardRowID(), "claude:A");
        }
    }
}

TEST(IslandKeyboard, SwitcherEndsWithACollapseAndBeepsWhenTheIslandCannotShow) {
    Rig rig;
    const HotKey chord{48, HotKey::option};
    rig.monitor->switcher = chord;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    rig.mouse->setModifierFlags(KeyEvent::optionFlag);
    island.switcherPressed(chord);
    island.switcherPressed(chord);
    island.collapseByUser();
    EXPECT_FALSE(island.switcherRunning());
    rig.mouse->setModifierFlags(0);
    rig.advance(0.1);
    EXPECT_TRUE(rig.monitor->opened.empty());

    // A chord with shift as its only modifier ends at the first poll.
    island.switcherPressed(HotKey{48, HotKey::shift});
    rig.mouse->setModifierFlags(KeyEvent::shiftFlag);
    rig.advance(0.03);
    EXPECT_FALSE(island.switcherRunning());

    island.setVisible(false);
    island.switcherPressed(chord);
    EXPECT_EQ(rig.beeper->count(), 1);
    EXPECT_FALSE(island.expanded());
}

TEST(IslandKeyboard, ExpandingFromTheKeyboardFreezesTheListAndTakesTheKeyboard) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    island.expandFromKeyboard();
    EXPECT_TRUE(island.expanded());
    EXPECT_EQ(island.frozenIDs(), (std::vector<std::string>{"claude:A", "claude:B"}));
    EXPECT_TRUE(island.keyboardActive());
    // It stays open with the pointer away.
    rig.advance(3);
    EXPECT_TRUE(island.expanded());
}

// The switcher's chord while a row's menu is open: the menu closes and the island stays open
// with the pointer away, as it does after the chord without a menu, whichever comes first.
TEST(IslandKeyboard, TheSwitcherFromARowMenuStaysOpenWithThePointerAway) {
    const HotKey chord{5, HotKey::control};  // Ctrl+G
    for (const bool menuClosesFirst : {false, true}) {
        SCOPED_TRACE(menuClosesFirst ? "the menu closes first" : "the chord comes first");
        Rig rig;
        rig.monitor->switcher = chord;
        rig.monitor->list = {session("A"), session("B")};
        auto& island = rig.start();
        rig.pointerAt(700, 10);
        rig.advance(0.3);
        ASSERT_TRUE(island.expanded()) << "opened by hovering";
        island.setMenuOpen(true);
        rig.pointerAt(640, 780);  // on the menu, or past it
        rig.advance(1);
        ASSERT_TRUE(island.expanded()) << "the menu holds the island open";

        rig.mouse->setModifierFlags(KeyEvent::controlFlag);
        if (menuClosesFirst) island.setMenuOpen(false);
        island.switcherPressed(chord);
        if (!menuClosesFirst) island.setMenuOpen(false);
        // Past the hover's collapse delay, with the chord's Ctrl held and after it is let go.
        rig.advance(1);
        EXPECT_TRUE(island.switcherRunning());
        EXPECT_TRUE(island.expanded());
        rig.mouse->setModifierFlags(0);
        rig.advance(1);
        EXPECT_FALSE(island.switcherRunning());
        EXPECT_TRUE(island.expanded());
        EXPECT_TRUE(island.keyboardActive());
        EXPECT_EQ(island.keyboardRowID(), "claude:A");
    }
}
