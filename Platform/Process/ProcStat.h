#pragma once
// The fields of a /proc/<pid>/stat line after the command name.
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace veviva::procstat {

// fields[0] is field 3 (the state), fields[1] field 4 (ppid), and so on. The command name may
// hold spaces and parentheses, so the fields start past the last ')'. Nothing without one.
inline std::optional<std::vector<std::string_view>> fieldsAfterName(std::string_view text) {
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    fields.reserve(52);
    const std::string_view rest = text.substr(close + 1);
    for (std::size_t at = 0; at < rest.size();) {
        while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
        const std::size_t start = at;
        while (at < rest.size() && !std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
        if (at > start) fields.push_back(rest.substr(start, at - start));
    }
    return fields;
}

}  // namespace veviva::procstat
