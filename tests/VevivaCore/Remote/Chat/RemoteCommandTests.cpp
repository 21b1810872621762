// The phone grammar: every command as typed in chat and as the assistant writes it, the live
// three-letter codes, durations, answers read against questions, and pass-through commands.
#include "VevivaCore/Remote/Chat/RemoteCommand.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace veviva;
using C = RemoteCommand;

namespace veviva {

// Readable failures: the case and its fields.
void PrintTo(const RemoteCommand& command, std::ostream* out) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
    // RemoteCommand.
    auto code = [](const std::optional<std::string>& c) { return c ? "code=" + *c : std::string("no code"); };
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The branches must be if constexpr, because a field that one alternative has would
            // not compile for another. An absent Fetch index prints as -999. Alternatives without
            // a branch, such as Close, print only their place in the variant.
            if constexpr (std::is_same_v<T, C::Enter>) *out << "enter " << value.code;
            else if constexpr (std::is_same_v<T, C::Allow>) *out << "allow " << code(value.code);
            else if constexpr (std::is_same_v<T, C::Deny>) *out << "deny " << code(value.code) << " reason=" << value.reason;
            else if constexpr (std::is_same_v<T, C::Answer>) *out << "answer " << code(value.code) << " text=" << value.text;
            else if constexpr (std::is_same_v<T, C::Send>) *out << "send " << value.code << " message=" << value.message;
            else if constexpr (std::is_same_v<T, C::Ask>) *out << "ask " << value.text;
            else if constexpr (std::is_same_v<T, C::Fetch>)
                *out << "fetch " << code(value.code) << " index=" << value.index.value_or(-999)
                     << " name=" << value.name.value_or("-");
            else if constexpr (std::is_same_v<T, C::NewTask>)
                *out << "newTask " << value.project << " / " << value.prompt
                     << " agent=" << (value.agent ? rawValue(*value.agent) : "-")
                     << " full=" << (value.fullAccess ? (*value.fullAccess ? "yes" : "no") : "-");
            else if constexpr (std::is_same_v<T, C::NewDraft>)
                *out << "newDraft " << value.words << " agent=" << (value.agent ? rawValue(*value.agent) : "-")
                     << " full=" << (value.fullAccess ? (*value.fullAccess ? "yes" : "no") : "-");
            else if constexpr (std::is_same_v<T, C::CloseIdle>) *out << "closeIdle " << value.seconds;
            else if constexpr (std::is_same_v<T, C::Bind>) *out << "bind " << value.code;
            else *out << "case " << command.value.index();
        },
        command.value);
}

}  // namespace veviva

namespace {

std::optional<RemoteCommand> is(RemoteCommand::Value value) { return RemoteCommand{std::move(value)}; }
const std::optional<RemoteCommand> nothing;
const std::set<std::string> noLiveCodes;

struct Case {
    std::string text;
    std::optional<RemoteCommand> command;
};

// With slashed true the text is a chat message, which needs its slash except in the 绑定 form; false
// is a line of the assistant, where "y a" is already an Allow.
void check(const std::vector<Case>& cases, bool slashed, const std::set<std::string>& live = noLiveCodes) {
    for (const auto& c : cases) EXPECT_EQ(RemoteCommand::parse(c.text, slashed, live), c.command) << c.text;
}

}  // namespace

// Leading mentions are dropped before the slash is looked for: "@bot @other  /ls" comes down to
// "/ls", while "@bot ls" leaves a word without a slash and gives nothing. Zero-width characters
// vanish even inside a word.
TEST(RemoteCommandParse, ChatMessagesNeedTheirSlash) {
    check(
        {
            {"ls", nothing},
            {"/ls", is(C::List{})},
            {"/LS", is(C::List{})},
            {"／ｌｓ", is(C::List{})},
            {"/ ls", is(C::List{})},
            {"@bot /ls", is(C::List{})},
            {"@bot @other  /ls", is(C::List{})},
            {"/", nothing},
            {"@bot", nothing},
            {"@bot ls", nothing},
            {"/l\u200Bs", is(C::List{})},
            {"\uFEFF/ls\u2060", is(C::List{})},
            {"//help", nothing},
        },
        true);
}

