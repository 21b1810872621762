/*
 * Checks the lookups that turn stored key codes and modifier bits into X11 key positions and
 * masks, and X11 event state back again. The functions are called directly with plain numbers, and
 * no state passes between tests. The masks for Alt, Super and NumLock are arguments because X11
 * lets a keyboard map place them on different bits.
 */
#include "PlatformQt/X11/KeyTable.h"
#include "VevivaCore/Support/HotKey.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace veviva::x11;

TEST(X11KeyTable, EveryKeyAChordMayUseHasOnePosition) {
    std::set<std::string> positions;
    for (std::uint32_t code = 0; code < 128; ++code) {
        const bool known = veviva::HotKey::keyName(code).has_value();
        const auto position = keyPosition(code);
        EXPECT_EQ(known, position.has_value()) << "key code " << code;
        if (position) {
            // insert reports false for a name already in the set, so two codes sharing one
            // physical key fail here.
            EXPECT_TRUE(positions.insert(position->xkbName).second) << position->xkbName << " used twice";
        }
    }
}

TEST(X11KeyTable, KeypadDigitsAreNotTheTopRow) {
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{29, 82}, {18, 83}, {19, 84}, {20, 85}, {21, 86},
                                                             {23, 87}, {22, 88}, {26, 89}, {28, 91}, {25, 92}};
    for (const auto& [row, pad] : pairs) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(std::string(keyPosition(row)->xkbName).rfind("AE", 0), 0u) << row;
        EXPECT_EQ(std::string(keyPosition(pad)->xkbName).rfind("KP", 0), 0u) << pad;
    }
}

TEST(X11KeyTable, ModifierBitsMapByRole) {
    const ModifierMasks masks{.alt = 1u << 3, .super = 1u << 6, .numLock = 1u << 4};
    struct Case {
        std::uint32_t modifiers;
        std::optional<std::uint16_t> mask;
    };
    for (const Case& c : std::vector<Case>{{0, 0},
                                           {1, shiftMask},
                                           {2, controlMask},
                                           {4, 1u << 3},
                                           {8, 1u << 6},
                                           {15, shiftMask | controlMask | (1u << 3) | (1u << 6)}})
        EXPECT_EQ(modifierMask(c.modifiers, masks), c.mask) << c.modifiers;
    // An unset Super must give no mask rather than 0, or the chord would be grabbed without its
    // modifier.
    EXPECT_EQ(modifierMask(8, ModifierMasks{.alt = 8}), std::nullopt) << "no Super key: no command chord";
    // Shift gives 1, Lock 16 and bit 6, the Super mask here, 8; 0x100 is a mouse button and adds
    // nothing.
    EXPECT_EQ(modifierFlags(shiftMask | lockMask | (1u << 6) | 0x100, masks), 1u | 16u | 8u);
}

TEST(X11KeyTable, GrabVariantsCoverCapsLockAndNumLock) {
    const std::uint16_t numLock = 1u << 4;
    EXPECT_EQ(grabVariants(controlMask, numLock),
              (std::vector<std::uint16_t>{controlMask, controlMask | lockMask, controlMask | numLock,
                                          controlMask | lockMask | numLock}));
    EXPECT_EQ(grabVariants(controlMask, 0), (std::vector<std::uint16_t>{controlMask, controlMask | lockMask}))
        << "a keyboard without NumLock: no duplicate grabs";
    // An event's state names the chord without the locks, the buttons or the group.
    EXPECT_EQ(chordState(controlMask | lockMask | numLock | 0x100 | 0x2000, numLock), controlMask);
}
