#include "VevivaCore/Support/Iso8601.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Sha256.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(text::prefix("问题很长", 3, 7), "问题");  // 7 bytes end inside the third character
    std::string piled = "a";
    for (int i = 0; i < 500'000; ++i) piled += "\u0301";
    const std::string cut = text::prefix(piled, 2000, 8192);
    EXPECT_EQ(cut.size(), 8191u);
    EXPECT_TRUE(text::isValidUTF8(cut));
    EXPECT_EQ(text::prefix("ab", 10, 100), "ab");
}

TEST(Text, WhiteSpaceIsUnicodeWhiteSpace) {
    EXPECT_EQ(text::collapseWhitespace(" a\t\n b\u3000\u00A0c \u2028"), "a b c");
    EXPECT_EQ(text::trim("\u3000 x y \n"), "x y");
    EXPECT_EQ(text::splitWhitespace("").size(), 0u);
    EXPECT_EQ(text::clean("  ab   cd  ", 4), "ab c");
}

TEST(Text, InvalidUTF8NeverThrows) {
    std::string bad =
        "a\xff\xfe"
        "b";
    EXPECT_FALSE(text::isValidUTF8(bad));
    EXPECT_EQ(text::validUTF8(bad),
              "a\uFFFD\uFFFD"
              "b");
    EXPECT_NO_THROW(text::characterCount(bad));
    EXPECT_NO_THROW(text::prefix(bad, 2));
    EXPECT_FALSE(json::parse("\"a\xff\"").has_value());
    EXPECT_EQ(json::compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Text, LowercasedASCIILeavesOtherBytesAlone) {
    EXPECT_EQ(text::lowercasedASCII("01A26E64-ABCDEF"), "01a26e64-abcdef");
    EXPECT_EQ(text::lowercasedASCII("ÉZÀ"), "ÉzÀ");  // É and a stray byte untouched
}

TEST(Text, NonEmptyLinesKeepAnUnterminatedLastOneOnlyWhenAsked) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(text::nonEmptyLines("a\n\nb\r\n\nc", false), (Lines{"a", "b\r"}));
    EXPECT_EQ(text::nonEmptyLines("a\n\nb\r\n\nc", true), (Lines{"a", "b\r", "c"}));
    EXPECT_EQ(text::nonEmptyLines("a\n", true), Lines{"a"});
    EXPECT_EQ(text::nonEmptyLines("\n\n", true), Lines{});
    EXPECT_EQ(text::nonEmptyLines("", true), Lines{});
}

// The start of the pretty text, written only as far as a limit: whole when it fits, else a
// prefix just past the limit, however deep the document (its whole text grows with the
// square of its depth).
TEST(Json, PrettyWithinALimit) {
    const std::vector<Json> documents{
        Json::parse(R"({"b":[1,{"c":"x/y","d":[]},{}],"a":null,"e":"\u0001"})"),
        Json::array(),
        Json("text"),
        Json::parse(R"([[[[[1]]]]])"),
    };
    for (const Json& document : documents) {
        const std::string whole = json::pretty(document);
        for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
            std::string out = "head:";
            const bool complete = json::prettyWithin(document, limit + 5, out);
            EXPECT_EQ(complete, whole.size() <= limit) << whole << " " << limit;
            if (complete) EXPECT_EQ(out, "head:" + whole);
            else EXPECT_EQ(("head:" + whole).compare(0, out.size(), out), 0) << out;
        }
    }
    // Nearly a thousand levels: a million bytes of pretty text, of which a few are written.
    const Json deep = json::parse(std::string(999, '[') + std::string(999, ']')).value();
    std::string out;
    EXPECT_FALSE(json::prettyWithin(deep, 16384, out));
    EXPECT_LT(out.size(), 16384u + 2 * 1000);
}

