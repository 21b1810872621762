/*
 * Checks how the island picks the display it sits on and how it tells that a display is in full
 * screen. The first two tests pass plain values, a list of display ids and JSON describing
 * displays with their current spaces, so they need no platform objects. The last two go through
 * simulated screens and a simulated full-screen monitor.
 */
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/Screens.h"
#include "VevivaCore/Island/IslandDisplays.h"
#include "VevivaCore/Island/IslandScreenSelection.h"

#include <gtest/gtest.h>

using namespace veviva;
using Spaces = nlohmann::json;

TEST(IslandScreenSelection, ResolveKeepsThePreferredDisplayOrNone) {
    using S = std::optional<std::string>;
    // The arguments are the preferred id, the ids present and the id to fall back on when nothing
    // is preferred. B is present, so the fallback A plays no part.
    EXPECT_EQ(IslandScreenSelection::resolve(S("B"), {"A", "B"}, S("A")), S("B"));
    // A chosen display that is gone does not fall back to another one.
    EXPECT_EQ(IslandScreenSelection::resolve(S("B"), {"A"}, S("A")), std::nullopt);
    EXPECT_EQ(IslandScreenSelection::resolve(std::nullopt, {"A", "B"}, S("B")), S("B"));
    // A fallback that is not present, or not given, yields the first id in the list: C is not in
    // {A, B}, so the answer is A.
    EXPECT_EQ(IslandScreenSelection::resolve(std::nullopt, {"A", "B"}, S("C")), S("A"));
    EXPECT_EQ(IslandScreenSelection::resolve(std::nullopt, {"A", "B"}, std::nullopt), S("A"));
    EXPECT_EQ(IslandScreenSelection::resolve(std::nullopt, {}, S("A")), std::nullopt);
}

TEST(IslandScreenSelection, FullScreenOnlyForAWellFormedEntryOfTheDisplay) {
    struct Case {
        const char* name;
        Spaces spaces;
        bool fullScreen;
    };
    // Each row is asked about display D1. Malformed rows must give false rather than throw, and
    // the type has to be an integer: "4" and 4.5 are both turned down.
    const Case cases[] = {
        {"empty list", Spaces::array(), false},
        {"not a list", Spaces::object(), false},
        {"this display, type 4", Spaces::parse(R"([{"Display Identifier":"D1","Current Space":{"type":4}}])"), true},
        {"Main covers every display", Spaces::parse(R"([{"Display Identifier":"Main","Current Space":{"type":4}}])"), true},
        {"type 0", Spaces::parse(R"([{"Display Identifier":"D1","Current Space":{"type":0}}])"), false},
        {"type as text", Spaces::parse(R"([{"Display Identifier":"D1","Current Space":{"type":"4"}}])"), false},
        {"type as a fraction", Spaces::parse(R"([{"Display Identifier":"D1","Current Space":{"type":4.5}}])"), false},
        {"another display", Spaces::parse(R"([{"Display Identifier":"D2","Current Space":{"type":4}}])"), false},
        {"space not an object", Spaces::parse(R"([{"Display Identifier":"D1","Current Space":4}])"), false},
        {"identifier not a string", Spaces::parse(R"([{"Display Identifier":1,"Current Space":{"type":4}}])"), false},
        {"second entry counts", Spaces::parse(R"([{"Display Identifier":"D2","Current Space":{"type":4}},
                         {"Display Identifier":"D1","Current Space":{"type":4}}])"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IslandScreenSelection::isFullScreen(c.spaces, "D1"), c.fullScreen);
    }
}

TEST(IslandDisplays, OptionsAreNamedByPlaceAndCarryTheMirrorFlag) {
    auto first = desktop::SimulatedScreens::defaultScreen();
    first.id = "DEL-1";
    first.name = "DELL U2720Q";
    // A copy differs from the first only in the fields set below, so the different label endings
    // come from the position in the list.
    auto second = first;
    second.id = "LEN-2";
    second.name = "Lenovo";
    second.mirrored = true;
    const auto options = IslandDisplays::options({first, second});
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0], (IslandDisplayOption{"DEL-1", "DELL U2720Q · 系统主屏幕", false}));
    EXPECT_EQ(options[1], (IslandDisplayOption{"LEN-2", "Lenovo · 屏幕 2", true}));

    auto screens = std::make_shared<desktop::SimulatedScreens>(std::vector{first, second});
    EXPECT_EQ(DesktopIslandScreens(screens).current(), options);
}

TEST(IslandDisplays, FullScreenFollowsTheMonitor) {
    desktop::SimulatedFullScreen monitor({"A", "B"});
    EXPECT_FALSE(IslandDisplays::isFullScreen(monitor, "A"));
    // Full screen is kept per display: setting it on A must leave B as it was.
    monitor.setFullScreen("A", true);
    EXPECT_TRUE(IslandDisplays::isFullScreen(monitor, "A"));
    EXPECT_FALSE(IslandDisplays::isFullScreen(monitor, "B"));
}
