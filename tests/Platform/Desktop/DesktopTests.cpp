/*
 * Exercises EDID parsing, screen identifiers, region geometry, an environment setting and the
 * simulated screens, panel, full-screen monitor and hot keys. Hand-built EDID blocks go through
 * parseEDID, and the identities that come out go to screenIdentifier together with the whole list
 * of outputs. The simulated objects are driven by direct calls, while local counters and vectors
 * record the notices they send. Each test builds its own objects, so no state passes between
 * tests, but inside a test the steps build on one another and their order matters.
 */
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SystemServices.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace veviva;
using namespace veviva::desktop;

namespace {

// A 128-byte EDID base block with the given identity and descriptors.
std::vector<std::uint8_t> edid(const char* vendor, std::uint16_t product, std::uint32_t serial,
                               const char* serialText = nullptr, const char* name = nullptr) {
    std::vector<std::uint8_t> b(128, 0);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    // Three capital letters packed five bits each, with A as 1. "DEL" is 4, 5, 12, which gives
    // 0x10AC. Letters outside A to Z would spill into the neighbouring fields.
    const unsigned v = ((vendor[0] - 'A' + 1) << 10) | ((vendor[1] - 'A' + 1) << 5) | (vendor[2] - 'A' + 1);
    // The vendor goes high byte first, while the product and serial below go low byte first:
    // 0xA0B1 is stored as B1 A0.
    b[8] = static_cast<std::uint8_t>(v >> 8);
    b[9] = static_cast<std::uint8_t>(v);
    b[10] = static_cast<std::uint8_t>(product);
    b[11] = static_cast<std::uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    b[54] = 0x01;  // a timing in the first slot, which is not a descriptor
    // Fills one 18-byte slot: the tag at byte 3 and up to 13 characters from byte 5. Shorter text
    // ends with a line feed and is padded with spaces, so "5GHT123" at offset 72 takes bytes 77 to
    // 83, the line feed 84 and spaces 85 to 89. Text of 13 characters or more is cut at 13 and has
    // no line feed.
    auto descriptor = [&](int offset, std::uint8_t tag, const char* text) {
        b[offset + 3] = tag;
        std::size_t i = 0;
        for (; text[i] && i < 13; ++i) b[offset + 5 + i] = static_cast<std::uint8_t>(text[i]);
        if (i < 13) b[offset + 5 + i++] = 0x0A;
        for (; i < 13; ++i) b[offset + 5 + i] = ' ';
    };
    if (serialText) descriptor(72, 0xFF, serialText);
    if (name) descriptor(90, 0xFC, name);
    // Has to come last, since it covers everything written above. The final byte brings the sum of
    // all 128 bytes to 0 modulo 256; when the sum is already 0, the cast turns 0x100 into 0.
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    b[127] = static_cast<std::uint8_t>(0x100 - sum);
    return b;
}

}  // namespace

