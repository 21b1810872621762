/*
 * Pins the UTF-8 text helpers by comparing exact results for short literals. The first tests count
 * and cut by what a reader sees as one character, with an optional byte limit on top. The later
 * ones cover white space, malformed bytes, ASCII lowercasing and line splitting. No state is
 * shared, so the tests can run in any order.
 */
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace veviva;

TEST(Text, CountsUserPerceivedCharacters) {
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("问题"), 2u);
    EXPECT_EQ(text::characterCount("e\u0301"), 1u);                     // e + combining accent
    EXPECT_EQ(text::characterCount("\U0001F468\u200D\U0001F469"), 1u);  // one family emoji
    EXPECT_EQ(text::characterCount("\r\n"), 1u);
    EXPECT_EQ(text::prefix("e\u0301xyz", 2), "e\u0301x");
    EXPECT_EQ(text::prefix("问题很长", 2), "问题");
    EXPECT_EQ(text::suffix("问题很长", 1), "长");
    EXPECT_EQ(text::prefix("ab", 10), "ab");
}

// One character may carry any number of marks: the byte limit cuts it between code points.
TEST(Text, PrefixWithinBytes) {
    EXPECT_EQ(text::prefix("abcdef", 4, 3), "abc");
    EXPECT_EQ(text::prefix("abcdef", 2, 3), "ab");
    // Each of these characters takes 3 bytes, so two fill 6 and the seventh byte would be a lone
    // lead byte. It is dropped, not returned.
    EXPECT_EQ(text::prefix("问题很长", 3, 7), "问题");  // 7 bytes end inside the third character
    std::string piled = "a";
    for (int i = 0; i < 500'000; ++i) piled += "\u0301";
    const std::string cut = text::prefix(piled, 2000, 8192);
    // The letter takes 1 byte and each mark 2, so whole code points only add up to odd sizes: 1 +
    // 2 × 4095 = 8191. A size of 8192 would mean half a mark at the end.
    EXPECT_EQ(cut.size(), 8191u);
    EXPECT_TRUE(text::isValidUTF8(cut));
    EXPECT_EQ(text::prefix("ab", 10, 100), "ab");
}

TEST(Text, WhiteSpaceIsUnicodeWhiteSpace) {
    EXPECT_EQ(text::collapseWhitespace(" a\t\n b\u3000\u00A0c \u2028"), "a b c");
    EXPECT_EQ(text::trim("\u3000 x y \n"), "x y");
    EXPECT_EQ(text::splitWhitespace("").size(), 0u);
    // The limit counts characters after trimming and collapsing: "ab cd" cut at 4 gives "ab c".
    EXPECT_EQ(text::clean("  ab   cd  ", 4), "ab c");
}

TEST(Text, InvalidUTF8NeverThrows) {
    // The literal is split because a hex escape takes every hex digit after it, and the letter b
    // is one.
    std::string bad =
        "a\xff\xfe"
        "b";
    EXPECT_FALSE(text::isValidUTF8(bad));
    // Each bad byte gets its own replacement character, so two bad bytes in a row give two.
    EXPECT_EQ(text::validUTF8(bad),
              "a\uFFFD\uFFFD"
              "b");
    EXPECT_NO_THROW(text::characterCount(bad));
    EXPECT_NO_THROW(text::prefix(bad, 2));
    EXPECT_FALSE(json::parse("\"a\xff\"").has_value());
    // Parsing refuses the bad byte, while writing replaces it with EF BF BD, the UTF-8 form of
    // U+FFFD.
    EXPECT_EQ(json::compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Text, LowercasedASCIILeavesOtherBytesAlone) {
    EXPECT_EQ(text::lowercasedASCII("01A26E64-ABCDEF"), "01a26e64-abcdef");
    EXPECT_EQ(text::lowercasedASCII("ÉZÀ"), "ÉzÀ");  // É and a stray byte untouched
}

TEST(Text, NonEmptyLinesKeepAnUnterminatedLastOneOnlyWhenAsked) {
    using Lines = std::vector<std::string>;
    // Only the newline ends a line here, so the carriage return stays in "b\r".
    EXPECT_EQ(text::nonEmptyLines("a\n\nb\r\n\nc", false), (Lines{"a", "b\r"}));
    EXPECT_EQ(text::nonEmptyLines("a\n\nb\r\n\nc", true), (Lines{"a", "b\r", "c"}));
    EXPECT_EQ(text::nonEmptyLines("a\n", true), Lines{"a"});
    EXPECT_EQ(text::nonEmptyLines("\n\n", true), Lines{});
    EXPECT_EQ(text::nonEmptyLines("", true), Lines{});
}

TEST(Text, LinesBreakAtEveryNewlineCharacterAndOnlyBlanksAndTabsAreTrimmed) {
    using Lines = std::vector<std::string>;
    // U+0085 is C2 85 in UTF-8, and U+2028 and U+2029 start with E2 80. A break must match its
    // whole sequence, or the cut and lookalike cases below would split inside a letter.
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"\r\n\n", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\vb\fc\rd", {"a", "b", "c", "d"}},
        {"中\u0085文\u2028字\u2029", {"中", "文", "字"}},
        {"  \n\t", {"  ", "\t"}},  // blank lines are not empty
        {"a\xE2\x80"
         "b\xC2",
         {"a\xE2\x80"
          "b\xC2"}},  // cut sequences are no breaks
        {"a\xC3\x85"
         "b",
         {"a\xC3\x85"
          "b"}},  // a 0x85 byte inside another letter
    };
    for (const auto& c : cases) EXPECT_EQ(text::splitLines(c.text), c.lines) << c.text;

    EXPECT_EQ(text::trimBlanksAndTabs(" \t a b\t "), "a b");
    EXPECT_EQ(text::trimBlanksAndTabs("\u3000a\n"), "\u3000a\n");
    EXPECT_EQ(text::trimBlanksAndTabs(" \t"), "");
}
