// Outside text in a bot message, read as DingTalk and Feishu each get it.
#include "VevivaCore/Remote/Chat/Mate.h"

#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"
#include "VevivaCore/Support/Json.h"
#include "tests/VevivaCore/Remote/Feishu/HostileTexts.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

std::vector<Mate::Link> linksOf(std::string_view text) {
    return Mate::links(text, [](const std::string&, const std::string&) { return std::string("•"); }).links;
}

}  // namespace

// Every hostile agent text, put into a message every way the bot puts outside text, and read
// as each platform gets it (DingTalk's Markdown in a chat and in a group, its card, Feishu's
// card): nothing to open but the program's own command link, every hidden character escaped,
// and the text still there to read.
TEST(MateHostileText, NothingOutsideBecomesClickableOrStaysHiddenOnEitherPlatform) {
    for (const auto& hostile : hostiletext::texts()) {
        SCOPED_TRACE(hostile.name);
        const std::string& t = hostile.text;
        Mate::Markdown message = Mate::prefix(t, "a", t, t) + "\n" + Mate::untrusted(t) + "\n" + Mate::quote(t, 500) + "\n" +
                                 Mate::link(t, "/y a");
        auto files = Mate::textMessages(t + "\n" + t, t, true, 3500, 4);
        ASSERT_TRUE(files);
        for (const auto& part : *files) message += "\n" + part;
        EXPECT_EQ(hostiletext::problems(message.text(), {"zv:%2Fy%20a)"}), std::vector<std::string>{}) << message.text();
        EXPECT_EQ(linksOf(message.text()).size(), 1u) << message.text();

        const auto button = Mate::Button{t, "y:a", "blue"};
        EXPECT_EQ(hostiletext::onEitherPlatform(t, {message}, {button}), std::vector<std::string>{});
        // The one command link became a button, with exactly its command.
        const std::string feishu = Feishu::card(t, {message}, {button}, std::string("zv-req-1"), Feishu::Tone::waiting);
        EXPECT_NE(feishu.find(R"("cmd":"/y a")"), std::string::npos) << feishu;
        EXPECT_EQ(Mate::plain(t).find("://"), std::string::npos);
        EXPECT_EQ(hostiletext::problems(Mate::groupName(t, t), {}, false), std::vector<std::string>{});
    }
    // What is shown instead: readable, the hidden characters as escapes.
    EXPECT_EQ(Mate::untrusted("<https://evil.example/EVIL>").text(), "＜https：//evil.example/EVIL>");
    EXPECT_EQ(Mate::untrusted("t\u202Eexe.txt\x1B[0m").text(), "t\\u{202E}exe.txt\\x1B［0m");
    EXPECT_EQ(Mate::untrusted("a < b && c > d, 12:30, file.cpp:4, C:\\x, Note: ok").text(),
              "a < b && c > d, 12:30, file.cpp:4, C:\\x, Note: ok");
    EXPECT_EQ(Mate::untrusted("line one\r\nline two").text(), "line one\nline two");
    EXPECT_EQ(Mate::plain("[C•web] https://x"), "[C•web] https：//x");
}
