#include "VevivaCore/Cards/InlineMarkdown.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

std::string read(std::string_view text) {
    const auto runs = InlineMarkdown::parse(text);
    return runs ? InlineMarkdown::describe(*runs) : "<unreadable>";
}

struct InlineCase {
    const char* markdown;
    const char* expected;  // plain text as is; "{flags:text}" for a styled run
};

// The inline examples CommonMark documents (and the GitHub strikethrough
// extension) that apply to one line, written as runs: S strong, E emphasis, C code,
// X strikethrough, <url> a link.
TEST(InlineMarkdown, CommonMarkInlineExamples) {
    const InlineCase cases[] = {
        // Emphasis and strong emphasis.
        {"*foo bar*", "{E:foo bar}"},
        {"a * foo bar*", "a * foo bar*"},
        {"a*\"foo\"*", "a*\"foo\"*"},
        {"foo*bar*", "foo{E:bar}"},
        {"5*6*78", "5{E:6}78"},
        {"_foo bar_", "{E:foo bar}"},
        {"_ foo bar_", "_ foo bar_"},
        {"a_\"foo\"_", "a_\"foo\"_"},
        {"foo_bar_", "foo_bar_"},
        {"5_6_78", "5_6_78"},
        {"пристаням_стремятся_", "пристаням_стремятся_"},
        {"aa_\"bb\"_cc", "aa_\"bb\"_cc"},
        {"foo-_(bar)_", "foo-{E:(bar)}"},
        {"_foo*", "_foo*"},
        {"*foo bar *", "*foo bar *"},
        {"*(*foo)", "*(*foo)"},
        {"*(*foo*)*", "{E:(foo)}"},
        {"*foo*bar", "{E:foo}bar"},
        {"_foo bar _", "_foo bar _"},
        {"_(_foo)", "_(_foo)"},
        {"_(_foo_)_", "{E:(foo)}"},
        {"_foo_bar", "_foo_bar"},
        {"_foo_bar_baz_", "{E:foo_bar_baz}"},
        {"_(bar)_.", "{E:(bar)}."},
        {"**foo bar**", "{S:foo bar}"},
        {"** foo bar**", "** foo bar**"},
        {"a**\"foo\"**", "a**\"foo\"**"},
        {"foo**bar**", "foo{S:bar}"},
        {"__foo bar__", "{S:foo bar}"},
        {"foo__bar__", "foo__bar__"},
        {"**foo**bar", "{S:foo}bar"},
        {"*foo [bar](/url)*", "{E:foo }{E</url>:bar}"},
        {"**foo*bar*baz**", "{S:foo}{SE:bar}{S:baz}"},
        {"***foo***", "{SE:foo}"},
        {"*foo**bar**baz*", "{E:foo}{SE:bar}{E:baz}"},
        {"*foo**bar*", "{E:foo**bar}"},
        {"foo***bar***baz", "foo{SE:bar}baz"},
        {"foo******bar*********baz", "foo{S:bar}***baz"},
        {"**foo*", "*{E:foo}"},
        {"*foo**", "{E:foo}*"},
        {"***foo**", "*{S:foo}"},
        {"**foo***", "{S:foo}*"},
        {"foo *\\**", "foo {E:*}"},
        {"*a `*`*", "{E:a }{EC:*}"},
        {"_a `_`_", "{E:a }{EC:_}"},
        {"*foo _bar* baz_", "{E:foo _bar} baz_"},
        {"**foo \"*bar*\" foo**", "{S:foo \"}{SE:bar}{S:\" foo}"},
        {"**a<http://foo.bar/?q=**>", "**a{<http://foo.bar/?q=**>:http://foo.bar/?q=**}"},
        // Code spans.
        {"`foo`", "{C:foo}"},
        {"`` foo ` bar ``", "{C:foo ` bar}"},
        {"` `` `", "{C:``}"},
        {"`  ``  `", "{C: `` }"},
        {"` a`", "{C: a}"},
        {"`foo\\`bar`", "{C:foo\\}bar`"},
        {"*foo`*`", "*foo{C:*}"},
        {"```foo``", "```foo``"},
        {"`foo", "`foo"},
        {"`foo``bar``", "`foo{C:bar}"},
        // Backslash escapes and character references.
        {"\\*not emphasized*", "*not emphasized*"},
        {"\\\\*emphasis*", "\\{E:emphasis}"},
        {"\\[not a link](/foo)", "[not a link](/foo)"},
        {"`` \\[\\` ``", "{C:\\[\\`}"},
        {"\\a\\ b", "\\a\\ b"},
        {"&amp; &copy; &#35; &#x22; &bogus;", "& \u00A9 # \" &bogus;"},
        // Links and autolinks.
        {"[link](/uri \"title\")", "{</uri>:link}"},
        {"[link](/uri)", "{</uri>:link}"},
        {"[link]()", "{<>:link}"},
        {"[link](<>)", "{<>:link}"},
        {"[link](/my uri)", "[link](/my uri)"},
        {"[link](<foo(and(bar)>)", "{<foo(and(bar)>:link}"},
        {"[link](foo(and(bar)))", "{<foo(and(bar))>:link}"},
        {"[link](foo\\)\\:)", "{<foo):>:link}"},
        {"[link [foo [bar]]](/uri)", "{</uri>:link [foo [bar]]}"},
        {"[link [bar](/uri)", "[link {</uri>:bar}"},
        {"[foo [bar](/uri)](/uri)", "[foo {</uri>:bar}](/uri)"},
        {"*[foo*](/uri)", "*{</uri>:foo*}"},
        {"[foo *bar](baz*)", "{<baz*>:foo *bar}"},
        {"[foo`](/uri)`", "[foo{C:](/uri)}"},
        {"[![moon](moon.jpg)](/uri)", "{</uri>:moon}"},
        {"[link](/url 'title') and [two](<a b>)", "{</url>:link} and {<a b>:two}"},
        {"[link](/url \"ti\\\"tle\")", "{</url>:link}"},
        {"[link](/url (title))", "{</url>:link}"},
        {"[link](/url (ti(tle))", "[link](/url (ti(tle))"},
        {"[link](/url \"open", "[link](/url \"open"},
        {"[a](b(c)d) [e](f(g)", "{<b(c)d>:a} [e](f(g)"},
        {"[a](&amp;&#65;&bogus;)", "{<&A&bogus;>:a}"},
        {"<http://foo.bar.baz>", "{<http://foo.bar.baz>:http://foo.bar.baz}"},
        {"<foo@bar.example.com>", "{<mailto:foo@bar.example.com>:foo@bar.example.com}"},
        {"<http://foo.bar/baz bim>", "<http://foo.bar/baz bim>"},
        // Raw HTML is shown as the text it is, and nothing inside it is markup.
        {"<a href=\"*\">*", "<a href=\"*\">*"},
        {"*<img src=\"foo\" title=\"*\"/>", "*<img src=\"foo\" title=\"*\"/>"},
        // Strikethrough.
        {"~~Hi~~ Hello, world!", "{X:Hi} Hello, world!"},
        {"~one~ ~~two~~", "{X:one} {X:two}"},
        {"~~~three~~~", "~~~three~~~"},
        {"~~mismatch~", "~~mismatch~"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.markdown), c.expected) << c.markdown;
}