TEST(Text, LinesBreakAtEveryNewlineCharacterAndOnlyBlanksAndTabsAreTrimmed) {
    using Lines = std::vector<std::string>;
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

TEST(Json, LenientLookups) {
    Json v = Json::parse(R"({"s":"x","n":3,"f":2.0,"g":2.5,"b":true,"o":{},"a":[],"z":null})");
    EXPECT_EQ(json::string(v, "s"), "x");
    EXPECT_EQ(json::string(v, "n"), std::nullopt);
    EXPECT_EQ(json::integer(v, "n"), 3);
    EXPECT_EQ(json::integer(v, "f"), 2);
    EXPECT_EQ(json::integer(v, "g"), std::nullopt);
    EXPECT_EQ(json::integer(v, "s"), std::nullopt);
    EXPECT_EQ(json::boolean(v, "b"), true);
    EXPECT_EQ(json::boolean(v, "n"), std::nullopt);
    EXPECT_NE(json::object(v, "o"), nullptr);
    EXPECT_EQ(json::object(v, "a"), nullptr);
    EXPECT_NE(json::array(v, "a"), nullptr);
    EXPECT_EQ(json::string(Json::array(), "s"), std::nullopt);
    EXPECT_FALSE(json::parseObject("[1]"));
    EXPECT_TRUE(json::parseObject("{}"));
    EXPECT_EQ(json::compact(Json{{"b", "/"}, {"a", 1}}), R"({"a":1,"b":"/"})");
    EXPECT_TRUE(json::isArrayOfObjects(Json::parse(R"([{}, {"a": 1}])")));
    EXPECT_TRUE(json::isArrayOfObjects(Json::array()));
    EXPECT_FALSE(json::isArrayOfObjects(Json::parse(R"([{}, null])")));
    EXPECT_FALSE(json::isArrayOfObjects(Json::object()));
}

TEST(Iso8601, FormatsWholeSecondsAndParsesZones) {
    Date at = Date{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(999);
    EXPECT_EQ(iso8601::format(at), "2023-11-14T22:13:20Z");
    EXPECT_EQ(iso8601::format(Date{} - std::chrono::milliseconds(500)), "1969-12-31T23:59:59Z");
    Date whole = Date{} + std::chrono::seconds(1700000000);
    EXPECT_EQ(iso8601::parse("2023-11-14T22:13:20Z"), whole);
    EXPECT_EQ(iso8601::parse("2023-11-15T06:13:20+08:00"), whole);
    EXPECT_EQ(iso8601::parse("2023-11-14T20:13:20-0200"), whole);
    for (const char* bad : {"2023-11-14T22:13:20.000Z", "2023-11-14 22:13:20Z", "2023-02-30T00:00:00Z",
                            "2023-11-14T22:13:20", "2023-11-14T24:00:00Z", ""})
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
}

TEST(Uuid, CanonicalFormAndNewIDs) {
    EXPECT_TRUE(uuid::isCanonical("0f2e4c6a-1B3D-4e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_FALSE(uuid::isCanonical("{0f2e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));
    auto a = uuid::make(), b = uuid::make();
    EXPECT_TRUE(uuid::isCanonical(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(a[14], '4');
}

TEST(Json, IntegersBeyondSixtyFourBitsAreAbsentNotWrapped) {
    EXPECT_EQ(json::asInteger(Json::parse("9223372036854775807")), 9223372036854775807LL);
    EXPECT_EQ(json::asInteger(Json::parse("9223372036854775808")), std::nullopt);
    EXPECT_EQ(json::asInteger(Json::parse("18446744073709551615")), std::nullopt);
    EXPECT_EQ(json::asInteger(Json::parse("-5")), -5);
    EXPECT_EQ(json::asInteger(Json::parse("1e30")), std::nullopt);
}

TEST(ShellQuoting, BothFormsQuoteEverySingleQuote) {
    struct Case {
        std::string text, backslashed, doubleQuoted;
    } cases[] = {
        {"", "''", "''"},
        {"plain", "'plain'", "'plain'"},
        {"it's", "'it'\\''s'", "'it'\"'\"'s'"},
        {"/Users/a b/App Support", "'/Users/a b/App Support'", "'/Users/a b/App Support'"},
        {"$(rm -rf ~) `x` \"y\" \\n", "'$(rm -rf ~) `x` \"y\" \\n'", "'$(rm -rf ~) `x` \"y\" \\n'"},
        {"''", "''\\'''\\'''", "''\"'\"''\"'\"''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::quoteWithBackslashedQuotes(c.text), c.backslashed) << c.text;
        EXPECT_EQ(shell::quoteWithDoubleQuotedQuotes(c.text), c.doubleQuoted) << c.text;
    }
}

TEST(Paths, ExtensionIsTheLowerCasedTextAfterTheLastDotOfTheLastComponent) {
    EXPECT_EQ(paths::extension("report.PDF"), "pdf");
    EXPECT_EQ(paths::extension("/tmp/a.b/archive.tar.GZ"), "gz");
    EXPECT_EQ(paths::extension("/tmp/a.b/README"), "");
    EXPECT_EQ(paths::extension(".bashrc"), "bashrc");
    EXPECT_EQ(paths::extension("name."), "");
    EXPECT_EQ(paths::extension("照片.JPEG"), "jpeg");
}

TEST(Sha256, HexDigestOfKnownInputs) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string("a\0b", 3)).size(), 64u);
}
