/*
 * Translates a card shortcut between its stored id, its key code and its keycap text. fromID and
 * bindingID are inverse for the six named actions and options 1 to 9, so the two lists of names
 * must be changed together. The four functions share no state but digitKeys and the shortcut
 * itself.
 */
#include "VevivaCore/Island/IslandCardShortcut.h"

#include <array>

namespace veviva {

namespace {

// The number-row keys 1 to 9.
constexpr std::array<std::uint32_t, 9> digitKeys{18, 19, 20, 21, 23, 22, 26, 28, 25};

}  // namespace

std::optional<IslandCardShortcut> IslandCardShortcut::fromID(std::string_view id) {
    using K = Kind;
    if (id == "allow") return of(K::allow);
    if (id == "deny") return of(K::deny);
    if (id == "always") return of(K::always);
    if (id == "bypass") return of(K::bypass);
    if (id == "terminal") return of(K::terminal);
    if (id == "submit") return of(K::submit);
    constexpr std::string_view prefix = "option";
    // Exactly one character may follow the prefix: "option3" gives option 3, while "option",
    // "option0" and "option12" give nothing.
    if (id.size() == prefix.size() + 1 && id.substr(0, prefix.size()) == prefix) {
        const char digit = id.back();
        if (digit >= '1' && digit <= '9') return option(digit - '0');
    }
    return std::nullopt;
}

std::string IslandCardShortcut::bindingID() const {
    switch (kind) {
    case Kind::option: return "option" + std::to_string(number);
    case Kind::allow: return "allow";
    case Kind::deny: return "deny";
    case Kind::always: return "always";
    case Kind::bypass: return "bypass";
    case Kind::terminal: return "terminal";
    case Kind::submit: return "submit";
    }
    return {};
}

std::uint32_t IslandCardShortcut::keyCode() const {
    switch (kind) {
    // The codes don't rise with the digits, hence the table: option 5 reads index 4 and gets 23,
    // option 6 gets 22.
    case Kind::option: return number >= 1 && number <= 9 ? digitKeys[number - 1] : 0;
    case Kind::allow: return 16;
    case Kind::deny: return 45;
    // Zero is the real code of this key, not a sign for a missing one.
    case Kind::always: return 0;
    case Kind::bypass: return 11;
    case Kind::terminal: return 17;
    case Kind::submit: return 36;
    }
    return 0;
}

std::string IslandCardShortcut::label() const {
    switch (kind) {
    case Kind::option: return std::to_string(number);
    case Kind::allow: return "Y";
    case Kind::deny: return "N";
    case Kind::always: return "A";
    case Kind::bypass: return "B";
    case Kind::terminal: return "T";
    case Kind::submit: return "↩";
    }
    return {};
}

}  // namespace veviva
