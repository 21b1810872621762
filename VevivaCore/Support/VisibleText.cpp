/*
 * Splits a text into runs shown as they stand and runs of escapes for what a reader could not see.
 * pieces() walks the text one code point at a time, decides whether each is shown and joins it to
 * the last run of the same kind. The other two public functions read its result, so the joined
 * text and the yes-or-no answer always agree with the pieces.
 */
#include "VevivaCore/Support/VisibleText.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace veviva::visibletext {

namespace {

// Decodes one code point; `bad` for a byte that starts no valid sequence.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length, bool& bad) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    bad = false;
    length = 1;
    if (b0 < 0x80) return b0;
    int need = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        bad = true;
        return b0;
    }
    // at + need is the index of the sequence's last byte: a three-byte lead at index 4 needs index
    // 6, so in a text of 6 bytes it counts as bad.
    if (at + static_cast<std::size_t>(need) >= text.size()) {
        bad = true;
        return b0;
    }
    for (int i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xC0) != 0x80) {
            bad = true;
            return b0;
        }
        value = (value << 6) | (b & 0x3F);
    }
    // Rejects values written in more bytes than they need (C0 AF would give 0x2F, below the
    // minimum 0x80), values past the Unicode range and surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        bad = true;
        return b0;
    }
    length = static_cast<std::size_t>(need) + 1;
    return value;
}

bool isMark(char32_t c) {
    if (c < 0x300) return false;
    const auto category = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (category & U_GC_M_MASK) != 0;
}

bool hidden(char32_t c, LineBreaks lineBreaks) {
    if (c == U'\t') return false;
    if (c == U'\n') return lineBreaks == LineBreaks::escape;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x2028 || c == 0x2029) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_FORMAT_CHAR;  // bidi controls, zero-width characters, BOM, soft hyphen, tags
}

std::string escapeFor(char32_t c, bool bad) {
    char buffer[16];
    if (bad) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
    } else if (c == U'\n') {
        return "\\n";
    } else if (c == U'\r') {
        return "\\r";
    } else if (c < 0x80) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
    } else {
        std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(c));
    }
    return buffer;
}

}  // namespace

std::vector<Piece> pieces(std::string_view text, LineBreaks lineBreaks) {
    std::vector<Piece> out;
    auto append = [&](std::string_view part, bool escape) {
        if (!out.empty() && out.back().escape == escape) out.back().text += part;
        else out.push_back(Piece{std::string(part), escape});
    };
    std::size_t at = 0;
    std::size_t marks = 0;  // combining marks in a row so far
    while (at < text.size()) {
        std::size_t length = 1;
        bool bad = false;
        const char32_t c = decode(text, at, length, bad);
        // Counts on through escaped marks, so the seventeenth in a row and those after it are
        // escaped until another character resets the count.
        marks = !bad && isMark(c) ? marks + 1 : 0;
        if (bad || hidden(c, lineBreaks) || marks > maximumCombiningRun) append(escapeFor(c, bad), true);
        else append(text.substr(at, length), false);
        // A bad byte has length 1, so the bytes after it are decoded afresh: a cut-off E2 82
        // becomes \xE2\x82.
        at += length;
    }
    return out;
}

std::string escaped(std::string_view text, LineBreaks lineBreaks) {
    std::string out;
    for (const Piece& piece : pieces(text, lineBreaks)) out += piece.text;
    return out;
}

bool hasInvisible(std::string_view text, LineBreaks lineBreaks) {
    for (const Piece& piece : pieces(text, lineBreaks))
        if (piece.escape) return true;
    return false;
}

}  // namespace veviva::visibletext
