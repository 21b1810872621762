/*
 * Reads terminal groups from fixed stat lines, then from the live system for this very process and
 * for a pid that cannot exist.
 */
#include "Platform/Process/TerminalForeground.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(TerminalForeground, ParsesTheGroupsAfterTheLastParenthesis) {
    // The program name holds spaces and parentheses, so fields are counted after the last ")":
    // state S, parent 200, group 4321, session 200, terminal 34821, foreground group 4321.
    auto groups = LinuxTerminalForeground::parseStat("4321 (a) b (c)) S 200 4321 200 34821 4321 4194560 0 0");
    ASSERT_TRUE(groups.has_value());
    EXPECT_EQ(*groups, (TerminalGroups{.processGroup = 4321, .foregroundGroup = 4321, .terminal = 34821}));
    EXPECT_TRUE(groups->isForeground());
    // Group 9 differs from the terminal's foreground group 77.
    auto background = LinuxTerminalForeground::parseStat("9 (sh) S 1 9 9 34821 77 0");
    EXPECT_FALSE(background->isForeground());
    auto noTerminal = LinuxTerminalForeground::parseStat("9 (d) S 1 9 9 0 -1 0");
    EXPECT_FALSE(noTerminal->isForeground());
    EXPECT_EQ(LinuxTerminalForeground::parseStat("9 (x) S 1"), std::nullopt);
    EXPECT_EQ(LinuxTerminalForeground::parseStat("garbage"), std::nullopt);
    EXPECT_TRUE(LinuxTerminalForeground().groups(static_cast<int>(::getpid())).has_value());
    EXPECT_EQ(LinuxTerminalForeground().groups(-1), std::nullopt);
}
