#pragma once
// Stored key codes (positional codes of the Mac layout) and the program's modifier
// bits, mapped to X11 key positions and modifier masks. Pure tables and rules; the
// keyboard itself is asked in Keyboard.
#include <cstdint>
#include <optional>
#include <vector>

namespace veviva::x11 {

struct KeyPosition {
    std::uint32_t macKeyCode;
    const char* xkbName;  // the key's position on the keyboard (XKB key name)
    const char* keysym;   // what a US layout prints there, for keyboards without XKB names
};

// Every key a chord may use, in code order.
const std::vector<KeyPosition>& keyPositions();
std::optional<KeyPosition> keyPosition(std::uint32_t macKeyCode);

// The X11 modifier masks of the keyboard's Alt, Super and NumLock keys (0 when the
// keyboard has no such modifier).
struct ModifierMasks {
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
    bool operator==(const ModifierMasks&) const = default;
};

inline constexpr std::uint16_t shiftMask = 1u << 0;
inline constexpr std::uint16_t lockMask = 1u << 1;
inline constexpr std::uint16_t controlMask = 1u << 2;

// Command ↔ Super, Option ↔ Alt, Control ↔ Ctrl, Shift ↔ Shift. Nothing when the chord
// needs a modifier the keyboard lacks.
std::optional<std::uint16_t> modifierMask(std::uint32_t programModifiers, const ModifierMasks& masks);
// The program's modifier flags (shift 1, control 2, option 4, command 8, caps lock 16)
// held in an X11 state.
std::uint32_t modifierFlags(std::uint16_t state, const ModifierMasks& masks);

// The masks to grab so that the chord also works with CapsLock and NumLock on:
// the chord itself, with Lock, with NumLock, with both (no duplicates).
std::vector<std::uint16_t> grabVariants(std::uint16_t chordMask, std::uint16_t numLockMask);
// The part of an event's state that names the chord: keyboard modifiers without
// Lock and NumLock (mouse buttons and the keyboard group left out).
std::uint16_t chordState(std::uint16_t state, std::uint16_t numLockMask);

}  // namespace veviva::x11