// The Chinese word binds without a slash even in chat. Spaces and a colon of either width may come
// before the code, whose case is kept: "绑定 \t: AbC " gives "AbC". The code is one word, so "/bind
// 12 34" gives nothing.
TEST(RemoteCommandParse, BindingInBothModes) {
    for (bool slashed : {true, false}) {
        check(
            {
                {"绑定 1234", is(C::Bind{"1234"})},
                {"绑定：1234", is(C::Bind{"1234"})},
                {"绑定1234", is(C::Bind{"1234"})},
                {"绑定 \t: AbC ", is(C::Bind{"AbC"})},
                {"绑定", nothing},
                {"绑定 ：", nothing},
                {"/bind 1234", is(C::Bind{"1234"})},
                {"/绑定 1234", is(C::Bind{"1234"})},
                {"/bind", nothing},
                {"/bind 12 34", nothing},
            },
            slashed);
    }
}

// Keywords win over codes, so "/ok" allows although it has two letters. Allow takes at most a
// code, so "/y now" gives nothing, but Deny reads a word that is no code as its reason: "/n 太危险"
// has no code and the reason 太危险.
TEST(RemoteCommandParse, CodesDecisionsAndAnswers) {
    // The first word after /ans is the code if it could be one: "/ans go ahead" answers "go" with
    // "ahead", while "/ans 1 3" has no code and the text "1 3". A code with no text after it gives
    // nothing.
    check(
        {
            {"/a", is(C::Enter{"a"})},
            {"/A", is(C::Enter{"a"})},
            {"/a 跑一下测试", is(C::Send{"a", "跑一下测试"})},
            {"/abc", nothing},
            {"/ok", is(C::Allow{})},
            {"/1", is(C::Answer{std::nullopt, "1"})},
            {"/1 3", is(C::Answer{std::nullopt, "1 3"})},
            {"/1,3", is(C::Answer{std::nullopt, "1,3"})},
            {"/1，3", is(C::Answer{std::nullopt, "1,3"})},
            {"/１ ３", is(C::Answer{std::nullopt, "1 3"})},
            {"/1 a", nothing},
            {"/y", is(C::Allow{})},
            {"/y c", is(C::Allow{"c"})},
            {"/Y C", is(C::Allow{"c"})},
            {"/y c now", nothing},
            {"/y now", nothing},
            {"/允许 b", is(C::Allow{"b"})},
            {"/n", is(C::Deny{std::nullopt, ""})},
            {"/n c 太危险", is(C::Deny{"c", "太危险"})},
            {"/n 太危险", is(C::Deny{std::nullopt, "太危险"})},
            {"/ans c 2", is(C::Answer{"c", "2"})},
            {"/ans 1 3", is(C::Answer{std::nullopt, "1 3"})},
            {"/ans go ahead", is(C::Answer{"go", "ahead"})},
            {"/ans", nothing},
            {"/ans c", nothing},
            {"/继续 b 加上单测", is(C::Send{"b", "加上单测"})},
            {"/继续 加上单测", nothing},
            {"/ai 现在怎么样", is(C::Ask{"现在怎么样"})},
            {"/ai b 怎么样", is(C::Ask{"b 怎么样"})},
            {"/ai", nothing},
        },
        true);
}

