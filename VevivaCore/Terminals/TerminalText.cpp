/*
 * Classifies characters for the terminal code and cuts UTF-8 text into lines. The two line
 * functions decode to code points first, so a multi-byte break such as U+2028 is seen as one
 * character; isAllDigits compares raw bytes.
 */
#include "VevivaCore/Terminals/TerminalText.h"

#include "VevivaCore/Support/Text.h"

namespace veviva::terminaltext {

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool containsLineBreak(std::string_view utf8) {
    for (char32_t c : text::codePoints(utf8))
        if (isLineBreak(c)) return true;
    return false;
}

std::vector<std::string> splitLines(std::string_view utf8, bool keepEmpty) {
    std::u32string points = text::codePoints(utf8);
    std::vector<std::string> out;
    std::u32string current;
    auto flush = [&] {
        if (keepEmpty || !current.empty()) out.push_back(text::fromCodePoints(current));
        current.clear();
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        char32_t c = points[i];
        if (!isLineBreak(c)) {
            current.push_back(c);
            continue;
        }
        // Steps over the LF of a CR LF pair, so "a\r\nb" gives no empty piece between "a" and "b".
        if (c == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') ++i;
        flush();
    }
    // The rest after the last break counts as a line too: with `keepEmpty`, "a\n" gives "a" and
    // "", and empty input gives one empty piece.
    flush();
    return out;
}

bool isAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace veviva::terminaltext