// Both text descriptors must come back without the line feed and padding that the builder adds.
TEST(DesktopScreens, EDIDIdentityIsRead) {
    const auto m = parseEDID(edid("DEL", 0xA0B1, 12345, "5GHT123", "DELL U2720Q"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->manufacturer, "DEL");
    EXPECT_EQ(m->productCode, 0xA0B1);
    EXPECT_EQ(m->serialNumber, 12345u);
    EXPECT_EQ(m->serialText, "5GHT123");
    EXPECT_EQ(m->modelName, "DELL U2720Q");
}

TEST(DesktopScreens, DataThatIsNotEDIDGivesNoIdentity) {
    auto badChecksum = edid("DEL", 1, 1);
    // Flipping one bit changes the byte sum by one, so it no longer comes to 0 modulo 256.
    badChecksum[20] ^= 1;
    auto badHeader = edid("DEL", 1, 1);
    badHeader[0] = 1;
    auto noVendor = edid("DEL", 1, 1);
    noVendor[8] = 0;
    noVendor[9] = 0;
    // Gives the checksum back what the two cleared bytes held, 0x10 + 0xAC = 0xBC. The sum stays
    // valid, so the missing vendor is the only reason left to refuse the block.
    noVendor[127] = static_cast<std::uint8_t>(noVendor[127] + edid("DEL", 1, 1)[8] + edid("DEL", 1, 1)[9]);
    for (const auto& bytes : {badChecksum, badHeader, noVendor, std::vector<std::uint8_t>(100, 0)})
        EXPECT_FALSE(parseEDID(bytes));
}

// An identifier is the vendor, the product in hex and a serial, with "@" and the connector added
// only when that is not unique or there is no serial. A numeric serial of 0 counts as none.
TEST(DesktopScreens, IdentifierRule) {
    const auto withText = parseEDID(edid("DEL", 0xA0B1, 12345, "5GHT123"));
    const auto withNumber = parseEDID(edid("DEL", 0xA0B1, 12345));
    const auto noSerial = parseEDID(edid("GSM", 0x5B7F, 0));
    struct Case {
        const char* what;
        std::vector<OutputDescription> outputs;
        std::vector<std::string> ids;
    };
    // In the last case both monitors share vendor, product and number, yet neither gets a
    // connector suffix, because the serial text already makes their identifiers differ.
    const std::vector<Case> cases = {
        {"serial text wins over the number", {{"DP-1", withText}}, {"DEL-A0B1-5GHT123"}},
        {"numeric serial", {{"DP-1", withNumber}}, {"DEL-A0B1-12345"}},
        {"no serial: the connector keeps identical monitors apart",
         {{"HDMI-1", noSerial}, {"DP-2", noSerial}},
         {"GSM-5B7F@HDMI-1", "GSM-5B7F@DP-2"}},
        {"no monitor data: the connector", {{"eDP-1", std::nullopt}}, {"eDP-1"}},
        {"two monitors claiming one serial",
         {{"DP-1", withNumber}, {"DP-2", withNumber}},
         {"DEL-A0B1-12345@DP-1", "DEL-A0B1-12345@DP-2"}},
        {"a different monitor does not change another's id",
         {{"DP-1", withNumber}, {"DP-2", withText}},
         {"DEL-A0B1-12345", "DEL-A0B1-5GHT123"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        // The full list goes in with each output, since a clash can only be seen against the
        // others.
        for (const auto& o : c.outputs) ids.push_back(screenIdentifier(o, c.outputs));
        EXPECT_EQ(ids, c.ids) << c.what;
    }
}

// The notch shows up as the gap between two top areas: the left one starts at the frame's left
// edge, the right one ends at its right edge, and 200 lies between them. A size of 0 by 0 takes
// the notch away. Two calls give two notices, so subscribing sends none by itself.
TEST(DesktopScreens, SimulatedNotchSitsCentredOnTheTopEdge) {
    SimulatedScreens screens;
    int notices = 0;
    auto sub = screens.screens().changes([&](const auto&) { ++notices; });
    const std::string id = screens.screens().current().front().id;
    screens.setNotch(id, 200, 37);
    const ScreenInfo& s = screens.screens().current().front();
    EXPECT_EQ(s.safeAreaTop, 37);
    ASSERT_TRUE(s.auxiliaryTopLeftArea && s.auxiliaryTopRightArea);
    EXPECT_EQ(s.auxiliaryTopRightArea->minX() - s.auxiliaryTopLeftArea->maxX(), 200);
    EXPECT_EQ(s.auxiliaryTopLeftArea->minX(), s.frame.minX());
    EXPECT_EQ(s.auxiliaryTopRightArea->maxX(), s.frame.maxX());
    // The top inset is a value apart from the safe area: 24 here, although the notch is 37 high.
    EXPECT_EQ(s.topInset(), 24);
    screens.setNotch(id, 0, 0);
    EXPECT_FALSE(screens.screens().current().front().auxiliaryTopLeftArea);
    EXPECT_EQ(notices, 2);
}

TEST(DesktopGeometry, RegionsContainTheirRectanglesAndPolygon) {
    // A triangle with its apex at the bottom, a separate rectangle and a square apart.
    const Region region{.rects = {{100, 0, 10, 10}},
                        .polygons = {{{0, 0}, {40, 0}, {20, 40}}, {{200, 0}, {210, 0}, {210, 10}, {200, 10}}}};
    // At y = 5 the triangle spans x from 2.5 to 37.5, so 20 is inside. At y = 30 it spans only 15
    // to 25, which leaves 2 outside although it is within the bounds.
    EXPECT_TRUE(region.contains({20, 5}));
    EXPECT_TRUE(region.contains({105, 5}));
    EXPECT_FALSE(region.contains({2, 30}));   // beside the triangle's slope
    EXPECT_FALSE(region.contains({110, 5}));  // right edge of the rectangle is outside
    EXPECT_FALSE(region.contains({60, 5}));
    EXPECT_TRUE(region.contains({205, 5}));
    // The bounds join all three shapes: x runs to 210 from the square and y to 40 from the
    // triangle's apex.
    EXPECT_EQ(region.bounds(), (Rect{0, 0, 210, 40}));
    EXPECT_TRUE(Region{}.isEmpty());
    // Two points enclose no area, so such a polygon counts as nothing.
    EXPECT_TRUE((Region{.polygons = {{{0, 0}, {1, 1}}}}).isEmpty());
}

// A click has to pass three conditions: the panel is shown, the point is in the frame (x 100 to
// 500, y 0 to 200) and the input accepts it. The points 450,10 and 150,100 are in the frame but
// miss the 200 by 30 input rectangle, one by x and the other by y.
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

// A hand-back is counted only when the panel itself gives up a keyboard it holds, by resignKey or
// hide. Losing it to another window reports false but leaves the count alone.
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
    EXPECT_EQ(panel.handBackCount(), 1);
    panel.makeKey();
    panel.hide();
    EXPECT_EQ(panel.handBackCount(), 2) << "hiding hands the keyboard back";
    // Three pairs: make and resign, make and lose, make and hide. The makeKey on the hidden panel
    // and the resignKey after the loss add nothing.
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false, true, false}));
}

