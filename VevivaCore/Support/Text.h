#pragma once
// Text rules shared by every reader: lengths count user-perceived characters
// (grapheme clusters), white space is Unicode White_Space (U+3000 included).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::text {

// Number of user-perceived characters.
std::size_t characterCount(std::string_view utf8);
// The first `limit` user-perceived characters.
std::string prefix(std::string_view utf8, std::size_t limit);
// The last `limit` user-perceived characters.
std::string suffix(std::string_view utf8, std::size_t limit);

// Unicode White_Space, line breaks included.
bool isWhitespace(char32_t codePoint);
// A line break: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t codePoint);
// Splits at every white-space code point and drops empty pieces.
std::vector<std::string> splitWhitespace(std::string_view utf8);
// Pieces joined by one space, so runs collapse and both ends are trimmed.
std::string collapseWhitespace(std::string_view utf8);
// collapseWhitespace, then at most `limit` characters.
std::string clean(std::string_view utf8, std::size_t limit);
// Trims white space (and line breaks) at both ends only.
std::string trim(std::string_view utf8);

// Valid UTF-8 with every bad sequence replaced by U+FFFD.
std::string validUTF8(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

// Decodes to code points (bad sequences give U+FFFD) and back.
std::u32string codePoints(std::string_view utf8);
std::string fromCodePoints(std::u32string_view codePoints);

std::string lowercased(std::string_view utf8);  // full Unicode lower-casing
// A–Z to a–z only, whatever the locale: for identifiers (UUIDs, job ids).
std::string lowercasedASCII(std::string_view text);

// The lines of `bytes` that end in "\n", without it, empty ones left out. A last line without
// its "\n" (perhaps still being written) counts only with `keepUnterminated`.
std::vector<std::string> nonEmptyLines(std::string_view bytes, bool keepUnterminated);

}  // namespace veviva::text
