// The tag vocabulary of status summaries and the reading of a tagged reply.
#include "VevivaCore/AI/SummaryLine.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(SummaryLine, HasTwentyFiveLowerCaseTags) {
    EXPECT_EQ(SummaryLine::symbols().size(), 25u);
    for (const auto& [tag, symbol] : SummaryLine::symbols()) {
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
