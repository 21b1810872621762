// The tag vocabulary of status summaries, the reading of a tagged reply and a title's headline.
#include "VevivaCore/AI/SummaryLine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veviva;

TEST(SummaryLine, HasTwentyFiveLowerCaseTags) {
    EXPECT_EQ(SummaryLine::symbols().size(), 25u);
    for (const auto& [tag, symbol] : SummaryLine::symbols()) {
        // A reply's tag is matched whatever its case, as "TEST" shows below, so the keys keep to
        // one spelling.
        for (char c : tag) EXPECT_FALSE(c >= 'A' && c <= 'Z') << tag;
        EXPECT_FALSE(symbol.empty());
    }
    EXPECT_EQ(SummaryLine::symbols().at("wait"), "hand.raised");
    EXPECT_EQ(SummaryLine::symbols().at("refactor"), "arrow.triangle.2.circlepath");
}

TEST(SummaryLine, ParsesATaggedReply) {
    using Parsed = SummaryLine::Parsed;
    struct Case {
        const char* reply;
        Parsed expected;
    };
    // The tag ends at the first blank or colon, ASCII or full-width. After a blank a colon belongs
    // to the text, so "ui :改了按钮" keeps it. An unknown or empty tag gives no symbol and leaves the
    // whole trimmed reply as text.
    const Case cases[] = {
        {"", {std::nullopt, ""}},
        {"   \t ", {std::nullopt, ""}},
        {"done", {std::nullopt, "done"}},
        {"TEST：跑通了单元测试", {"testtube.2", "跑通了单元测试"}},
        {"  build   正在编译  ", {"hammer", "正在编译"}},
        {"ui:", {"rectangle.3.group", ""}},
        {"ui :改了按钮", {"rectangle.3.group", ":改了按钮"}},
        {"coding 写代码", {std::nullopt, "coding 写代码"}},
        {" ：开头就是冒号", {std::nullopt, "：开头就是冒号"}},
        {"wait\u3000等用户决定", {std::nullopt, "wait\u3000等用户决定"}},  // an ideographic space is no separator
    };
    for (const auto& c : cases) EXPECT_EQ(SummaryLine::parse(c.reply), c.expected) << c.reply;
}

TEST(SummaryLine, Headlines) {
    struct Case {
        std::string text;
        std::optional<std::size_t> limit;
        std::string headline;
    };
    // The headline is the first line that is not blank, without its label, quotes, emphasis marks
    // and closing punctuation. A limit then cuts it without an ellipsis: five characters at 3 give
    // three. The labels are tried once each, 标题 before 短标题, so that order loses both and the
    // reverse order loses just the first.
    const std::vector<Case> cases{
        {"\n\n  标题：**修复登录**。\n第二行", 10, "修复登录"},
        {"一二三四五", 3, "一二三"},
        {"标题：「修复登录布局」。", std::nullopt, "修复登录布局"},
        {"\r\n  短标题: **修复登录** \n第二行", std::nullopt, "修复登录"},
        {"《重构设置面板》！", std::nullopt, "重构设置面板"},
        {"标题：短标题：双重标签", std::nullopt, "双重标签"},
        {"短标题：标题：只去一次", std::nullopt, "标题：只去一次"},
        {"", std::nullopt, ""},
        {"\"'\"", std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SummaryLine::headline(c.text, c.limit), c.headline) << c.text;
}
