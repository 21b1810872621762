// Screens: EDID identities, identifiers and the simulated notch.
#include "Platform/Desktop/Screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace veviva;
using namespace veviva::desktop;

namespace {

// A 128-byte EDID base block with the given identity and descriptors.
std::vector<std::uint8_t> edid(const char* vendor, std::uint16_t product, std::uint32_t serial,
                               const char* serialText = nullptr, const char* name = nullptr) {
    std::vector<std::uint8_t> b(128, 0);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(b.data(), header, 8);
    // Each letter takes five bits, A being 1. "GSM" is 7, 19, 13, packed as 0x1E6D, so byte 8
    // holds 1E and byte 9 holds 6D.
    const unsigned v = ((vendor[0] - 'A' + 1) << 10) | ((vendor[1] - 'A' + 1) << 5) | (vendor[2] - 'A' + 1);
    b[8] = static_cast<std::uint8_t>(v >> 8);
    b[9] = static_cast<std::uint8_t>(v);
    b[10] = static_cast<std::uint8_t>(product);
    b[11] = static_cast<std::uint8_t>(product >> 8);
    // The serial is stored low byte first: 12345 is 0x3039, so byte 12 is 39, byte 13 is 30 and
    // the next two are 0.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    b[54] = 0x01;  // a timing in the first slot, which is not a descriptor
    // The tag says what the slot holds, 0xFF for serial text and 0xFC for a name. At most 13
    // characters fit; "DELL U2720Q" has 11, so a line feed and one space fill the rest.
    auto descriptor = [&](int offset, std::uint8_t tag, const char* text) {
        b[offset + 3] = tag;
        std::size_t i = 0;
        for (; text[i] && i < 13; ++i) b[offset + 5 + i] = static_cast<std::uint8_t>(text[i]);
        if (i < 13) b[offset + 5 + i++] = 0x0A;
        for (; i < 13; ++i) b[offset + 5 + i] = ' ';
    };
    if (serialText) descriptor(72, 0xFF, serialText);
    if (name) descriptor(90, 0xFC, name);
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    // Makes the 128 bytes add up to 0 modulo 256, which is why any later change to a byte needs
    // this one adjusted too.
    b[127] = static_cast<std::uint8_t>(0x100 - sum);
    return b;
}

}  // namespace

TEST(DesktopScreens, EDIDIdentityIsRead) {
    const auto m = parseEDID(edid("DEL", 0xA0B1, 12345, "5GHT123", "DELL U2720Q"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->manufacturer, "DEL");
    EXPECT_EQ(m->productCode, 0xA0B1);
    EXPECT_EQ(m->serialNumber, 12345u);
    EXPECT_EQ(m->serialText, "5GHT123");
    EXPECT_EQ(m->modelName, "DELL U2720Q");
}

// Refused data gives an empty result, not a partly filled identity. The last block is also shorter
// than the 128 bytes of a base block.
TEST(DesktopScreens, DataThatIsNotEDIDGivesNoIdentity) {
    auto badChecksum = edid("DEL", 1, 1);
    badChecksum[20] ^= 1;
    auto badHeader = edid("DEL", 1, 1);
    badHeader[0] = 1;
    auto noVendor = edid("DEL", 1, 1);
    noVendor[8] = 0;
    noVendor[9] = 0;
    // Clearing the vendor lowered the sum by 0x10 + 0xAC. Adding the same amount here keeps the
    // checksum right, so the case tests the vendor and not the sum.
    noVendor[127] = static_cast<std::uint8_t>(noVendor[127] + edid("DEL", 1, 1)[8] + edid("DEL", 1, 1)[9]);
    for (const auto& bytes : {badChecksum, badHeader, noVendor, std::vector<std::uint8_t>(100, 0)})
        EXPECT_FALSE(parseEDID(bytes));
}

// Serial text is preferred to the number, and a number of 0 is no serial at all. The connector is
// used alone when there is no monitor data, and as a suffix when the monitor's own data cannot
// tell it from another.
TEST(DesktopScreens, IdentifierRule) {
    const auto withText = parseEDID(edid("DEL", 0xA0B1, 12345, "5GHT123"));
    const auto withNumber = parseEDID(edid("DEL", 0xA0B1, 12345));
    const auto noSerial = parseEDID(edid("GSM", 0x5B7F, 0));
    struct Case {
        const char* what;
        std::vector<OutputDescription> outputs;
        std::vector<std::string> ids;
    };
    // Order matters in each case: the identifiers are listed in the order of the outputs. When two
    // outputs clash, both get the suffix, so neither keeps the plain form.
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
        for (const auto& o : c.outputs) ids.push_back(screenIdentifier(o, c.outputs));
        EXPECT_EQ(ids, c.ids) << c.what;
    }
}

TEST(DesktopScreens, SimulatedNotchSitsCentredOnTheTopEdge) {
    SimulatedScreens screens;
    int notices = 0;
    auto sub = screens.screens().changes([&](const auto&) { ++notices; });
    // Copied into a string of its own, so it stays usable for the second setNotch whatever the
    // first does to the list.
    const std::string id = screens.screens().current().front().id;
    screens.setNotch(id, 200, 37);
    const ScreenInfo& s = screens.screens().current().front();
    EXPECT_EQ(s.safeAreaTop, 37);
    // Both areas exist only while there is a notch, so they are checked before being dereferenced.
    ASSERT_TRUE(s.auxiliaryTopLeftArea && s.auxiliaryTopRightArea);
    EXPECT_EQ(s.auxiliaryTopRightArea->minX() - s.auxiliaryTopLeftArea->maxX(), 200);
    EXPECT_EQ(s.auxiliaryTopLeftArea->minX(), s.frame.minX());
    EXPECT_EQ(s.auxiliaryTopRightArea->maxX(), s.frame.maxX());
    EXPECT_EQ(s.topInset(), 24);
    screens.setNotch(id, 0, 0);
    EXPECT_FALSE(screens.screens().current().front().auxiliaryTopLeftArea);
    // Setting and removing the notch send one notice each.
    EXPECT_EQ(notices, 2);
}
