/*
 * Checks that shortcut ids, key codes and keycap texts agree with one another. An id string is
 * parsed into a shortcut, a shortcut gives back its id and a numeric key code, and the keycap text
 * puts a modifier name in front of the key. Options run from 1 to 9, beside a set of named
 * shortcuts.
 */
#include "VevivaCore/Cards/CardShortcut.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

TEST(CardShortcut, IdsKeysAndKeycaps) {
    EXPECT_EQ(CardShortcut::fromID("option1"), CardShortcut::option(1));
    EXPECT_EQ(CardShortcut::fromID("option9"), CardShortcut::option(9));
    // Parsing is exact: lower case only, and a single digit from 1 to 9 with no padding, sign or
    // space, so "option01" and "Allow" give nothing.
    for (const char* id :
         {"option", "option0", "option10", "optionx", "Allow", "ALLOW", "option+1", "option 1", "option01", ""})
        EXPECT_EQ(CardShortcut::fromID(id), std::nullopt) << id;
    EXPECT_EQ(CardShortcut::fromID("allow"), CardShortcut::allow());
    EXPECT_EQ(CardShortcut::fromID("submit"), CardShortcut::submit());
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(CardShortcut::fromID(CardShortcut::option(n).bindingID()), CardShortcut::option(n));
    for (const auto& [id, shortcut] : CardShortcuts::named()) EXPECT_EQ(shortcut.bindingID(), id);

    // The codes do not follow the digits: 5 gives 23 but 6 gives 22, so they cannot be computed
    // from the option number.
    EXPECT_EQ(CardShortcut::option(5).keyCode(), 23);
    EXPECT_EQ(CardShortcut::option(6).keyCode(), 22);
    EXPECT_EQ(CardShortcut::option(8).keyCode(), 28);
    EXPECT_EQ(CardShortcut::option(9).keyCode(), 25);
    EXPECT_EQ(CardShortcut::allow().keyCode(), 16);
    EXPECT_EQ(CardShortcut::deny().keyCode(), 45);
    EXPECT_EQ(CardShortcut::always().keyCode(), 0);
    EXPECT_EQ(CardShortcut::bypass().keyCode(), 11);
    EXPECT_EQ(CardShortcut::terminal().keyCode(), 17);
    EXPECT_EQ(CardShortcut::submit().keyCode(), 36);
    EXPECT_NE(CardShortcut::option(2), CardShortcut::option(3));

    using M = AttentionShortcutModifier;
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::submit(), true, true, M::command), "Super+\u21A9");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::option(2), true, true, M::command), "Super+2");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::option(3), true, true, M::option), "Alt+3");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), true, true, M::control), "Ctrl+Y");
    // Either flag being false is enough to leave no keycap.
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), false, true, M::command), std::nullopt);
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), true, false, M::command), std::nullopt);
}

}  // namespace
}  // namespace veviva
