/*
 * Carries a key chord between its forms: a key event, the program's own modifier bits, a Carbon
 * mask, display text and JSON. Two constant tables support this: one names the known keys, the
 * other lists those that may stand without a modifier. Building a chord from an event or from JSON
 * does not check that it is usable; validate is the separate step that refuses it by throwing.
 * HeldChordsLog stands apart and remembers the last line it logged, so that only changes are
 * written.
 */
#include "VevivaCore/Support/HotKey.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/JsonCoding.h"
#include "VevivaCore/Support/LauncherError.h"

#include <map>
#include <set>

namespace veviva {

namespace {

// This table is also the list of supported keys: validate refuses a code that is missing here, so
// adding a name makes the key acceptable. Codes follow key positions, not the alphabet or number
// order (22 is "6", 23 is "5"). Each code must appear once, since the map keeps a single entry per
// code. It is built on the first call and shared afterwards.
const std::map<std::uint32_t, std::string>& keyNames() {
    static const std::map<std::uint32_t, std::string> names = {
        // Letters
        {0, "A"},
        {1, "S"},
        {2, "D"},
        {3, "F"},
        {4, "H"},
        {5, "G"},
        {6, "Z"},
        {7, "X"},
        {8, "C"},
        {9, "V"},
        {11, "B"},
        {12, "Q"},
        {13, "W"},
        {14, "E"},
        {15, "R"},
        {16, "Y"},
        {17, "T"},
        {31, "O"},
        {32, "U"},
        {34, "I"},
        {35, "P"},
        {37, "L"},
        {38, "J"},
        {40, "K"},
        {45, "N"},
        {46, "M"},
        // Digits
        {18, "1"},
        {19, "2"},
        {20, "3"},
        {21, "4"},
        {22, "6"},
        {23, "5"},
        {25, "9"},
        {26, "7"},
        {28, "8"},
        {29, "0"},
        // Punctuation
        {10, "§"},
        {24, "="},
        {27, "\u2212"},
        {30, "]"},
        {33, "["},
        {39, "'"},
        {41, ";"},
        {42, "\\"},
        {43, ","},
        {44, "/"},
        {47, "."},
        {50, "`"},
        {93, "¥"},
        {94, "_"},
        // Named keys
        {36, "↩"},
        {48, "⇥"},
        {49, "Space"},
        {51, "⌫"},
        {53, "⎋"},
        {71, "Clear"},
        {76, "⌤"},
        {102, "英数"},
        {104, "かな"},
        {110, "Menu"},
        {114, "Help"},
        {115, "↖"},
        {116, "⇞"},
        {117, "⌦"},
        {119, "↘"},
        {121, "⇟"},
        {123, "←"},
        {124, "→"},
        {125, "↓"},
        {126, "↑"},
        // Keypad
        {65, "Keypad ."},
        {67, "Keypad *"},
        {69, "Keypad +"},
        {75, "Keypad /"},
        {78, "Keypad \u2212"},
        {81, "Keypad ="},
        {82, "Keypad 0"},
        {83, "Keypad 1"},
        {84, "Keypad 2"},
        {85, "Keypad 3"},
        {86, "Keypad 4"},
        {87, "Keypad 5"},
        {88, "Keypad 6"},
        {89, "Keypad 7"},
        {91, "Keypad 8"},
        {92, "Keypad 9"},
        {95, "Keypad ,"},
        // Function keys
        {122, "F1"},
        {120, "F2"},
        {99, "F3"},
        {118, "F4"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {100, "F8"},
        {101, "F9"},
        {109, "F10"},
        {103, "F11"},
        {111, "F12"},
        {105, "F13"},
        {107, "F14"},
        {113, "F15"},
        {106, "F16"},
        {64, "F17"},
        {79, "F18"},
        {80, "F19"},
        {90, "F20"},
    };
    return names;
}

// The codes are scattered (F1 is 122, F3 is 99) and 102 amid them is another key, so a range test
// would not do. Each code also needs its entry in keyNames, or validate refuses it before asking
// about function keys.
const std::set<std::uint32_t>& functionKeyCodes() {
    static const std::set<std::uint32_t> codes = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                  103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return codes;
}

}  // namespace

std::optional<std::string> HotKey::keyName(std::uint32_t keyCode) {
    auto it = keyNames().find(keyCode);
    if (it == keyNames().end()) return std::nullopt;
    return it->second;
}

bool HotKey::isFunctionKey(std::uint32_t keyCode) { return functionKeyCodes().count(keyCode) > 0; }

// A modifier pressed alone arrives as flagsChanged and so gives no chord. The result may still be
// unusable, such as a bare letter, until validate has passed it.
std::optional<HotKey> HotKey::fromEvent(const KeyEvent& event) {
    if (event.type != KeyEvent::Type::keyDown) return std::nullopt;
    return HotKey{.keyCode = event.keyCode, .modifiers = modifiersFrom(event.modifierFlags)};
}

// Copies the four chord flags one by one and drops the rest: Caps Lock with Control, 16 + 2 = 18,
// becomes 2. If the other flags came through, equal chords would compare unequal and validate
// would refuse them.
std::uint32_t HotKey::modifiersFrom(std::uint32_t flags) {
    std::uint32_t out = 0;
    if (flags & KeyEvent::shiftFlag) out |= shift;
    if (flags & KeyEvent::controlFlag) out |= control;
    if (flags & KeyEvent::optionFlag) out |= option;
    if (flags & KeyEvent::commandFlag) out |= command;
    return out;
}

// Control with Command, 2 + 8 = 10 here, becomes 0x1000 + 0x100 = 0x1100. Bits outside the four
// are ignored.
std::uint32_t HotKey::carbonModifiers() const {
    std::uint32_t out = 0;
    if (modifiers & shift) out |= 0x200;
    if (modifiers & control) out |= 0x1000;
    if (modifiers & option) out |= 0x800;
    if (modifiers & command) out |= 0x100;
    return out;
}

std::string_view HotKey::modifierName(std::uint32_t modifier) {
    // Linux keyboards carry words, not glyphs; Command is grabbed as Super, Option as Alt.
    switch (modifier) {
    case control: return "Ctrl";
    case option: return "Alt";
    case shift: return "Shift";
    case command: return "Super";
    }
    return {};
}

std::string HotKey::displayString() const {
    std::string out;
    // The order of this list, not of the bit values, sets the order shown: modifiers 10 with key
    // 40 gives "Ctrl+Super+K".
    for (std::uint32_t modifier : {control, option, shift, command})
        if (modifiers & modifier) (out += modifierName(modifier)) += "+";
    // An unknown code still gets a readable text, so a chord can be shown before or without
    // validation: code 200 becomes "Key 200".
    if (auto name = keyName(keyCode)) out += *name;
    else out += "Key " + std::to_string(keyCode);
    return out;
}

void HotKey::validate() const {
    // Any bit above the four known ones fails here, for example modifiers 16, even when the key
    // itself is known.
    if ((modifiers & ~supportedModifiers) != 0 || !keyName(keyCode))
        throw LauncherError::invalidConfiguration("这个按键暂不支持，请使用字母、数字、方向键或 F1–F20。");
    // Shift alone does not count as a modifier: Shift+A (modifiers 1, key 0) throws, while Ctrl+A
    // (modifiers 2) and Shift+F1 (key 122) pass.
    if ((modifiers & (control | option | command)) != 0 || isFunctionKey(keyCode)) return;
    throw LauncherError::invalidConfiguration("请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。");
}

void to_json(Json& j, const HotKey& hotKey) {
    j = Json::object();
    coding::put(j, "keyCode", hotKey.keyCode);
    coding::put(j, "modifiers", hotKey.modifiers);
}

// Any integer from 0 to 2^32 - 1, whether the value was read from text (unsigned) or built
// in memory from a signed integer; coding::get refuses negatives and what does not fit.
static std::uint32_t unsigned32(const Json& j, const char* key) {
    std::uint32_t value = 0;
    coding::get(j, key, value);
    return value;
}

// Only the number range is checked on reading; an unknown key or modifier bit is taken as it is
// and left for validate.
void from_json(const Json& j, HotKey& hotKey) {
    hotKey.keyCode = unsigned32(j, "keyCode");
    hotKey.modifiers = unsigned32(j, "modifiers");
}

// The text follows the registration ids, as the map is sorted by them, so the same chords
// registered in another order count as a change. Calls on one object must not overlap, since last_
// has no lock.
void HeldChordsLog::note(const std::map<std::uint32_t, std::string>& bindingIDs) {
    std::string held;
    for (const auto& [registrationID, bindingID] : bindingIDs) held += (held.empty() ? "" : " ") + bindingID;
    // Differs from the initial empty last_, so a first call with no chords is logged too.
    if (held.empty()) held = "none";
    if (held == last_) return;
    last_ = held;
    Log::info("hotkeys", "chords " + group_ + " held: " + held);
}

}  // namespace veviva
