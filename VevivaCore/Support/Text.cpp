/*
 * Measures, cuts, splits and cleans UTF-8 text. Work on user-perceived characters converts to
 * UTF-16 and walks ICU's character boundaries with an iterator kept per thread; plain ASCII mostly
 * skips that. Work on white space goes through code points instead, decoding to UTF-32 and
 * encoding back, so bad bytes come out as U+FFFD. Line splitting and the ASCII helpers stay on raw
 * bytes and pass bad sequences through unchanged.
 */
#include "VevivaCore/Support/Text.h"

#include <charconv>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace veviva::text {

namespace {

icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// One character iterator per thread: creating one costs far more than the texts it walks.
// Each use sets its text first, and no use runs inside another.
icu::BreakIterator* characterIterator(const icu::UnicodeString& s) {
    // The initializer runs once per thread. If it fails, the pointer stays null for that thread
    // and callers take their fallback path.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    if (!iterator) return nullptr;
    // The iterator keeps a reference to `s`, so the caller's string must stay alive and unchanged
    // while it is walked.
    iterator->setText(s);
    return iterator.get();
}

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
    // In ASCII only `\r\n` joins two bytes into one character, so without a `\r` the byte count is
    // the answer. `a\r\nb` has 4 bytes but 3 characters and goes to the iterator.
    if (isASCII(utf8) && utf8.find('\r') == std::string_view::npos) return utf8.size();
    auto s = toUnicode(utf8);
    auto it = characterIterator(s);
    if (!it) return static_cast<std::size_t>(s.countChar32());
    std::size_t count = 0;
    // Each boundary after the first closes one character, so empty text gives 0.
    for (int32_t p = it->first(); (p = it->next()) != icu::BreakIterator::DONE;) ++count;
    return count;
}

std::string prefix(std::string_view utf8, std::size_t limit) {
    if (isASCII(utf8) && utf8.find('\r') == std::string_view::npos)
        return std::string(utf8.substr(0, std::min(limit, utf8.size())));
    auto s = toUnicode(utf8);
    auto it = characterIterator(s);
    if (!it) return validUTF8(utf8);
    std::size_t count = 0;
    // Boundaries are UTF-16 offsets into `s`, not byte offsets into `utf8`. `end` stays at the
    // last one reached, so a text shorter than `limit` comes back whole.
    int32_t end = it->first();
    while (count < limit) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
        ++count;
    }
    return toUTF8(icu::UnicodeString(s, 0, end));
}

std::string prefix(std::string_view utf8, std::size_t limit, std::size_t maximumBytes) {
    // Bytes are cut first, so the character walk below only sees a bounded text.
    if (utf8.size() > maximumBytes) {
        // The byte at `end` is the first one dropped; if it continues a code point, that whole
        // code point goes. With a limit of 1, `é` (C3 A9) steps back to 0. Three steps are enough,
        // since a code point has at most three continuation bytes.
        std::size_t end = maximumBytes;
        // Back to the start of the code point the limit falls in.
        for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80; ++step) --end;
        utf8 = utf8.substr(0, end);
    }
    return prefix(utf8, limit);
}

std::string suffix(std::string_view utf8, std::size_t limit) {
    auto s = toUnicode(utf8);
    auto it = characterIterator(s);
    if (!it) return validUTF8(utf8);
    std::size_t count = 0;
    // Walks back from the end, so a `limit` beyond the length stops at the start and keeps
    // everything.
    int32_t start = it->last();
    while (count < limit) {
        int32_t previous = it->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
        ++count;
    }
    return toUTF8(icu::UnicodeString(s, start));
}

std::vector<std::string> characters(std::string_view utf8) {
    std::vector<std::string> out;
    if (isASCII(utf8) && utf8.find('\r') == std::string_view::npos) {
        for (char c : utf8) out.emplace_back(1, c);
        return out;
    }
    auto s = toUnicode(utf8);
    auto it = characterIterator(s);
    if (!it) {
        for (char32_t c : codePoints(utf8)) out.push_back(fromCodePoints(std::u32string_view(&c, 1)));
        return out;
    }
    // Adjacent boundaries enclose one character; empty text has no second boundary and yields
    // nothing.
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUTF8(icu::UnicodeString(s, start, end - start)));
    return out;
}

