#pragma once
// The reverse of an enumeration's rawValue(x): shared by every `fromRawValue`.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace veviva::rawvalues {

// The case of `allCases` whose rawValue is `raw`; nothing when none is.
template <class E, std::size_t N>
std::optional<E> find(const std::array<E, N>& allCases, std::string_view raw) {
    for (E value : allCases)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

}  // namespace veviva::rawvalues
