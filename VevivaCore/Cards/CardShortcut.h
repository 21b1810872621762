#pragma once
// The card hot keys: one global chord (the user's modifier and one key) per action of the
// card at the head of the attention queue, the binding ids they are registered under, the
// keys they use and the keycap text printed on the buttons they press.
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

struct CardShortcut {
    enum class Kind { option, allow, deny, always, bypass, terminal, submit };
    Kind kind = Kind::allow;
    int number = 0;  // 1 to 9 for `option`, 0 otherwise

    static CardShortcut option(int n) { return {Kind::option, n}; }
    static constexpr CardShortcut allow() { return {Kind::allow, 0}; }
    static constexpr CardShortcut deny() { return {Kind::deny, 0}; }
    static constexpr CardShortcut always() { return {Kind::always, 0}; }
    static constexpr CardShortcut bypass() { return {Kind::bypass, 0}; }
    static constexpr CardShortcut terminal() { return {Kind::terminal, 0}; }
    static constexpr CardShortcut submit() { return {Kind::submit, 0}; }

    // "option1" … "option9", "allow", "deny", "always", "bypass", "terminal", "submit";
    // nothing for any other text (letter case counts).
    static std::optional<CardShortcut> fromID(std::string_view id);

    std::string bindingID() const;
    int keyCode() const;          // the Mac virtual key code (ANSI digit row for options)
    std::string keycapKey() const;  // "1" … "9", "Y", "N", "A", "B", "T", "↩"

    bool operator==(const CardShortcut&) const = default;
    auto operator<=>(const CardShortcut&) const = default;
};

namespace CardShortcuts {

// Key codes of the digits 1 to 9, indexed by n − 1; they do not rise with the digit.
inline constexpr std::array<int, 9> digitKeyCodes{18, 19, 20, 21, 23, 22, 26, 28, 25};
const std::map<std::string, CardShortcut, std::less<>>& named();

// The hot key modifier bit the chords are registered with.
std::uint32_t hotKeyBit(AttentionShortcutModifier modifier);

// The text on a button: nothing while shortcuts are off or the keycaps are not showing,
// else the modifier's name, "+" and the key ("Ctrl+Y").
std::optional<std::string> keycap(const CardShortcut& shortcut, bool shortcutsEnabled, bool showsKeycaps,
                                  AttentionShortcutModifier modifier);

}  // namespace CardShortcuts

}  // namespace veviva
