#pragma once
// Text rules shared by every reader: lengths count user-perceived characters
// (grapheme clusters), white space is Unicode White_Space (U+3000 included).
#include "Platform/Date.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::text {

// Number of user-perceived characters.
std::size_t characterCount(std::string_view utf8);
// The first `limit` user-perceived characters.
std::string prefix(std::string_view utf8, std::size_t limit);
// The first `limit` characters, and no more than `maximumBytes` bytes of them: one character
// can hold any number of combining marks, so a count of characters alone bounds nothing.
// Past the byte limit the text is cut between code points.
std::string prefix(std::string_view utf8, std::size_t limit, std::size_t maximumBytes);
// The last `limit` user-perceived characters.
std::string suffix(std::string_view utf8, std::size_t limit);
// Each user-perceived character on its own ("\r\n" is one).
std::vector<std::string> characters(std::string_view utf8);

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
// What texts are ordered by: their NFC form, compared by code points (byte order of UTF-8).
std::string orderKey(std::string_view utf8);

// A–Z to a–z only, whatever the locale: for identifiers (UUIDs, job ids).
std::string lowercasedASCII(std::string_view text);

// The pieces between line breaks (any newline character: "\n" to "\r", next line, line and
// paragraph separators; "\r\n" counts as one), empty ones left out.
std::vector<std::string> splitLines(std::string_view utf8);
// Blanks and tabs, nothing else, trimmed from both ends.
std::string trimBlanksAndTabs(std::string_view text);

// The lines of `bytes` that end in "\n", without it, empty ones left out. A last line without
// its "\n" (perhaps still being written) counts only with `keepUnterminated`.
std::vector<std::string> nonEmptyLines(std::string_view bytes, bool keepUnterminated);

// A time as seconds since 1970 in the shortest decimal that reads back as the same double,
// a whole number keeping ".0" ("1767323045.25", "1767323045.0"). Whole seconds and the
// fraction are taken apart first, so that a quarter second stays .25 after 1.7e9 seconds.
std::string secondsSince1970(Date date);

}  // namespace veviva::text