// After /get comes a code, then an index or a name. 12345678901234567890 is past the signed 64-bit
// maximum of 9223372036854775807 and ends up as the name. Commands without arguments, such as
// /list, refuse a word after them.
TEST(RemoteCommandParse, FetchNewCloseAndTheRest) {
    // For /new the agent comes before the access word, then the project and the prompt. In "/new
    // full cc web x" the access word is first, so cc is already the project and "web x" the
    // prompt; without a prompt the result is a NewDraft. For /close, 3h is 3 × 3600 = 10800
    // seconds, and a time that is zero or not finite gives nothing.
    check(
        {
            {"/get", is(C::Fetch{})},
            {"/get 2", is(C::Fetch{.index = 2})},
            {"/get b", is(C::Fetch{.code = "b"})},
            {"/get b 2", is(C::Fetch{.code = "b", .index = 2})},
            {"/get b 总览", is(C::Fetch{.code = "b", .name = "总览"})},
            {"/get b 12345678901234567890", is(C::Fetch{.code = "b", .name = "12345678901234567890"})},
            {"/new", is(C::NewUsage{})},
            {"/new cc 完全访问 web 修复登录", is(C::NewTask{"web", "修复登录", CodingProvider::claude, true})},
            {"/new web", is(C::NewDraft{"web", std::nullopt, std::nullopt})},
            {"/new cx", is(C::NewDraft{"", CodingProvider::codex, std::nullopt})},
            {"/new full cc web x", is(C::NewTask{"cc", "web x", std::nullopt, true})},
            {"/新任务 Codex 默认 Web 修复  登录", is(C::NewTask{"Web", "修复  登录", CodingProvider::codex, false})},
            {"/close", is(C::Close{})},
            {"/close 3h", is(C::CloseIdle{10800})},
            {"/close b", is(C::Close{"b"})},
            {"/close 0h", nothing},
            {"/close b 3h", nothing},
            {"/close infh", nothing},
            {"/close nanh", nothing},
            {"/close 1e400h", nothing},
            {"/done 2d", is(C::CloseIdle{172800})},
            {"/list x", nothing},
            {"/q x", nothing},
            {"/help me", nothing},
            {"/more x", nothing},
            {"/?", is(C::Help{})},
            {"/？", is(C::Help{})},
            {"/开启通知", is(C::Notify{true})},
            {"/静音", is(C::Notify{false})},
            {"/off", is(C::Notify{false})},
            {"/on", is(C::Notify{true})},
            {"/show", is(C::Show{})},
            {"/show b", is(C::Show{"b"})},
            {"/show b x", nothing},
            {"/esc", is(C::Stop{})},
            {"/stop b", is(C::Stop{"b"})},
            {"/..", is(C::Exit{})},
            {"/退出", is(C::Exit{})},
            {"/更多", is(C::More{})},
            {"/列表", is(C::List{})},
        },
        true);
}

// The slash is optional here, and "@b" is no mention to drop but the code a Send goes to. It must
// be a valid code with text after it: "@ok hi" fails because ok is a keyword, "@abc hi" because
// abc is not live.
TEST(RemoteCommandParse, LinesTheAssistantWrote) {
    check(
        {
            {"y a", is(C::Allow{"a"})},
            {"/y a", is(C::Allow{"a"})},
            {"@b 补单测", is(C::Send{"b", "补单测"})},
            {"@B  补单测 ", is(C::Send{"b", "补单测"})},
            {"@b", nothing},
            {"@ok hi", nothing},
            {"@abc hi", nothing},
            {"hello", nothing},
            {"b 加上单测", is(C::Send{"b", "加上单测"})},
            {"close 3h", is(C::CloseIdle{10800})},
        },
        false);
}

// A three-letter word is a code only if the live set holds it, compared in lower case: "/ABC 继续跑"
// sends to abc, while abd gives nothing even after /y.
TEST(RemoteCommandParse, ThreeLetterCodesOnlyWhileLive) {
    const std::set<std::string> live{"abc", "ans", "get"};
    check(
        {
            {"/abc", is(C::Enter{"abc"})},
            {"/ABC 继续跑", is(C::Send{"abc", "继续跑"})},
            {"/y abc", is(C::Allow{"abc"})},
            {"/y abd", nothing},
            {"/abd", nothing},
            {"/stop abc", is(C::Stop{"abc"})},
            {"/ans", nothing},  // a keyword is never a code, live or not
            {"/ans 1", is(C::Answer{std::nullopt, "1"})},
            {"/get", is(C::Fetch{})},
            {"/close abc", is(C::Close{"abc"})},
        },
        true, live);
    check({{"@abc 跑", is(C::Send{"abc", "跑"})}, {"@abd 跑", nothing}}, false, live);
    for (const char* word : {"ans", "get", "new", "off", "esc", "y", "n", "q", "ok", "ls", "ai", "on"})
        EXPECT_TRUE(RemoteCommand::reserved().contains(word)) << word;
    // With the loop above this pins the exact set, twelve words found and twelve in all, so a word
    // added to reserved() needs a change in both places.
    EXPECT_EQ(RemoteCommand::reserved().size(), 12u);
}

