/*
 * Drives a simulated full-screen monitor of two displays and checks the JSON list it publishes,
 * the per-display answer and the number of notices.
 */
#include "Platform/Desktop/FullScreen.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;

// Setting B to full screen twice gives one notice, and clearing it gives the second. The list is
// compared in order, with A before B as constructed.
TEST(DesktopFullScreen, SpacesListHasTheShapeTheRuleReads) {
    SimulatedFullScreen monitor({"A", "B"});
    int notices = 0;
    auto sub = monitor.spaces().changes([&](const nlohmann::json&) { ++notices; });
    monitor.setFullScreen("B", true);
    const auto expected = nlohmann::json::parse(R"([
        {"Display Identifier": "A", "Current Space": {"type": 0}},
        {"Display Identifier": "B", "Current Space": {"type": 4}}])");
    EXPECT_EQ(monitor.spaces().current(), expected);
    EXPECT_TRUE(monitor.isFullScreen("B"));
    EXPECT_FALSE(monitor.isFullScreen("A"));
    monitor.setFullScreen("B", true);
    EXPECT_EQ(notices, 1) << "no notice without a change";
    monitor.setFullScreen("B", false);
    EXPECT_FALSE(monitor.isFullScreen("B"));
    EXPECT_EQ(notices, 2);
}
