/*
 * Turns Markdown text into a flat list of blocks in one pass, and renders a block back as readable
 * text. The text is cut into lines, each line is trimmed, and the first matching test decides its
 * block. Two states last across lines, the gathered table rows and the open fence, and at most one
 * of them holds anything at a time. Both are string views into the caller's text, and they are
 * copied into strings only when a block is emitted.
 */
#include "VevivaCore/Cards/PlanMarkdown.h"

#include <optional>

namespace veviva::PlanMarkdown {

namespace {

// One UTF-8 code point at `at`; `length` its byte count (1 for a bad byte).
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t& length) {
    // The caller must pass `at` below the size, since this byte is read unchecked.
    const auto byte = static_cast<unsigned char>(text[at]);
    // Gives the low six bits of a continuation byte, or -1 for a wrong byte or the end of the
    // text, so a sequence cut short is never read past its end.
    auto continuation = [&](std::size_t i) -> int {
        if (at + i >= text.size()) return -1;
        const auto c = static_cast<unsigned char>(text[at + i]);
        return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
    };
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    if ((byte & 0xE0) == 0xC0) {
        const int a = continuation(1);
        if (a >= 0) {
            length = 2;
            return ((byte & 0x1F) << 6) | a;
        }
    } else if ((byte & 0xF0) == 0xE0) {
        // Three bytes carry 4 + 6 + 6 bits: E2 80 A8 gives 0x2000 | 0 | 0x28 = 0x2028, the line
        // separator.
        const int a = continuation(1), b = continuation(2);
        if (a >= 0 && b >= 0) {
            length = 3;
            return ((byte & 0x0F) << 12) | (a << 6) | b;
        }
    } else if ((byte & 0xF8) == 0xF0) {
        const int a = continuation(1), b = continuation(2), c = continuation(3);
        if (a >= 0 && b >= 0 && c >= 0) {
            length = 4;
            return ((byte & 0x07) << 18) | (a << 12) | (b << 6) | c;
        }
    }
    // A bad byte counts as one replacement character of length 1, so the loops always advance. It
    // is neither blank nor newline, so the byte itself stays in the text.
    length = 1;
    return 0xFFFD;
}

bool isNewline(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The Unicode space separators and the tab.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The views point into `text`, which must outlive them. There is always at least one line: empty
// text gives one empty line, and a final newline gives an empty last line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 1;
        const char32_t c = decodeAt(text, at, length);
        if (isNewline(c)) {
            lines.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view trimmed(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t length = 1;
        if (!isBlank(decodeAt(line, begin, length))) break;
        begin += length;
    }
    std::size_t end = line.size();
    // Walk forward to find the last non-blank code point: UTF-8 cannot be decoded backwards safely here.
    std::size_t lastEnd = begin;
    std::size_t at = begin;
    while (at < end) {
        std::size_t length = 1;
        const char32_t c = decodeAt(line, at, length);
        at += length;
        // Blanks inside the line are passed over once a later non-blank moves the end: "  a b "
        // begins at 2 and ends at 5, giving "a b". A line of blanks leaves both at its end, so the
        // result is empty.
        if (!isBlank(c)) lastEnd = at;
    }
    return line.substr(begin, lastEnd - begin);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isSeparatorRow(std::string_view line) {
    // Without a dash, a row of empty cells such as "| | |" would pass the character test below.
    if (line.find('-') == std::string_view::npos) return false;
    for (char c : line)
        if (c != '|' && c != '-' && c != ':' && c != ' ') return false;
    return true;
}

std::vector<std::string> cells(std::string_view line) {
    // Only one outer bar goes from each side, so "|a||" still gives "a" and an empty cell. A lone
    // "|" gives one empty cell, never an empty list.
    if (startsWith(line, "|")) line.remove_prefix(1);
    if (!line.empty() && line.back() == '|') line.remove_suffix(1);
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = line.find('|', start);
        const std::string_view piece =
            line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        result.emplace_back(trimmed(piece));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return result;
}

}  // namespace

std::vector<Block> blocks(std::string_view text) {
    std::vector<Block> output;
    std::vector<std::string_view> table;
    // Engaged means a fence is open, even with no lines yet, so an empty fence still yields a Code
    // block.
    std::optional<std::vector<std::string_view>> code;

    // Emits the gathered rows as one Table. It does nothing when there are none, so it can be
    // called before any other block.
    auto flushTable = [&] {
        if (table.empty()) return;
        Table result;
        std::size_t body = 0;
        // Only a separator in second place makes the first row a header. Otherwise the header
        // stays empty and the first row is read as body, where separator rows are dropped.
        if (table.size() >= 2 && isSeparatorRow(table[1])) {
            result.header = cells(table[0]);
            body = 2;
        }
        for (std::size_t i = body; i < table.size(); ++i)
            if (!isSeparatorRow(table[i])) result.rows.push_back(cells(table[i]));
        output.emplace_back(std::move(result));
        table.clear();
    };
    auto joined = [](const std::vector<std::string_view>& lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += '\n';
            text += lines[i];
        }
        return text;
    };

    for (const std::string_view line : splitLines(text)) {
        const std::string_view t = trimmed(line);
        // Tested before everything else, because inside code only a fence has meaning. Anything
        // after the backticks is dropped, on opening and closing lines alike.
        if (startsWith(t, "```")) {
            if (code) {
                output.emplace_back(Code{joined(*code)});
                code.reset();
            } else {
                // A table directly above the fence must be emitted first to keep the blocks in
                // text order.
                flushTable();
                code.emplace();
            }
            continue;
        }
        if (code) {
            // The raw line is kept, not `t`, so the code's indentation survives.
            code->push_back(line);
            continue;
        }
        if (startsWith(t, "|")) {
            table.push_back(t);
            continue;
        }
        // Any line that reaches here ends the table, so this must come before the blank line is
        // skipped: rows on either side of a blank line form two tables.
        flushTable();
        if (t.empty()) continue;

        std::size_t marks = 0;
        while (marks < t.size() && t[marks] == '#') ++marks;
        // The space is required: "## Title" gives level 2 and "Title", while "#tag" or seven marks
        // fall through to a paragraph. A bare "##" does too, as trimming took its trailing space.
        if (marks >= 1 && marks <= 6 && marks < t.size() && t[marks] == ' ') {
            output.emplace_back(Heading{static_cast<int>(marks), std::string(t.substr(marks + 1))});
            continue;
        }
        // `front` needs a non-empty `t`, which the blank test above ensures. Only one mark is
        // removed, so ">> a" becomes a quote of "> a".
        if (t.front() == '>') {
            output.emplace_back(Quote{std::string(trimmed(t.substr(1)))});
            continue;
        }
        if (t == "---" || t == "***" || t == "___") {
            output.emplace_back(Rule{});
            continue;
        }
        if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && t[1] == ' ') {
            // Counted on the raw line, since `t` has lost its indentation. Only spaces count: four
            // give indent 2, three give 1, and a leading tab gives 0.
            std::size_t spaces = 0;
            while (spaces < line.size() && line[spaces] == ' ') ++spaces;
            output.emplace_back(Bullet{static_cast<int>(spaces / 2), std::string(t.substr(2))});
            continue;
        }
        output.emplace_back(Paragraph{std::string(t)});
    }
    flushTable();
    // A fence still open at the end of the text keeps its lines as a Code block instead of losing
    // them.
    if (code) output.emplace_back(Code{joined(*code)});
    return output;
}