TEST(RemoteCommand, CodesAndWhatDecidesARequest) {
    // One or two ASCII letters in either case make a code unless they form a reserved word. Three
    // letters need the live set, and four fail even when the set holds them.
    for (const char* code : {"a", "B", "xy", "Go"}) EXPECT_TRUE(RemoteCommand::isCode(code)) << code;
    for (const char* word : {"ok", "Y", "abc", "a1", "é", "", "On", "ans"})
        EXPECT_FALSE(RemoteCommand::isCode(word)) << word;
    EXPECT_TRUE(RemoteCommand::isCode("Abc", {"abc"}));
    EXPECT_FALSE(RemoteCommand::isCode("abcd", {"abcd"}));
    EXPECT_TRUE((C{C::Allow{}}).answersRequest());
    EXPECT_TRUE((C{C::Deny{}}).answersRequest());
    EXPECT_TRUE((C{C::Answer{}}).answersRequest());
    EXPECT_FALSE((C{C::Send{}}).answersRequest());
    EXPECT_FALSE((C{C::Help{}}).answersRequest());
}

// A duration is one positive number directly followed by one unit: 1.5h is 1.5 × 3600 = 5400
// seconds, while "3 h" and "1h30m" give nothing.
TEST(RemoteCommand, Durations) {
    struct Case {
        std::string text;
        std::optional<double> seconds;
    };
    // std::strtod would take inf, nan, 0x10 and a leading space, so the form of the number needs a
    // check of its own. 1e400 is past the largest double and must not become infinity.
    for (const auto& c : std::vector<Case>{{"3H", 10800},
                                           {"3h", 10800},
                                           {"30m", 1800},
                                           {"30min", 1800},
                                           {"1.5h", 5400},
                                           {"10分钟", 600},
                                           {"2小时", 7200},
                                           {"2d", 172800},
                                           {"1天", 86400},
                                           {"+3h", 10800},
                                           {"3", std::nullopt},
                                           {"h", std::nullopt},
                                           {"0m", std::nullopt},
                                           {"-2h", std::nullopt},
                                           {"3 h", std::nullopt},
                                           {"1h30m", std::nullopt},
                                           {"infh", std::nullopt},
                                           {"nanm", std::nullopt},
                                           {"1e400d", std::nullopt},
                                           {"0x10h", std::nullopt},
                                           {" 3h", std::nullopt}})
        EXPECT_EQ(RemoteCommand::duration(c.text), c.seconds) << c.text;
}

