#include "VevivaCore/Support/ShellQuoting.h"

#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

namespace veviva::shell {

std::string quote(std::string_view value) {
    std::string result;
    result.reserve(value.size() + 2);
    result += '\'';
    for (char c : value) {
        if (c == '\'') result += "'\"'\"'";
        else result += c;
    }
    result += '\'';
    return result;
}

bool hasControlCharacters(std::string_view utf8) {
    if (!text::isValidUTF8(utf8)) return true;
    for (char32_t scalar : text::codePoints(utf8)) {
        auto category = u_charType(static_cast<UChar32>(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

}  // namespace veviva::shell
