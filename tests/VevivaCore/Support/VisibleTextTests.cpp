/*
 * Checks how text is made safe to read on screen: characters that hide or reorder text turn into
 * visible escapes, while ordinary letters and emoji stay. The same rules are seen three ways, as
 * one escaped string, as pieces flagged plain or escaped, and as a yes or no answer.
 */
#include "VevivaCore/Support/VisibleText.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

TEST(VisibleText, HiddenCharactersBecomeEscapes) {
    struct Case {
        std::string text;
        visibletext::LineBreaks breaks;
        const char* expected;
    };
    // ASCII controls and invalid bytes show as two hex digits, other hidden code points in the
    // braced form with at least four. A carriage return is escaped even when line breaks are kept,
    // since it could overwrite what stands before it in a terminal.
    const Case cases[] = {
        {"ls -la", visibletext::LineBreaks::keep, "ls -la"},
        {"echo ok\rrm -rf ~", visibletext::LineBreaks::keep, "echo ok\\rrm -rf ~"},
        {"printf '\x1b[2K'", visibletext::LineBreaks::keep, "printf '\\x1B[2K'"},
        {"a\tb\nc", visibletext::LineBreaks::keep, "a\tb\nc"},
        {"a\nb", visibletext::LineBreaks::escape, "a\\nb"},
        {"file\u202Etxt.exe", visibletext::LineBreaks::keep, "file\\u{202E}txt.exe"},
        {"r\u200Bm \u2066x\u2069", visibletext::LineBreaks::keep, "r\\u{200B}m \\u{2066}x\\u{2069}"},
        {"\uFEFFbom\u00ADsoft", visibletext::LineBreaks::keep, "\\u{FEFF}bom\\u{00AD}soft"},
        {"next\u0085line\u2028sep", visibletext::LineBreaks::keep, "next\\u{0085}line\\u{2028}sep"},
        {"bad \xff byte", visibletext::LineBreaks::keep, "bad \\xFF byte"},
        {"中文 émoji 🚀", visibletext::LineBreaks::keep, "中文 émoji 🚀"},
        {"del\x7f", visibletext::LineBreaks::keep, "del\\x7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(visibletext::escaped(c.text, c.breaks), c.expected) << c.expected;
    // The flag is true just for the piece that was rewritten, so the text around an escape comes
    // back as pieces of its own.
    EXPECT_EQ(visibletext::pieces("a\x1b"
                                  "b"),
              (std::vector<visibletext::Piece>{{"a", false}, {"\\x1B", true}, {"b", false}}));
    EXPECT_FALSE(visibletext::hasInvisible("plain 中文"));
    EXPECT_TRUE(visibletext::hasInvisible("x\u200Dy"));

    // Marks piled on one letter past what any script uses show as escapes, so no layout has
    // to stack half a million of them.
    std::string piled = "e";
    for (int i = 0; i < 20; ++i) piled += "\u0301";
    std::string expected = "e";
    // Sixteen marks stay on the letter and the other 20 − 16 = 4 become escapes. The count starts
    // again at the next letter, so the mark on x survives.
    for (int i = 0; i < 16; ++i) expected += "\u0301";
    for (int i = 0; i < 4; ++i) expected += "\\u{0301}";
    EXPECT_EQ(visibletext::escaped(piled + "x\u0301"), expected + "x\u0301");
    EXPECT_EQ(visibletext::escaped("Tiếng Việt ǘ"), "Tiếng Việt ǘ");
}

}  // namespace
}  // namespace veviva
