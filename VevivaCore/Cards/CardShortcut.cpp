/*
 * Translates card shortcuts between their binding ids, key codes and keycap texts, and decides
 * which of them a card offers. live() turns a card kind and its offer into an ordered list, while
 * islandKeysOnly() tells which shortcuts are kept from global chords. fromID() reads back what
 * bindingID() writes for the named actions and for options 1 to 9. The only shared state is the
 * constant table of named actions.
 */
#include "VevivaCore/Cards/CardShortcut.h"

#include "VevivaCore/Support/HotKey.h"

#include <algorithm>

namespace veviva {

namespace CardShortcuts {

// Built on the first call and kept for the whole run, so the returned reference stays valid. The
// transparent comparator lets fromID() look up a string_view without making a string. Options are
// not in the table; fromID() parses them.
const std::map<std::string, CardShortcut, std::less<>>& named() {
    static const std::map<std::string, CardShortcut, std::less<>> table{
        {"allow", CardShortcut::allow()},   {"deny", CardShortcut::deny()},         {"always", CardShortcut::always()},
        {"bypass", CardShortcut::bypass()}, {"terminal", CardShortcut::terminal()}, {"submit", CardShortcut::submit()}};
    return table;
}

std::uint32_t hotKeyBit(AttentionShortcutModifier modifier) {
    switch (modifier) {
    case AttentionShortcutModifier::control: return HotKey::control;
    case AttentionShortcutModifier::option: return HotKey::option;
    case AttentionShortcutModifier::command: return HotKey::command;
    }
    return HotKey::command;
}

std::optional<std::string> keycap(const CardShortcut& shortcut, bool shortcutsEnabled, bool showsKeycaps,
                                  AttentionShortcutModifier modifier) {
    if (!shortcutsEnabled || !showsKeycaps) return std::nullopt;
    return std::string(HotKey::modifierName(hotKeyBit(modifier))) + "+" + shortcut.keycapKey();
}

std::vector<CardShortcut> live(AttentionCardKind kind, const Offer& offer) {
    using K = AttentionCardKind;
    std::vector<CardShortcut> out;
    auto options = [&](int count) {
        // The clamp keeps to the digits that have key codes: 12 options give option1 to option9,
        // and zero or a negative count gives none.
        for (int k = 1; k <= std::clamp(count, 0, 9); ++k) out.push_back(CardShortcut::option(k));
    };
    switch (kind) {
    case K::hookPermission:
        if (offer.canDecide) {
            // This assignment replaces the whole list, so it has to come before the push_back
            // calls that extend it.
            out = {CardShortcut::allow(), CardShortcut::deny()};
            if (offer.offersAlways) out.push_back(CardShortcut::always());
            if (offer.offersBypass) out.push_back(CardShortcut::bypass());
        }
        out.push_back(CardShortcut::terminal());
        break;
    case K::hookPlan:
        if (offer.canDecide) {
            options(4);
            out.push_back(CardShortcut::allow());
        }
        out.push_back(CardShortcut::terminal());
        break;
    case K::hookQuestion:
    case K::codexQuestion:
        options(offer.options);
        out.push_back(CardShortcut::submit());
        out.push_back(CardShortcut::terminal());
        break;
    case K::appServerApproval: out = {CardShortcut::allow(), CardShortcut::deny()}; break;
    case K::appServerQuestion:
        options(offer.options);
        out.push_back(CardShortcut::submit());
        break;
    case K::desktopApproval:
        // Allow and Deny are offered independently here, and canDecide plays no part for this
        // kind.
        if (offer.canAllow) out.push_back(CardShortcut::allow());
        if (offer.canDeny) out.push_back(CardShortcut::deny());
        if (offer.offersAlways) out.push_back(CardShortcut::always());
        out.push_back(CardShortcut::terminal());
        break;
    case K::desktopQuestion:
        if (offer.canDecide) {
            options(offer.options);
            out.push_back(CardShortcut::submit());
        }
        out.push_back(CardShortcut::terminal());
        break;
    case K::codexPlan: out.push_back(CardShortcut::terminal()); break;
    }
    return out;
}

bool islandKeysOnly(AttentionCardKind kind, const CardShortcut& shortcut) {
    if (shortcut.kind == CardShortcut::Kind::always || shortcut.kind == CardShortcut::Kind::bypass) return true;
    // Only the fourth option of a plan card is held back; options 1 to 3 and Allow may come from a
    // chord.
    return kind == AttentionCardKind::hookPlan && shortcut == CardShortcut::option(4);
}

}  // namespace CardShortcuts

std::optional<CardShortcut> CardShortcut::fromID(std::string_view id) {
    const auto& table = CardShortcuts::named();
    if (const auto found = table.find(id); found != table.end()) return found->second;
    // "option" and exactly one digit from 1 to 9: "option01" is not a binding id.
    constexpr std::string_view prefix = "option";
    // The length test comes first, so id.back() below reads the one character after the prefix:
    // "option7" has 7 characters and passes, "option12" does not.
    if (id.size() != prefix.size() + 1 || id.substr(0, prefix.size()) != prefix) return std::nullopt;
    const char digit = id.back();
    if (digit < '1' || digit > '9') return std::nullopt;
    return option(digit - '0');
}

std::string CardShortcut::bindingID() const {
    switch (kind) {
    case Kind::option: return "option" + std::to_string(number);
    case Kind::allow: return "allow";
    case Kind::deny: return "deny";
    case Kind::always: return "always";
    case Kind::bypass: return "bypass";
    case Kind::terminal: return "terminal";
    case Kind::submit: return "submit";
    }
    return "";
}

int CardShortcut::keyCode() const {
    switch (kind) {
    case Kind::option:
        // The table is indexed by number - 1: option 5 reads index 4 and gives 23, option 6 gives
        // 22. The range check keeps other numbers from reading outside the array.
        return number >= 1 && number <= 9 ? CardShortcuts::digitKeyCodes[static_cast<std::size_t>(number - 1)] : -1;
    case Kind::allow: return 16;
    case Kind::deny: return 45;
    // 0 is a real key code here, so a missing key must be tested as -1, not as zero.
    case Kind::always: return 0;
    case Kind::bypass: return 11;
    case Kind::terminal: return 17;
    case Kind::submit: return 36;
    }
    return -1;
}

std::string CardShortcut::keycapKey() const {
    switch (kind) {
    case Kind::option: return std::to_string(number);
    case Kind::allow: return "Y";
    case Kind::deny: return "N";
    case Kind::always: return "A";
    case Kind::bypass: return "B";
    case Kind::terminal: return "T";
    case Kind::submit: return "\u21A9";
    }
    return "";
}

}  // namespace veviva