TEST(InlineMarkdown, BlockSyntaxAndWhitespaceStayAsTyped) {
    const InlineCase cases[] = {
        {"1. first", "1. first"},
        {"- item", "- item"},
        {"# title", "# title"},
        {"> quote", "> quote"},
        {"    four spaces", "    four spaces"},
        {"a  \n  b\tc  ", "a  \n  b\tc  "},
        {"**bold**  and  `code`", "{S:bold}  and  {C:code}"},
        {"中文**加粗**和*强调*", "中文{S:加粗}和{E:强调}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.markdown), c.expected) << c.markdown;
}

TEST(InlineMarkdown, TextThatCannotBeReadIsReported) { EXPECT_EQ(read("bad \xff byte"), "<unreadable>"); }

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Nesting stops at the cap: past it the whole text shows plain, and nothing recurses per
// level on the way (180 KB of nested images once overflowed the stack).
TEST(InlineMarkdown, NestingPastTheCapShowsPlain) {
    const std::size_t cap = InlineMarkdown::maximumNesting;
    auto images = [](std::size_t depth) { return repeated("![", depth) + "x" + repeated("](u)", depth); };
    EXPECT_EQ(read(images(cap)), "x");
    EXPECT_EQ(read(images(cap + 1)), "<unreadable>");
    EXPECT_EQ(read(images(30'000)), "<unreadable>");
    auto emphasis = [](std::size_t depth) { return repeated("*a ", depth) + "b" + repeated(" a*", depth); };
    EXPECT_NE(read(emphasis(cap)), "<unreadable>");
    EXPECT_EQ(read(emphasis(cap + 1)), "<unreadable>");
    EXPECT_EQ(read(repeated("**a ", 20'000) + repeated(" a**", 20'000)), "<unreadable>");
}

// Replies up to 256,000 bytes: constructs that never close once made every later attempt look
// to the end of the text again (seconds on the main thread). Each case is a CommonMark
// parser's classic; its result is the text as typed, or the runs it really holds.
TEST(InlineMarkdown, UnclosedConstructsTakeTimeInProportionToTheText) {
    struct Case {
        std::string markdown;
        std::string expected;
    };
    const std::size_t n = 25'000;
    std::string backticks;  // runs of every length up to 700, none closed
    for (std::size_t length = 1; length <= 700; ++length) backticks += "e" + std::string(length, '`');
    const std::vector<Case> cases{
        {repeated("[a](b", n), repeated("[a](b", n)},
        {repeated("[a](<b", n), repeated("[a](<b", n)},
        {repeated("[a](b \"c", n), repeated("[a](b \"c", n)},
        {repeated("[a](b (c", n), repeated("[a](b (c", n)},
        {"[a](b" + repeated("[c]()", n), "[a](b{<>:" + std::string(n, 'c') + "}"},  // neighbours alike show as one
        {repeated("<!--", n), repeated("<!--", n)},
        {repeated("<a b=\"", n), repeated("<a b=\"", n)},
        {"[a](" + repeated("&amp;", n) + ")", "{<" + repeated("&", n) + ">:a}"},
        {backticks, backticks},
        {repeated("[", n) + repeated("[a](b)", n), repeated("[", n) + "{<b>:" + std::string(n, 'a') + "}"},
        {repeated("a* ", n), repeated("a* ", n)},
        {repeated(" *a", n), repeated(" *a", n)},
        {repeated("*a ", n) + repeated("_b_ ", n) + repeated("a* ", n), "<unreadable>"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.markdown), c.expected) << c.markdown.substr(0, 20);
}

// Every run of a link's text shares its one destination: 64 KB of destination under
// thousands of styled runs once became half a gigabyte of copies.
TEST(InlineMarkdown, RunsOfALinkShareItsDestination) {
    const std::string destination = "https://example.com/" + std::string(64'000, 'p');
    const auto runs = InlineMarkdown::parse("[" + repeated("*a* b ", 4'000) + "](" + destination + ") after");
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 8'001u);
    for (std::size_t i = 0; i + 1 < runs->size(); ++i) {
        ASSERT_TRUE((*runs)[i].link);
        EXPECT_EQ((*runs)[i].link.get(), runs->front().link.get());
    }
    EXPECT_EQ(*runs->front().link, destination);
    EXPECT_FALSE(runs->back().link);
}

}  // namespace
}  // namespace veviva
