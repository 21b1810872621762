/*
 * Checks the session value types and the parser that turns a JSON array of questions into
 * CodexQuestion values. The early tests pin the raw words, the identities and the prompt identity
 * as exact text, since a changed character there would make an old value stop matching. The later
 * ones pass JSON text through parse into CodexSessionReader::parseQuestions and look at the
 * titles, choices, ordinals and ids that come out. The tests share no state, so their order does
 * not matter.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

CodingSession session(CodingProvider provider, std::string id, CodingSessionStatus status = CodingSessionStatus::running) {
    return CodingSession{.sessionID = std::move(id), .provider = provider, .title = "t", .status = status};
}

Json parse(const char* text) { return Json::parse(text); }

}  // namespace

TEST(CodingProvider, RawWordsMatchExactly) {
    EXPECT_EQ(CodingProviders::fromRawValue("codex"), CodingProvider::codex);
    EXPECT_EQ(CodingProviders::fromRawValue("cursor"), CodingProvider::cursor);
    // Matching is case sensitive, and an unknown or empty word gives no provider instead of
    // falling back to one.
    EXPECT_FALSE(CodingProviders::fromRawValue("Codex"));
    EXPECT_FALSE(CodingProviders::fromRawValue(""));
    EXPECT_TRUE(isHookOnly(CodingProvider::cursor));
    EXPECT_TRUE(isHookOnly(CodingProvider::gemini));
    EXPECT_FALSE(isHookOnly(CodingProvider::claude));
    EXPECT_EQ(label(CodingProvider::claude), "Claude Code");
    EXPECT_EQ(shortLabel(CodingProvider::gemini), "Gemini");
    std::vector<std::string_view> words;
    for (auto p : CodingProviders::allCases) words.push_back(rawValue(p));
    // The order of allCases is part of the check: swapping two providers fails here even though
    // the set of words stays the same.
    EXPECT_EQ(words, (std::vector<std::string_view>{"codex", "claude", "gemini", "cursor"}));
}

TEST(CodingSessionStatus, RoundTripsEveryWord) {
    // A status whose word is not parsed back to the same status fails here, so the two conversions
    // have to be changed together.
    for (auto status : CodingSessionStatuses::allCases)
        EXPECT_EQ(CodingSessionStatuses::fromRawValue(rawValue(status)), status);
    EXPECT_FALSE(CodingSessionStatuses::fromRawValue("Running"));
}

TEST(CodingSession, IdentityCarriesProviderExceptForCodex) {
    // The provider word and a colon go before the session id, while Codex ids stay bare. The same
    // "abc" therefore gives "claude:abc" and "abc", which do not collide in a merged list.
    EXPECT_EQ(session(CodingProvider::claude, "abc").id(), "claude:abc");
    EXPECT_EQ(session(CodingProvider::codex, "abc").id(), "abc");
    EXPECT_EQ(session(CodingProvider::gemini, "g1").id(), "gemini:g1");
}

TEST(CodingSession, PromptIDNamesThePendingQuestionsOrPlan) {
    auto s = session(CodingProvider::codex, "a", CodingSessionStatus::running);
    // Two questions are present, but the session is still running, so there is no prompt identity.
    // Only the status changes the outcome once it becomes waiting.
    s.codexQuestions = {CodexQuestion("q1", std::vector<std::string>{}), CodexQuestion("q2", std::vector<std::string>{})};
    EXPECT_EQ(s.codexPromptID(), std::nullopt);

    s.status = CodingSessionStatus::waiting;
    s.codexQuestions = {CodexQuestion("a", {}, {}, true, std::nullopt, std::nullopt, 0),
                        CodexQuestion("b", {}, {}, true, std::nullopt, std::nullopt, 1)};
    // The ids of the questions are joined with "|" after "question:". Without a source item,
    // ordinals 0 and 1 give "none/0" and "none/1".
    EXPECT_EQ(s.codexPromptID(), "question:none/0|none/1");

    s.codexQuestions.clear();
    // The questions are emptied first, so the identity can come only from the plan. It uses "t1"
    // and not the plan's text.
    s.codexPlan = CodexPlan{"t1", "plan"};
    EXPECT_EQ(s.codexPromptID(), "plan:t1");

    s.codexPlan.reset();
    EXPECT_EQ(s.codexPromptID(), std::nullopt);
}

TEST(CodingSession, EqualityComparesEveryField) {
    auto a = session(CodingProvider::codex, "a");
    auto b = a;
    EXPECT_EQ(a, b);
    // One field of the copy moves by one second, which is enough to make the two unequal.
    b.lastActivityAt += std::chrono::seconds(1);
    EXPECT_NE(a, b);
}

TEST(CodexQuestion, IdentityCountsUTF8BytesOfTheSource) {
    // An id is the byte length of the source, a colon, the source, a slash and the ordinal. "项" is
    // one character but three UTF-8 bytes, so its prefix is 3. An empty source gives "0:/2" while
    // a missing one starts with "none", so the two stay distinct.
    struct Case {
        std::optional<std::string> source;
        int ordinal;
        std::string id;
    } cases[] = {
        {"item_7", 1, "6:item_7/1"},
        {std::nullopt, 0, "none/0"},
        {"", 2, "0:/2"},
        {"项", 0, "3:项/0"},
    };
    for (const auto& c : cases) {
        CodexQuestion q("t", "", {}, true, c.source, std::nullopt, c.ordinal);
        EXPECT_EQ(q.id, c.id);
    }
}

TEST(CodexQuestion, ConvenienceConstructorDefaults) {
    CodexQuestion q("Pick", std::vector<std::string>{"A", "B"});
    EXPECT_EQ(q.id, "none/0");
    EXPECT_EQ(q.options, (std::vector<std::string>{"A", "B"}));
    // The size is asserted before indexing, because reading choices[1] of a shorter vector would
    // be undefined behaviour.
    ASSERT_EQ(q.choices.size(), 2u);
    EXPECT_EQ(q.choices[1], (CodexQuestion::Option{"B", ""}));
    EXPECT_TRUE(q.allowsOther);
    EXPECT_EQ(q.header, "");
    EXPECT_FALSE(q.sourceItemID);
}

TEST(ParseQuestions, WrongShapesGiveNothing) {
    // The fourth shape holds two good questions and a string. One element that is not an object
    // voids the whole array, the good ones included.
    const char* shapes[] = {R"({"title":"x"})", R"("text")", "null", R"([{"title":"a"},{"title":"b"},"c"])", "[]"};
    for (const char* shape : shapes) EXPECT_TRUE(CodexSessionReader::parseQuestions(parse(shape), "s").empty()) << shape;
}

TEST(ParseQuestions, OnlyFirstThreeObjectsAndDroppedOnesLeaveGaps) {
    auto four = CodexSessionReader::parseQuestions(parse(R"([{"title":"a"},{"title":"b"},{"title":"c"},{"title":"d"}])"),
                                                   std::nullopt);
    ASSERT_EQ(four.size(), 3u);
    EXPECT_EQ(four[2].ordinal, 2);

    // The limit of three is applied before blank titles are dropped. The first three are "a", a
    // blank one and "c"; the blank one goes, "d" is not pulled in to replace it, and "c" keeps
    // ordinal 2. Its id is "4:item/2" because "item" has four bytes.
    auto gap = CodexSessionReader::parseQuestions(parse(R"([{"title":"a"},{"title":"  \n "},{"title":"c"},{"title":"d"}])"),
                                                  "item");
    ASSERT_EQ(gap.size(), 2u);
    EXPECT_EQ(gap[0].ordinal, 0);
    EXPECT_EQ(gap[1].ordinal, 2);
    EXPECT_EQ(gap[1].id, "4:item/2");
    EXPECT_EQ(gap[1].sourceItemID, "item");
}

TEST(ParseQuestions, TitleRules) {
    // Runs of white space, the newline included, shrink to one space, and both ends are trimmed.
    auto q = CodexSessionReader::parseQuestions(parse(R"([{"title":"  two \n   words  "}])"), std::nullopt);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].title, "two words");

    // "question" is the fallback only when "title" is absent.
    EXPECT_EQ(CodexSessionReader::parseQuestions(parse(R"([{"question":"Q?"}])"), std::nullopt)[0].title, "Q?");
    // A number under "title" still counts as present, so "question" is not consulted and the item
    // is dropped for want of a usable title.
    EXPECT_TRUE(CodexSessionReader::parseQuestions(parse(R"([{"title":5,"question":"Q?"}])"), std::nullopt).empty());

    std::string longTitle(2500, 'x');
    Json value = Json::array({Json{{"title", longTitle}}});
    EXPECT_EQ(CodexSessionReader::parseQuestions(value, std::nullopt)[0].title.size(), 2000u);

    // Characters, not bytes: 2,500 CJK characters are cut to 2,000 characters.
    std::string cjk;
    for (int i = 0; i < 2500; ++i) cjk += "问";
    value = Json::array({Json{{"title", cjk}, {"header", "\u3000头\u3000"}}});
    auto parsed = CodexSessionReader::parseQuestions(value, std::nullopt);
    // Each of these characters takes three UTF-8 bytes, so 2,000 of them are 6,000 bytes. A cut at
    // 2,000 bytes would also split a character, as 2,000 is not a multiple of three.
    EXPECT_EQ(parsed[0].title.size(), 2000u * 3);
    EXPECT_EQ(parsed[0].header, "头");  // U+3000 is white space
}

TEST(ParseQuestions, OptionsKeepUsableLabelsInOrder) {
    // A bare string becomes a label with an empty description. The number 3 and the object without
    // a label are skipped, and the question itself survives.
    auto q = CodexSessionReader::parseQuestions(
        parse(R"([{"title":"t","options":["Yes",{"label":"No","description":"stop"},3,{"description":"only"}]}])"),
        std::nullopt);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].choices, (std::vector<CodexQuestion::Option>{{"Yes", ""}, {"No", "stop"}}));
    EXPECT_EQ(q[0].options, (std::vector<std::string>{"Yes", "No"}));

    // The labels run from "o0" to "o10". Keeping the first ten leaves "o9" last.
    Json eleven = Json::array();
    for (int i = 0; i < 11; ++i) eleven.push_back("o" + std::to_string(i));
    auto ten = CodexSessionReader::parseQuestions(Json::array({Json{{"title", "t"}, {"options", eleven}}}), std::nullopt);
    EXPECT_EQ(ten[0].options.size(), 10u);
    EXPECT_EQ(ten[0].options.back(), "o9");
}

TEST(ParseQuestions, FreeTextFlagHeaderAndID) {
    // The first of the flag's spellings that holds a boolean decides. In the first row isOther is
    // false and beats allowsOther; in the fourth isOther is text, so allowsOther is used. Where no
    // key holds a boolean, free text is allowed.
    struct Case {
        const char* json;
        bool allowsOther;
    } cases[] = {
        {R"([{"title":"t","isOther":false,"allowsOther":true}])", false},
        {R"([{"title":"t","isOther":"no"}])", true},
        {R"([{"title":"t","is_other":false}])", false},
        {R"([{"title":"t","isOther":"x","allowsOther":false}])", false},
        {R"([{"title":"t"}])", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexSessionReader::parseQuestions(parse(c.json), std::nullopt)[0].allowsOther, c.allowsOther) << c.json;

    auto q = CodexSessionReader::parseQuestions(parse(R"([{"title":"t","header":"H","id":"q-1"},{"title":"u","id":7}])"),
                                                std::nullopt);
    EXPECT_EQ(q[0].header, "H");
    EXPECT_EQ(q[0].questionID, "q-1");
    // An id that is not a string is left out, but the question it belongs to is kept.
    EXPECT_EQ(q[1].questionID, std::nullopt);
}
