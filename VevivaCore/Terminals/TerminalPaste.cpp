/*
 * Cleans a message into lines and wraps them as one bracketed paste, either as an AppleScript
 * expression or as raw bytes. Both forms build on lines(), which drops ESC with the other control
 * characters, so the message cannot end the paste early.
 */
#include "VevivaCore/Terminals/TerminalPaste.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/TerminalText.h"

namespace veviva::TerminalPaste {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace

std::vector<std::string> lines(std::string_view text) {
    // CR LF goes first, or "a\r\nb" would gain an empty line between a and b.
    std::string unified = replaceAll(replaceAll(std::string(text), "\r\n", "\n"), "\r", "\n");
    std::vector<std::string> out;
    std::u32string current;
    auto flush = [&] {
        out.push_back(text::fromCodePoints(current));
        current.clear();
    };
    for (char32_t c : text::codePoints(unified)) {
        if (c == U'\n') {
            flush();
            continue;
        }
        if (c != U'\t' && terminaltext::isControl(c)) continue;
        current.push_back(c);
    }
    // The last line has no LF to end it, so "a\n" gives "a" and "", and an empty message gives one
    // empty line.
    flush();
    return out;
}

std::string appleScript(std::string_view text) {
    std::string joined;
    bool first = true;
    for (const auto& line : lines(text)) {
        if (!first) joined += " & return & ";
        first = false;
        // Backslashes before quotes, or the ones added for the quotes would be doubled.
        std::string escaped = replaceAll(replaceAll(line, "\\", "\\\\"), "\"", "\\\"");
        joined += "\"" + escaped + "\"";
    }
    return "(character id 27) & \"[200~\" & " + joined + " & (character id 27) & \"[201~\"";
}

std::string bracketed(std::string_view text) {
    std::string out = "\x1b[200~";
    bool first = true;
    for (const auto& line : lines(text)) {
        if (!first) out += '\r';
        first = false;
        out += line;
    }
    out += "\x1b[201~";
    return out;
}

}  // namespace veviva::TerminalPaste
