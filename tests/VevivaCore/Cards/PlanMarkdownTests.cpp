/*
 * Checks how plan text is cut into headings, bullets, quotes, rules, code, tables and paragraphs.
 * The text is split into lines, which are classed one at a time; only fences and tables gather
 * several lines into one block. Most cases compare a compact text form of the block list, while a
 * few compare the blocks themselves.
 */
#include "VevivaCore/Cards/PlanMarkdown.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

// Joins the described blocks with " ; ", so that one string shows their kinds, payloads and order.
// Text without blocks gives an empty string.
std::string described(std::string_view text) {
    std::string out;
    for (const auto& block : PlanMarkdown::blocks(text)) {
        if (!out.empty()) out += " ; ";
        out += PlanMarkdown::describe(block);
    }
    return out;
}

struct BlockCase {
    const char* name;
    std::string text;
    const char* expected;
};

TEST(PlanMarkdown, BlocksLineByLine) {
    // Bullet depth is the number of leading spaces halved and rounded down: four give 2, three
    // give 1, and a leading tab ends the count at 0. A row of dashes right after the first table
    // row makes that row the header; a later one is dropped, and without one the header list stays
    // empty. Rows keep their own cell count, so three cells may sit under two headings.
    const BlockCase cases[] = {
        {"empty", "", ""},
        {"blank lines only", "  \n\t\n\n", ""},
        {"headings", "# One\n###### Six\n####### Seven", "heading(1, One) ; heading(6, Six) ; paragraph(####### Seven)"},
        {"hash then letter", "#Title", "paragraph(#Title)"},
        {"lone hash", "#", "paragraph(#)"},
        {"extra spaces stay", "##  Two ##", "heading(2,  Two ##)"},
        {"bullet", "- word", "bullet(0, word)"},
        {"indent four", "    - word", "bullet(2, word)"},
        {"indent three", "   - word", "bullet(1, word)"},
        {"tab stops the count", "\t- word", "bullet(0, word)"},
        {"star and plus", "* a\n+ b", "bullet(0, a) ; bullet(0, b)"},
        {"dash then word", "-word", "paragraph(-word)"},
        {"lone dash with spaces", "-   ", "paragraph(-)"},
        {"four dashes", "----", "paragraph(----)"},
        {"spaced stars are a bullet", "* * *", "bullet(0, * *)"},
        {"rules", "---\n***\n___", "rule ; rule ; rule"},
        {"quote", "> word", "quote(word)"},
        {"lone quote", ">", "quote()"},
        {"second quote mark stays", ">> deep", "quote(> deep)"},
        {"numbered items are paragraphs", "1. first\n2. second", "paragraph(1. first) ; paragraph(2. second)"},
        {"lines never join", "one\ntwo", "paragraph(one) ; paragraph(two)"},
        {"paragraph trimmed", "  \u3000text\u00A0 ", "paragraph(text)"},
        {"fence with language", "```swift\n  let a = 1\n    b()\n```", "code(  let a = 1\n    b())"},
        {"unclosed fence", "```\nrest\n\n# still code", "code(rest\n\n# still code)"},
        {"fence on last line", "para\n```", "paragraph(para) ; code()"},
        {"table line in code", "```\n| a | b |\n```", "code(| a | b |)"},
        {"table with header", "| A | B |\n|:--|--:|\n| 1 | 2 |", "table([A|B], [1|2])"},
        {"table without separator", "| a |\n| b |", "table([], [a], [b])"},
        {"blank line splits tables", "| a |\n\n| b |", "table([], [a]) ; table([], [b])"},
        {"separator inside body dropped", "| h |\n|---|\n| 1 |\n| --- |\n| 2 |", "table([h], [1], [2])"},
        {"row without closing pipe", "| a | b", "table([], [a|b])"},
        {"ragged row kept", "| a | b |\n|---|---|\n| 1 | 2 | 3 |", "table([a|b], [1|2|3])"},
        {"empty cells keep places", "|a||b|", "table([], [a||b])"},
        {"one pipe", "|", "table([], [])"},
        {"two pipes", "||", "table([], [])"},
        {"backslash does not escape a pipe", "| a \\| b |", "table([], [a \\|b])"},
        {"indented table line", "   | x |", "table([], [x])"},
        {"table ends before text", "| x |\ntext", "table([], [x]) ; paragraph(text)"},
        {"fence flushes a table", "| x |\n```\ny\n```", "table([], [x]) ; code(y)"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(c.text), c.expected) << c.name;
}

TEST(PlanMarkdown, LineBreaksOfEveryKindSplit) {
    // The literal is broken after \x0b because a hex escape takes in every hex digit that follows,
    // and "f" is one.
    EXPECT_EQ(described("a\rb\u2028c\u2029d\u0085e\x0b"
                        "f\x0cg"),
              "paragraph(a) ; paragraph(b) ; paragraph(c) ; paragraph(d) ; paragraph(e) ; paragraph(f) ; paragraph(g)");
    // CR LF is two breaks: outside code nothing changes, inside code an empty line appears.
    EXPECT_EQ(PlanMarkdown::blocks("# T\r\ntext\r\n"), PlanMarkdown::blocks("# T\ntext\n"));
    // The lines are the fence, empty, a, empty, b, empty and the closing fence; the body is the
    // middle five joined by line feeds.
    EXPECT_EQ(described("```\r\na\r\nb\r\n```"), "code(\na\n\nb\n)");
}

TEST(PlanMarkdown, EqualityComparesEveryPayload) {
    using namespace PlanMarkdown;
    EXPECT_EQ(Block(Table{{"a"}, {{"1", "2"}}}), Block(Table{{"a"}, {{"1", "2"}}}));
    EXPECT_NE(Block(Table{{"a"}, {{"1", "2"}}}), Block(Table{{"a"}, {{"1"}}}));
    // Equal text is not enough: the block kind counts, and so does a bullet's depth.
    EXPECT_NE(Block(Quote{"x"}), Block(Paragraph{"x"}));
    EXPECT_NE(Block(Bullet{0, "x"}), Block(Bullet{1, "x"}));
}

}  // namespace
}  // namespace veviva
