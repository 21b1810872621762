/*
 * Reads the model's short replies. parse() splits a status reply into a symbol, looked up by its
 * leading tag, and the sentence after it; headline() reduces a title reply to its bare words. Both
 * work on code points where they look for punctuation, because full-width marks take several bytes
 * in UTF-8 and a byte-wise search could split a character.
 */
#include "VevivaCore/AI/SummaryLine.h"

#include "VevivaCore/Support/Text.h"

namespace veviva::SummaryLine {
namespace {

// White space without line breaks, trimmed from both ends.
std::u32string trimmed(std::u32string_view points) {
    auto blank = [](char32_t c) { return text::isWhitespace(c) && !text::isLineBreak(c); };
    std::size_t start = 0, end = points.size();
    while (start < end && blank(points[start])) ++start;
    while (end > start && blank(points[end - 1])) --end;
    return std::u32string(points.substr(start, end - start));
}

}  // namespace

// Keys must be lower case, since parse() lowers the tag before the lookup and any other key would
// never match. The table is built on the first call and lives until the program ends, so the
// reference stays valid.
const std::map<std::string, std::string>& symbols() {
    static const std::map<std::string, std::string> table = {
        {"build", "hammer"},
        {"test", "testtube.2"},
        {"debug", "ladybug"},
        {"docs", "doc.text"},
        {"design", "paintbrush"},
        {"ui", "rectangle.3.group"},
        {"video", "film"},
        {"image", "photo"},
        {"audio", "music.note"},
        {"data", "chart.bar"},
        {"research", "magnifyingglass"},
        {"review", "eye"},
        {"refactor", "arrow.triangle.2.circlepath"},
        {"git", "arrow.triangle.branch"},
        {"deploy", "shippingbox"},
        {"config", "gearshape"},
        {"api", "network"},
        {"database", "cylinder"},
        {"performance", "speedometer"},
        {"security", "lock.shield"},
        {"plan", "checklist"},
        {"chat", "bubble.left.and.bubble.right"},
        {"error", "exclamationmark.triangle"},
        {"done", "checkmark.seal"},
        {"wait", "hand.raised"},
    };
    return table;
}

Parsed parse(std::string_view reply) {
    std::u32string line = trimmed(text::codePoints(reply));
    if (line.empty()) return {};
    // The tag ends at a space or at either kind of colon: "Wait：等用户" gives the tag "wait", the
    // symbol "hand.raised" and the text "等用户".
    std::size_t separator = line.find_first_of(U" ：:");
    std::string whole = text::fromCodePoints(line);
    if (separator == std::u32string::npos) return {std::nullopt, whole};
    std::string tag = text::lowercased(text::fromCodePoints(std::u32string_view(line).substr(0, separator)));
    auto found = symbols().find(tag);
    // The first word may simply belong to the sentence, so the whole line is kept.
    if (found == symbols().end()) return {std::nullopt, whole};
    return {found->second, text::fromCodePoints(trimmed(std::u32string_view(line).substr(separator + 1)))};
}

std::string headline(std::string_view text, std::optional<std::size_t> limit) {
    const auto lines = text::splitLines(text);
    if (lines.empty()) return "";
    std::string line = text::trimBlanksAndTabs(lines.front());
    for (std::string_view label : {"标题：", "标题:", "短标题：", "短标题:"}) {
        // Both sizes are in bytes, so exactly the label is removed.
        if (line.starts_with(label)) line.erase(0, label.size());
    }
    // Removed only at the ends, in any mix: "「修复登录」。" becomes "修复登录", while marks inside the title
    // stay. A line made only of these gives an empty string.
    constexpr std::u32string_view strip = U"\"'“”‘’「」『』《》【】*#。.!！,，;；:： ";
    const std::u32string points = text::codePoints(line);
    std::size_t start = 0, end = points.size();
    while (start < end && strip.find(points[start]) != std::u32string_view::npos) ++start;
    while (end > start && strip.find(points[end - 1]) != std::u32string_view::npos) --end;
    std::string result = text::fromCodePoints(std::u32string_view(points).substr(start, end - start));
    // Cut last, so stripped marks do not use up the limit. ShortTitles passes no limit because it
    // measures the full length itself.
    return limit ? text::prefix(result, *limit) : result;
}

}  // namespace veviva::SummaryLine
