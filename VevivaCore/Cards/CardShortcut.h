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
    int keyCode() const;            // the Mac virtual key code (ANSI digit row for options)
    std::string keycapKey() const;  // "1" … "9", "Y", "N", "A", "B", "T", "↩"

    bool operator==(const CardShortcut&) const = default;
    auto operator<=>(const CardShortcut&) const = default;
};

// The kinds of card that can head the attention queue.
enum class AttentionCardKind {
    appServerApproval,
    appServerQuestion,
    hookPlan,
    hookPermission,
    desktopApproval,
    desktopQuestion,
    hookQuestion,
    codexQuestion,
    codexPlan,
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

// What the card at the head offers, as far as its shortcuts depend on it.
struct Offer {
    // A hook permission or plan the island can decide; a desktop-app question that can be edited.
    bool canDecide = false;
    bool canAllow = false;      // a desktop-app approval offers Allow
    bool canDeny = false;       // a desktop-app approval offers Deny
    bool offersAlways = false;  // always-allow (hook) or allow-for-the-session (desktop app)
    bool offersBypass = false;  // a hook permission that can switch to automatic approval
    int options = 0;            // the options of the question on the card's current page
};
// The shortcuts registered for a card at the head of the queue, in registration order: the
// one rule the island's chords and the cards' lists share. "terminal" opens the session of
// every hook and desktop-app card and of the Codex session cards.
std::vector<CardShortcut> live(AttentionCardKind kind, const Offer& offer);
// Decisions that widen what an agent may do never come from a global chord, only from the
// island's own keys while it has the keyboard.
bool islandKeysOnly(AttentionCardKind kind, const CardShortcut& shortcut);

}  // namespace CardShortcuts

}  // namespace veviva