// With several questions, words split by spaces answer them in turn: "1 3" is option 1 for the
// first and 3 for the second. Inside one multi-select question only commas separate numbers, so
// the same "1 3" gives nothing there.
TEST(RemoteCommand, AnswersReadAgainstTheQuestions) {
    using Shape = C::QuestionShape;
    using Choices = std::vector<C::Choice>;
    // A Choice holds option numbers or free text, and the two must stay apart: "5" for free4 is
    // past its four options and becomes the text "5".
    auto options = [](std::vector<std::int64_t> numbers) { return C::Choice{C::Options{std::move(numbers)}}; };
    auto free = [](std::string text) { return C::Choice{C::Text{std::move(text)}}; };
    const Shape single4{.options = 4}, multi3{.options = 3, .multiSelect = true};
    const Shape free4{.options = 4, .allowsOther = true}, open{.options = 0};
    struct Case {
        std::string text;
        std::vector<Shape> shapes;
        std::optional<Choices> choices;
    };
    // Order and repeats are kept, as "3、1，3" gives 3, 1, 3, and empty places between commas are
    // skipped. Options count from 1. Free text for an open question keeps its outer spaces and
    // line break.
    const std::vector<Case> cases{
        {"1 3", {single4, single4}, Choices{options({1}), options({3})}},
        {"1,3", {multi3}, Choices{options({1, 3})}},
        {"3、1，3", {multi3}, Choices{options({3, 1, 3})}},
        {"1,,2", {multi3}, Choices{options({1, 2})}},
        {"1 3", {multi3}, std::nullopt},
        {"1,3", {single4}, std::nullopt},
        {"5", {free4}, Choices{free("5")}},
        {" 随便 \n", {open}, Choices{free(" 随便 \n")}},
        {"0", {single4}, std::nullopt},
        {"4", {single4}, Choices{options({4})}},
        {"+2", {single4}, Choices{options({2})}},
        {"99999999999999999999", {single4}, std::nullopt},
        {"", {}, Choices{}},
        {"1", {}, std::nullopt},
        {",", {free4}, Choices{free(",")}},
        {"1", {open, single4}, std::nullopt},
    };
    // An empty list and nothing are different results: no text for no questions gives the empty
    // list, "1" for no questions gives nothing.
    for (const auto& c : cases) EXPECT_EQ(RemoteCommand::choices(c.text, c.shapes), c.choices) << c.text;
}

// Mentions and one slash of a double one are dropped, so "//help", which parse refuses, comes out
// as "/help". A lone slash gives nothing.
TEST(RemoteCommand, PassThroughAndNormalForm) {
    EXPECT_EQ(RemoteCommand::passThrough("@bot /status"), "/status");
    EXPECT_EQ(RemoteCommand::passThrough("//help"), "/help");
    EXPECT_EQ(RemoteCommand::passThrough("／compact 现在"), "/compact 现在");
    EXPECT_EQ(RemoteCommand::passThrough("/"), std::nullopt);
    EXPECT_EQ(RemoteCommand::passThrough("hello"), std::nullopt);
    EXPECT_EQ(RemoteCommand::passThrough("@bot"), std::nullopt);
    // Full-width forms become ASCII and zero-width characters go, but case is left alone, so this
    // step is not what makes "/A" and "/a" the same.
    EXPECT_EQ(RemoteCommand::normalized("\u3000 ＡＢ１？：，\u200C\u200D "), "AB1?:,");
    EXPECT_EQ(RemoteCommand::normalized("Keep Case"), "Keep Case");
}

TEST(RemoteCommand, HostileTextGivesAnAnswerOrNothing) {
    const std::string huge(1 << 20, 'a');
    std::string mentions;
    // With this many mentions, recursion for each could exhaust the stack, and copying the rest
    // each time would cost the square of their number.
    for (int i = 0; i < 20'000; ++i) mentions += "@b ";
    EXPECT_EQ(RemoteCommand::parse("/a " + huge, true, noLiveCodes), is(C::Send{"a", huge}));
    EXPECT_EQ(RemoteCommand::parse(mentions + "/ls", true, noLiveCodes), is(C::List{}));
    EXPECT_EQ(RemoteCommand::parse(mentions, true, noLiveCodes), nothing);
    // The length 5 is given because a plain literal would end at the NUL and lose the b; both must
    // survive in the message.
    EXPECT_EQ(RemoteCommand::parse(std::string("/a \0b", 5), true, noLiveCodes), is(C::Send{"a", std::string("\0b", 2)}));
    // Bytes that are not UTF-8 make no code, and Allow takes nothing else. Deny has free text,
    // where the bad byte becomes U+FFFD.
    EXPECT_EQ(RemoteCommand::parse("/y \xff\xfe", true, noLiveCodes), nothing);
    EXPECT_EQ(RemoteCommand::parse("/n a \xff", true, noLiveCodes), is(C::Deny{"a", "\uFFFD"}));
    EXPECT_EQ(RemoteCommand::passThrough(mentions + "/x"), "/x");
    EXPECT_EQ(RemoteCommand::choices(huge, {{.options = 4, .allowsOther = true}}), std::vector<C::Choice>{C::Text{huge}});
}