std::string describe(const Block& block) {
    // One overload for each case of Block; a case added there without one here fails to compile.
    struct Visitor {
        std::string operator()(const Heading& b) const { return "heading(" + std::to_string(b.level) + ", " + b.text + ")"; }
        std::string operator()(const Bullet& b) const { return "bullet(" + std::to_string(b.indent) + ", " + b.text + ")"; }
        std::string operator()(const Code& b) const { return "code(" + b.text + ")"; }
        std::string operator()(const Table& b) const {
            auto row = [](const std::vector<std::string>& cells) {
                std::string text = "[";
                for (std::size_t i = 0; i < cells.size(); ++i) text += (i ? "|" : "") + cells[i];
                return text + "]";
            };
            // The header is always written, even when empty: one row without a separator reads
            // "table([], [a|b])".
            std::string text = "table(" + row(b.header);
            for (const auto& r : b.rows) text += ", " + row(r);
            return text + ")";
        }
        std::string operator()(const Quote& b) const { return "quote(" + b.text + ")"; }
        std::string operator()(const Paragraph& b) const { return "paragraph(" + b.text + ")"; }
        std::string operator()(const Rule&) const { return "rule"; }
    };
    return std::visit(Visitor{}, block);
}

}  // namespace veviva::PlanMarkdown
