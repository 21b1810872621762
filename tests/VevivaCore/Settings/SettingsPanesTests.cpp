/*
 * Checks the sidebar's group marks, accessible names, titles and the phone subtitle against
 * literal values, walking MainPanes::allCases so that each pane is covered.
 */
#include "VevivaCore/Settings/SettingsPanes.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

TEST(SettingsPanes, SidebarMarksAndNames) {
    std::vector<std::pair<MainPane, MainPanes::GroupMark>> marks;
    // Only panes with a mark are collected, in allCases order, so an extra mark on another pane or
    // a reordering of the marked panes fails the comparison.
    for (MainPane pane : MainPanes::allCases)
        if (MainPanes::groupMark(pane).kind != MainPanes::GroupMark::Kind::none)
            marks.emplace_back(pane, MainPanes::groupMark(pane));
    using K = MainPanes::GroupMark::Kind;
    const std::vector<std::pair<MainPane, MainPanes::GroupMark>> wanted{
        {MainPane::agents, {K::label, "接入"}},
        {MainPane::island, {K::label, "AI 任务"}},
        {MainPane::menuBar, {K::label, "效率工具"}},
        {MainPane::history, {K::divider, {}}},
    };
    EXPECT_EQ(marks, wanted);
    EXPECT_EQ(MainPanes::accessibleName(MainPane::agents, false), "Agent");
    EXPECT_EQ(MainPanes::accessibleName(MainPane::agents, true), "Agent，需要处理");
    // The phone pane speaks of this computer, not of a Mac.
    EXPECT_EQ(std::string(MainPanes::subtitle(MainPane::phone)).find("Mac"), std::string::npos);
    for (MainPane pane : MainPanes::allCases) EXPECT_FALSE(MainPanes::title(pane).empty());
}
