#pragma once
// The keyboard shortcuts an attention card offers, each with its binding id, the key it is
// bound to (the stored Mac key code, mapped by key position) and the label of its keycap.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

struct IslandCardShortcut {
    enum class Kind { option, allow, deny, always, bypass, terminal, submit };
    Kind kind = Kind::allow;
    int number = 0;  // 1 to 9 for an option, else 0

    bool operator==(const IslandCardShortcut&) const = default;

    static IslandCardShortcut option(int n) { return {Kind::option, n}; }
    static constexpr IslandCardShortcut of(Kind kind) { return {kind, 0}; }

    // "allow", "deny", "always", "bypass", "terminal", "submit", "option1" … "option9".
    static std::optional<IslandCardShortcut> fromID(std::string_view id);
    std::string bindingID() const;
    // Y, N, A, B, T, Return, and the top-row digits.
    std::uint32_t keyCode() const;
    // "Y", "N", "A", "B", "T", "↩" or the option's digit.
    std::string label() const;
};

}  // namespace veviva
