// Command links, headers, group names, files as messages and quotes, and that outside text put
// into a bot message can never become a tap (on both platforms: Feishu/MateHostileTextTests.cpp).
#include "VevivaCore/Remote/Chat/Mate.h"

#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Reads text as the bot would read its own message and keeps the links alone; the rewritten text
// is dropped.
std::vector<Mate::Link> linksOf(std::string_view text) {
    return Mate::links(text, [](const std::string&, const std::string&) { return std::string("•"); }).links;
}

// The command is given decoded, as it comes out of the link, not in its escaped "zv:" form.
Mate::Link tap(std::string label, std::string command) { return {.label = std::move(label), .command = std::move(command)}; }

}  // namespace

// A target has to survive inside "(…)" and decode back to the same command, so a ")" in the
// command must not end the link early.
TEST(MateLinks, TargetsKeepLettersMarksAndNumbersAndEscapeTheRestInUpperCase) {
    struct Case {
        std::string command;
        std::string target;
    };
    // Letters and numbers of any script stay readable, as do "-._~"; anything else is escaped byte
    // by byte from its UTF-8, so 😀 becomes the four escapes F0 9F 98 80. The explicit length 4
    // keeps the NUL and the "b" after it in the string.
    const std::vector<Case> cases{
        {"/y a", "zv:%2Fy%20a"},
        {"/继续 b 加上单测", "zv:%2F继续%20b%20加上单测"},
        {"café-1._~", "zv:café-1._~"},
        {"e\u0301", "zv:e\u0301"},  // a combining mark stays
        {"a)b]c[d(%", "zv:a%29b%5Dc%5Bd%28%25"},
        {"😀", "zv:%F0%9F%98%80"},
        {"［x］", "zv:%EF%BC%BBx%EF%BC%BD"},
        {std::string("a\xff\0b", 4), "zv:a%FF%00b"},  // bytes that are no UTF-8 are escaped alone
        {"", "zv:"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mate::url(c.command), c.target) << c.command;
}

TEST(MateLinks, FindingAndRewriting) {
    EXPECT_EQ(Mate::link("允许", "/y a").text(), "[允许](zv:%2Fy%20a)");
    struct Case {
        const char* name;
        std::string text;
        std::string rewritten;
        std::vector<Mate::Link> links;
    };
    // The label starts at the last "[" before the "](zv:" marker, so "[[x](zv:go)" leaves its
    // outer bracket in the text. A marker with no "[" before it ends the search, and the good link
    // after it is left unread. A link whose escapes cannot be decoded is still replaced, with an
    // empty command, so its raw target does not stay in the shown text.
    const std::vector<Case> cases{
        {"none", "plain [text](https://x.cn) and ](zv", "plain [text](https://x.cn) and ](zv", {}},
        {"two", "a [允许](zv:%2Fy%20a) b [拒绝](zv:%2Fn%20a) c", "a • b • c", {tap("允许", "/y a"), tap("拒绝", "/n a")}},
        {"the nearest bracket", "[[x](zv:go)", "[•", {tap("x", "go")}},
        {"no closing parenthesis", "[a](zv:one) [b](zv:two and more", "• [b](zv:two and more", {tap("a", "one")}},
        {"a marker without a bracket stops for good", "x](zv:a) [b](zv:b)", "x](zv:a) [b](zv:b)", {}},
        {"a malformed escape is still replaced", "[a](zv:%G1) [b](zv:%E4%B8)", "• •", {tap("a", ""), tap("b", "")}},
        {"another scheme stays", "[a](https://zv.cn) [b](zv:x)", "[a](https://zv.cn) •", {tap("b", "x")}},
    };
    for (const auto& c : cases) {
        auto result = Mate::links(c.text, [](const std::string&, const std::string&) { return std::string("•"); });
        EXPECT_EQ(result.text, c.rewritten) << c.name;
        EXPECT_EQ(result.links, c.links) << c.name;
    }
}

// Text from outside must lose the characters that make a link before it is joined to the bot's
// own, since afterwards the two cannot be told apart.
TEST(MateLinks, OutsideTextNeverBecomesATap) {
    // Two complete links and, between them, a bare closing marker that could pair with a bracket
    // placed before it.
    const std::string forged = "看[批准](zv:%2Fy%20a)和](zv:/n a) [x](zv:%2Fclose%20b)";
    // Title, project, agent, digest, quote, file name and file text, each as the bot puts it in a message.
    Mate::Markdown message = Mate::prefix(forged, "a", forged, forged) + Mate::Markdown("\n") + Mate::untrusted(forged) +
                             Mate::Markdown("\n") + Mate::quote(forged, 200) + Mate::Markdown("\n") +
                             Mate::link("允许", "/y a");
    // The genuine link stands last on purpose. A forged link that survived would add a tap, and a
    // bare marker that survived could end the search before "允许" is reached; either way the
    // comparison fails.
    EXPECT_EQ(linksOf(message.text()), std::vector<Mate::Link>{tap("允许", "/y a")});
    // Files shown as markdown keep their formatting and the others are quoted, so both ways need
    // the neutralising, for the file name as well as the text.
    for (bool markdown : {true, false}) {
        auto messages = Mate::textMessages(forged + "\n" + forged, forged, markdown, 3500, 4);
        ASSERT_TRUE(messages);
        for (const auto& part : *messages) EXPECT_TRUE(linksOf(part.text()).empty()) << part.text();
    }
    // A label is neutralised too, so it cannot close the link early.
    EXPECT_EQ(linksOf(Mate::link("a](zv:%2Fy%20b) [c", "/n a").text()),
              std::vector<Mate::Link>{tap("a］(zv：%2Fy%20b) ［c", "/n a")});
    // The one "[" allowed is the header's own at position 0; those in the project and the title
    // must have been replaced.
    EXPECT_EQ(Mate::groupName(forged, forged).find('['), 0u);
    EXPECT_EQ(Mate::groupName(forged, forged).find('[', 1), std::string::npos);
}

TEST(MateHeaders, PrefixGroupPrefixAndGroupName) {
    struct Case {
        std::optional<std::string> project, code, title, agent;
        std::string prefix;
    };
    const std::string project21 = "abcdefghijklmnopqrstu";
    // Each part is cut to its own room, with the ellipsis counted in: the 21 letters of
    // `project21` become 19 and "…", and the code "abcde" becomes "abc…". A title of blanks counts
    // as none, and line breaks, U+2028 among them, turn into spaces. Brackets from outside are
    // widened, while the header's own stay plain.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "[Zadadizu] no session"},
        {"demo", "ab", "Fix login", "Codex", "[demo/ab] Codex · Fix login"},
        {std::nullopt, "ab", " \n\r\n ", std::nullopt, "[ab] no session"},
        {project21, std::nullopt, "一\n二\u2028三", std::nullopt, "[abcdefghijklmnopqrs…] 一 二 三"},
        {"p", "abcde", "\t标题很长很长很长很长很长很长很长很长\t", "Claude Code",
         "[p/abc…] Claude Code · 标题很长很长很长很长很长很长很…"},
        {"[x]", std::nullopt, "[y](zv:z)", std::nullopt, "[［x］] ［y］(zv：z)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mate::prefix(c.project, c.code, c.title, c.agent).text(), c.prefix);

    // The project has room for nine characters: "123456789" fits, while ten are cut to eight and
    // "…". Spaces around it are kept.
    EXPECT_EQ(Mate::groupPrefix(""), "[C] ");
    EXPECT_EQ(Mate::groupPrefix("123456789"), "[C•123456789] ");
    EXPECT_EQ(Mate::groupPrefix("一二三四五六七八九十"), "[C•一二三四五六七八…] ");
    EXPECT_EQ(Mate::groupPrefix(" a "), "[C• a ] ");

    // The limit of 20 covers the whole name. "[C•web] " takes 8, which leaves 12 for the title: 11
    // characters and "…".
    const std::string name = Mate::groupName("web", "修复登录页面在移动端的布局错乱问题");
    EXPECT_EQ(text::characterCount(name), 20u);
    EXPECT_EQ(name, "[C•web] 修复登录页面在移动端的…");
    EXPECT_EQ(Mate::groupName("web", ""), "[C•web] ");
    EXPECT_EQ(Mate::groupName("", " 第一行\n\n第二行 "), "[C] 第一行 第二行");
    // Both parts are too long here: the project is cut first, and the title gets what remains of
    // the 20.
    EXPECT_EQ(text::characterCount(Mate::groupName("一二三四五六七八九十", "标题标题标题标题标题")), 20u);
}

TEST(MateFiles, TextFilesAsMessages) {
    // An empty file still gives one message, so the owner sees that it arrived. A single part
    // carries no "（1/1）".
    EXPECT_EQ(*Mate::textMessages("", "a.txt", false, 3500, 4),
              std::vector<Mate::Markdown>{Mate::Markdown("📄 **a.txt**\n\n> ")});
    EXPECT_EQ(*Mate::textMessages("  \n# 标题\n\n- 项\n", "a.md", true, 3500, 4),
              std::vector<Mate::Markdown>{Mate::Markdown("📄 **a.md**\n\n# 标题\n\n- 项")});

    // Lines of 4 with a limit of 9: two lines and their line break fill a part.
    const std::string text = "aaaa\nbbbb\ncccc\ndddd\neeee\nffff";
    // Three parts are needed and two allowed: the answer is nullopt, not a shortened file, so the
    // caller can tell that the text did not fit.
    EXPECT_FALSE(Mate::textMessages(text, "x", true, 9, 2));
    auto three = Mate::textMessages(text, "x", true, 9, 3);
    ASSERT_TRUE(three);
    // The limit of 9 counts the file's text alone, not the heading line, and the line break at a
    // split is dropped.
    EXPECT_EQ(*three, (std::vector<Mate::Markdown>{Mate::Markdown("📄 **x**（1/3）\n\naaaa\nbbbb"),
                                                   Mate::Markdown("📄 **x**（2/3）\n\ncccc\ndddd"),
                                                   Mate::Markdown("📄 **x**（3/3）\n\neeee\nffff")}));
    // A line longer than the limit is cut without an ellipsis; "\r\n" ends a line like "\n".
    EXPECT_EQ(*Mate::textMessages("一二三四五六七八九十\r\nab", "x", false, 5, 4),
              (std::vector<Mate::Markdown>{Mate::Markdown("📄 **x**（1/2）\n\n> 一二三四五"),
                                           Mate::Markdown("📄 **x**（2/2）\n\n> ab")}));
    EXPECT_FALSE(Mate::textMessages("a", "x", true, 10, 0));
}

TEST(MateFiles, Quotes) {
    EXPECT_EQ(Mate::quote("").text(), "> ");
    // Blanks around the whole text go, but the empty line inside keeps its own "> ", which holds
    // the quote together. A "#" at the start of a line is widened so that it makes no heading.
    EXPECT_EQ(Mate::quote("\n a\n\n# b [c] \n").text(), "> a\n> \n> ＃ b ［c］");
    // The limit includes the ellipsis: five characters with room for three give two and "…", while
    // exactly three stay uncut.
    EXPECT_EQ(Mate::quote("一二三四五", 3).text(), "> 一二…");
    EXPECT_EQ(Mate::quote("一二三", 3).text(), "> 一二三");
}

TEST(MateHostileText, InvalidBytesNulAndHugeLinesGiveAnAnswer) {
    const std::string invalid = "\xff\xfe[\xc3](zv:%FF)\xe4\xb8";
    // The length 11 keeps both NULs and the last "[" in the string. That bracket comes after the
    // marker, so it cannot open a link.
    const std::string nul("a\0](zv:x)\0[", 11);
    for (const std::string& text : {invalid, nul}) {
        auto messages = Mate::textMessages(text, text, false, 3500, 4);
        ASSERT_TRUE(messages);
        // Whatever bytes come in, each text built from them must go out as valid UTF-8.
        for (const auto& message : *messages) EXPECT_TRUE(text::isValidUTF8(message.text()));
        EXPECT_TRUE(text::isValidUTF8(Mate::prefix(text, text, text, text).text()));
        EXPECT_TRUE(text::isValidUTF8(Mate::quote(text, 100).text()));
        EXPECT_TRUE(text::isValidUTF8(Mate::groupName(text, text)));
    }
    // Reading links repairs nothing: the label comes back as the raw byte, and "%FF", which
    // decodes to no valid UTF-8, gives an empty command.
    EXPECT_EQ(linksOf(invalid), std::vector<Mate::Link>{tap("\xc3", "")});
    EXPECT_EQ(linksOf(nul), std::vector<Mate::Link>{});

    // A line of 1 MiB is cut to the limit of one part; as a title it is cut to its room.
    const std::string huge(1 << 20, 'x');
    auto messages = Mate::textMessages(huge + "\n" + invalid, "big.log", false, 3500, 4);
    ASSERT_TRUE(messages);
    // What is cut from the long line is dropped, not carried over. Spread over parts of 3500, it
    // would need about 300 of them and go far past the limit of 4.
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ(messages->front().text(), "📄 **big.log**（1/2）\n\n> " + std::string(3500, 'x'));
    EXPECT_EQ(text::characterCount(Mate::groupName("p", huge)), 20u);
    // A link that starts after 1 MiB of plain text is still found.
    EXPECT_EQ(linksOf(huge + invalid), std::vector<Mate::Link>{tap("\xc3", "")});
}
