/*
 * Translates stored key codes and modifier flags into X11 terms and back, by fixed data and bit
 * rules alone. One table answers which position a code names. The mask functions convert modifiers
 * in both directions and take the Alt and Super bits from the caller, because these differ between
 * keyboards. The grab and state functions are two halves of one scheme: the first spreads a chord
 * over the lock states, the second strips those same locks from an event, so that both meet at the
 * same mask.
 */
#include "PlatformQt/X11/KeyTable.h"

#include <algorithm>

namespace veviva::x11 {

const std::vector<KeyPosition>& keyPositions() {
    // Built on the first call and shared by reference afterwards. The code order is not the order
    // of the keys: 4 is h at AC06, while 5 is g at AC05. A code without a row, such as 52 or 63,
    // cannot be part of a chord.
    static const std::vector<KeyPosition> table = {
        {0, "AC01", "a"},
        {1, "AC02", "s"},
        {2, "AC03", "d"},
        {3, "AC04", "f"},
        {4, "AC06", "h"},
        {5, "AC05", "g"},
        {6, "AB01", "z"},
        {7, "AB02", "x"},
        {8, "AB03", "c"},
        {9, "AB04", "v"},
        {10, "LSGT", "less"},  // the extra key of ISO keyboards
        {11, "AB05", "b"},
        {12, "AD01", "q"},
        {13, "AD02", "w"},
        {14, "AD03", "e"},
        {15, "AD04", "r"},
        {16, "AD06", "y"},
        {17, "AD05", "t"},
        {18, "AE01", "1"},
        {19, "AE02", "2"},
        {20, "AE03", "3"},
        {21, "AE04", "4"},
        {22, "AE06", "6"},
        {23, "AE05", "5"},
        {24, "AE12", "equal"},
        {25, "AE09", "9"},
        {26, "AE07", "7"},
        {27, "AE11", "minus"},
        {28, "AE08", "8"},
        {29, "AE10", "0"},
        {30, "AD12", "bracketright"},
        {31, "AD09", "o"},
        {32, "AD07", "u"},
        {33, "AD11", "bracketleft"},
        {34, "AD08", "i"},
        {35, "AD10", "p"},
        {36, "RTRN", "Return"},
        {37, "AC09", "l"},
        {38, "AC07", "j"},
        {39, "AC11", "apostrophe"},
        {40, "AC08", "k"},
        {41, "AC10", "semicolon"},
        {42, "BKSL", "backslash"},
        {43, "AB08", "comma"},
        {44, "AB10", "slash"},
        {45, "AB06", "n"},
        {46, "AB07", "m"},
        {47, "AB09", "period"},
        {48, "TAB", "Tab"},
        {49, "SPCE", "space"},
        {50, "TLDE", "grave"},
        {51, "BKSP", "BackSpace"},
        {53, "ESC", "Escape"},
        {64, "FK17", "F17"},
        {65, "KPDL", "KP_Decimal"},
        {67, "KPMU", "KP_Multiply"},
        {69, "KPAD", "KP_Add"},
        {71, "NMLK", "Num_Lock"},  // Clear sits where PC keypads have NumLock
        {75, "KPDV", "KP_Divide"},
        {76, "KPEN", "KP_Enter"},
        {78, "KPSU", "KP_Subtract"},
        {79, "FK18", "F18"},
        {80, "FK19", "F19"},
        {81, "KPEQ", "KP_Equal"},
        {82, "KP0", "KP_0"},
        {83, "KP1", "KP_1"},
        {84, "KP2", "KP_2"},
        {85, "KP3", "KP_3"},
        {86, "KP4", "KP_4"},
        {87, "KP5", "KP_5"},
        {88, "KP6", "KP_6"},
        {89, "KP7", "KP_7"},
        {90, "FK20", "F20"},
        {91, "KP8", "KP_8"},
        {92, "KP9", "KP_9"},
        {93, "AE13", "yen"},
        {94, "AB11", "underscore"},
        {95, "KPPT", "KP_Separator"},
        {96, "FK05", "F5"},
        {97, "FK06", "F6"},
        {98, "FK07", "F7"},
        {99, "FK03", "F3"},
        {100, "FK08", "F8"},
        {101, "FK09", "F9"},
        {102, "HJCV", "Hangul_Hanja"},  // the alphanumeric (英数) key: HID LANG2
        {103, "FK11", "F11"},
        {104, "HNGL", "Hangul"},  // the kana (かな) key: HID LANG1
        {105, "FK13", "F13"},
        {106, "FK16", "F16"},
        {107, "FK14", "F14"},
        {109, "FK10", "F10"},
        {110, "COMP", "Menu"},
        {111, "FK12", "F12"},
        {113, "FK15", "F15"},
        {114, "INS", "Insert"},  // Help sits where PC keyboards have Insert
        {115, "HOME", "Home"},
        {116, "PGUP", "Prior"},
        {117, "DELE", "Delete"},
        {118, "FK04", "F4"},
        {119, "END", "End"},
        {120, "FK02", "F2"},
        {121, "PGDN", "Next"},
        {122, "FK01", "F1"},
        {123, "LEFT", "Left"},
        {124, "RGHT", "Right"},
        {125, "DOWN", "Down"},
        {126, "UP", "Up"},
    };
    return table;
}

std::optional<KeyPosition> keyPosition(std::uint32_t macKeyCode) {
    const auto& table = keyPositions();
    auto it = std::find_if(table.begin(), table.end(), [&](const KeyPosition& k) { return k.macKeyCode == macKeyCode; });
    if (it == table.end()) return std::nullopt;
    // The caller gets a copy of the row; its two pointers refer to string literals and stay valid.
    return *it;
}

// Builds the mask bit by bit and gives up as soon as a wanted modifier has no bit, since the chord
// would otherwise shrink to a different one. With super at 0x40, flags 9 (shift and command) give
// 0x41; with super at 0 they give nothing. Caps lock (16) is ignored here.
std::optional<std::uint16_t> modifierMask(std::uint32_t modifiers, const ModifierMasks& masks) {
    std::uint16_t mask = 0;
    if (modifiers & 1) mask |= shiftMask;
    if (modifiers & 2) mask |= controlMask;
    if (modifiers & 4) {
        if (!masks.alt) return std::nullopt;
        mask |= masks.alt;
    }
    if (modifiers & 8) {
        if (!masks.super) return std::nullopt;
        mask |= masks.super;
    }
    return mask;
}

// The reverse of modifierMask, with caps lock added. With super at 0x40, state 0x45 gives 8 + 2 +
// 1 = 11.
std::uint32_t modifierFlags(std::uint16_t state, const ModifierMasks& masks) {
    std::uint32_t flags = 0;
    if (state & shiftMask) flags |= 1;
    if (state & controlMask) flags |= 2;
    if (masks.alt && (state & masks.alt)) flags |= 4;
    if (masks.super && (state & masks.super)) flags |= 8;
    if (state & lockMask) flags |= 16;
    return flags;
}

std::vector<std::uint16_t> grabVariants(std::uint16_t chordMask, std::uint16_t numLockMask) {
    std::vector<std::uint16_t> variants;
    // An X11 key grab matches the modifier state exactly, so each lock state needs a mask of its
    // own. Chord 0x44 with NumLock at 0x10 gives 0x44, 0x46, 0x54 and 0x56.
    for (std::uint16_t extra : {std::uint16_t(0), lockMask, numLockMask, std::uint16_t(lockMask | numLockMask)}) {
        const auto mask = static_cast<std::uint16_t>(chordMask | extra);
        // Without a NumLock modifier (mask 0) the last two masks equal the first two, and only two
        // remain.
        if (std::find(variants.begin(), variants.end(), mask) == variants.end()) variants.push_back(mask);
    }
    return variants;
}

std::uint16_t chordState(std::uint16_t state, std::uint16_t numLockMask) {
    // The low eight bits hold Shift to Mod5; mouse buttons start at bit 8. State 0x156 with
    // NumLock at 0x10 becomes 0x56, then 0x44 once both locks are gone, which is the mask of the
    // chord itself.
    return static_cast<std::uint16_t>(state & 0xFF & ~lockMask & ~numLockMask);
}

}  // namespace veviva::x11
