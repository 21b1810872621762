#include "VevivaCore/Support/TomlCheck.h"

#include <sstream>
#include <toml++/toml.h>

namespace veviva::tomlcheck {

std::optional<std::string> parseError(std::string_view text) {
    try {
        (void)toml::parse(text);
        return std::nullopt;
    } catch (const toml::parse_error& error) {
        std::ostringstream out;
        out << error.description() << " (" << error.source().begin << ")";
        return out.str();
    }
}

std::optional<bool> boolean(std::string_view text, std::string_view dottedPath) {
    try {
        toml::table table = toml::parse(text);
        return table.at_path(dottedPath).value_exact<bool>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

}  // namespace veviva::tomlcheck