// The list keeps the order of the displays given at construction, which matters because JSON
// arrays compare in order. Type 4 marks the full-screen display and 0 the other.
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

// A chord is a key together with its modifiers, and only one registrar can hold it. The id is the
// registrar's own number, handed back to its handler with the pressed state.
TEST(DesktopHotKeys, SimulatedChordsFireOncePerPressAndAreExclusive) {
    auto keys = std::make_shared<SimulatedHotKeys>();
    auto first = keys->makeRegistrar();
    auto second = keys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> firstEvents, secondEvents;
    first->setHandler([&](std::uint32_t id, bool pressed) { firstEvents.push_back({id, pressed}); });
    second->setHandler([&](std::uint32_t id, bool pressed) { secondEvents.push_back({id, pressed}); });
    using Status = HotKeyRegistration::Status;
    // Set up before registering, so that the refusals below can tell a chord held elsewhere from a
    // key that does not exist.
    keys->occupy(16, 8);
    keys->removeKey(93);

    EXPECT_EQ(first->registerChord(1, 45, 2).status, Status::registered);
    EXPECT_EQ(first->registerChord(1, 45, 2).status, Status::registered) << "the same binding again";
    EXPECT_EQ(second->registerChord(7, 45, 2).status, Status::taken) << "held by another registrar";
    EXPECT_EQ(first->registerChord(2, 16, 8).status, Status::taken) << "held by another program";
    EXPECT_EQ(first->registerChord(3, 93, 2).status, Status::unsupportedKey);
    EXPECT_EQ(second->registerChord(7, 45, 4).status, Status::registered) << "another modifier is another chord";

    keys->press(45, 2);
    keys->autoRepeat(45, 2);
    keys->press(45, 2);  // still held
    keys->release(45, 2);
    keys->press(45, 2);
    keys->release(45, 2);
    keys->press(45, 4);
    // Five calls on this chord before the last release leave only four events in total, because
    // the repeat and the second press while held are dropped. The other registrar sees one press
    // of its own chord and no release.
    EXPECT_EQ(firstEvents, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {1, false}, {1, true}, {1, false}}));
    EXPECT_EQ(secondEvents, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));

    first->unregisterChord(1);
    EXPECT_FALSE(keys->press(45, 2));
    EXPECT_EQ(second->registerChord(8, 45, 2).status, Status::registered) << "freed by unregistering";
    second.reset();
    // The second registrar held ids 7 and 8; the first had already given up 1, and its 2 and 3
    // were refused, so nothing remains.
    EXPECT_EQ(keys->registeredCount(), 0u) << "a registrar frees its chords when it goes";

    keys->setUnavailable(-1);
    EXPECT_FALSE(first->isAvailable());
    // The code given to setUnavailable comes back in the registration result.
    EXPECT_EQ(first->registerChord(1, 45, 2), (HotKeyRegistration{Status::failed, -1}));
}

// An unset variable, given as null, means off just like the empty text. The words that turn it on
// are read without regard to case, as "YES" and "On" show.
TEST(DesktopServices, ReduceMotionEnvironmentValues) {
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : std::vector<Case>{{nullptr, false},
                                           {"", false},
                                           {"0", false},
                                           {"false", false},
                                           {"no", false},
                                           {"1", true},
                                           {"true", true},
                                           {"YES", true},
                                           {"On", true}})
        EXPECT_EQ(EnvironmentReduceMotion::parse(c.value), c.on) << (c.value ? c.value : "(unset)");
}
