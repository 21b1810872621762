/*
 * Wraps values in single quotes for a POSIX shell and detects characters a terminal might act on.
 */
#include "VevivaCore/Support/ShellQuoting.h"

#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

namespace veviva::shell {

namespace {

std::string singleQuoted(std::string_view value, std::string_view innerQuote) {
    std::string result;
    result.reserve(value.size() + 2);
    result += '\'';
    for (char c : value) {
        // Nothing can be escaped inside single quotes, so the quote itself is the one character
        // that needs replacing.
        if (c == '\'') result += innerQuote;
        else result += c;
    }
    result += '\'';
    return result;
}

}  // namespace

std::string quoteWithBackslashedQuotes(std::string_view value) { return singleQuoted(value, "'\\''"); }

std::string quoteWithDoubleQuotedQuotes(std::string_view value) { return singleQuoted(value, "'\"'\"'"); }

bool hasControlCharacters(std::string_view utf8) {
    // This has to come first: decoding turns bad bytes into U+FFFD, which is in neither category
    // and would pass.
    if (!text::isValidUTF8(utf8)) return true;
    for (char32_t scalar : text::codePoints(utf8)) {
        auto category = u_charType(static_cast<UChar32>(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

}  // namespace veviva::shell