bool isWhitespace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::u32string codePoints(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    while (i < length) {
        UChar32 c;
        // Moves `i` past the sequence and sets `c` negative when it is malformed, so the loop
        // advances on bad input too.
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string fromCodePoints(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t c : points) {
        // Surrogates and values past U+10FFFF have no UTF-8 form. Replacing them here means the
        // append below cannot fail, which is why `error` is not read.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
        uint8_t buffer[4];
        int32_t n = 0;
        [[maybe_unused]] UBool error = false;
        U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<std::string> splitWhitespace(std::string_view utf8) {
    std::vector<std::string> pieces;
    std::u32string current;
    for (char32_t c : codePoints(utf8)) {
        if (isWhitespace(c)) {
            if (!current.empty()) pieces.push_back(fromCodePoints(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(fromCodePoints(current));
    return pieces;
}

std::string collapseWhitespace(std::string_view utf8) {
    std::string out;
    for (const auto& piece : splitWhitespace(utf8)) {
        // Pieces are never empty, so `out` is empty only before the first one.
        if (!out.empty()) out.push_back(' ');
        out += piece;
    }
    return out;
}

std::string clean(std::string_view utf8, std::size_t limit) { return prefix(collapseWhitespace(utf8), limit); }

std::string trim(std::string_view utf8) {
    auto points = codePoints(utf8);
    std::size_t start = 0, end = points.size();
    while (start < end && isWhitespace(points[start])) ++start;
    while (end > start && isWhitespace(points[end - 1])) --end;
    return fromCodePoints(std::u32string_view(points).substr(start, end - start));
}

bool isValidUTF8(std::string_view bytes) {
    int32_t i = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string validUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    return fromCodePoints(codePoints(bytes));
}

std::string lowercased(std::string_view utf8) {
    auto s = toUnicode(utf8);
    // The root locale keeps the result independent of the machine's settings; Turkish rules would
    // turn `I` into a dotless i.
    s.toLower(icu::Locale::getRoot());
    return toUTF8(s);
}

// Composed `é` and `e` followed by U+0301 get the same key. Invalid text, or a failure in ICU,
// gives the input bytes as they are.
std::string orderKey(std::string_view utf8) {
    // ASCII is its own NFC form, and nearly every name, path and id is ASCII.
    if (isASCII(utf8) || !isValidUTF8(utf8)) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    icu::UnicodeString normalized = nfc->normalize(toUnicode(utf8), status);
    if (U_FAILURE(status)) return std::string(utf8);
    return toUTF8(normalized);
}

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> splitLines(std::string_view utf8) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Closes the piece before a break and moves `start` past it. Dropping empty pieces is what
    // makes `\r\n` count as one break: in `a\r\nb` the second cut gets 2 and 3 with `start`
    // already at 2.
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.emplace_back(utf8.substr(start, end - start));
        start = next;
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x0A && c <= 0x0D) {
            cut(i, i + 1);
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x85) {
            cut(i, i + 2);
            ++i;
        } else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            // The separator takes three bytes; the step below and the loop's own increment
            // together bring `i` to the new `start`.
            cut(i, i + 3);
            i += 2;
        }
    }
    cut(utf8.size(), utf8.size());
    return lines;
}

std::string trimBlanksAndTabs(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(start, end - start));
}

// Only `\n` ends a line here, so a `\r` before it stays in the result.
std::vector<std::string> nonEmptyLines(std::string_view bytes, bool keepUnterminated) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            if (keepUnterminated) lines.emplace_back(bytes.substr(start));
            break;
        }
        if (end > start) lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string secondsSince1970(Date date) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    // Both parts carry the sign, since division truncates towards zero: a quarter second before
    // 1970 gives 0 and -250000000, and their sum is -0.25.
    const auto whole = nanoseconds / 1'000'000'000, fraction = nanoseconds % 1'000'000'000;
    const double value = double(whole) + double(fraction) / 1e9;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    // The shortest form of a whole number has no point, as in `1767323045`.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace veviva::text
