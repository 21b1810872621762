/*
 * Follows a set of questions from the moment they are asked until an answer is accepted. A draft
 * takes chosen options or free text, and once complete it yields either a plain reply for the
 * clipboard or a tagged JSON reply. The tests then look for that reply among conversation items
 * and decide whether the questions are still open. The reply ID, built from a question's source
 * and ordinal, is what ties an answer to its question, so questions without one cannot be answered
 * by the tagged route.
 */
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexAsyncQuestions.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Gives each option a description that differs from its label, so a test can tell which of the two
// is matched. Questions sharing source and ordinal get the same ID, so those meant to be distinct
// need different ordinals.
CodexQuestion question(std::string title, std::vector<std::string> labels, bool allowsOther = true,
                       std::optional<std::string> source = "call/7", int ordinal = 0) {
    std::vector<CodexQuestion::Option> choices;
    for (auto& label : labels) choices.push_back({label, "about " + label});
    return CodexQuestion(std::move(title), "", std::move(choices), allowsOther, std::move(source), std::nullopt, ordinal);
}

// Wraps the text as the single element of a content list. The type can be changed to test items
// that must not count as user messages.
Json userItem(const std::string& text, const char* type = "userMessage") {
    return Json{{"type", type}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

}  // namespace

TEST(CodexAsyncReplyID, CompactArrayWithoutEscapedSlashes) {
    // The ID is compared as text, so its exact form matters: no spaces, the slash unescaped,
    // quotes escaped and other scripts left as they are.
    EXPECT_EQ(question("t", {}, true, "call/7", 1).asyncReplyID(), R"(["request_user_input_async","call/7",1])");
    EXPECT_EQ(question("t", {}, true, "引号\"", 0).asyncReplyID(), R"(["request_user_input_async","引号\"",0])");
    // Without a usable source or with a negative ordinal there is no ID.
    EXPECT_EQ(question("t", {}, true, std::nullopt).asyncReplyID(), std::nullopt);
    EXPECT_EQ(question("t", {}, true, "").asyncReplyID(), std::nullopt);
    EXPECT_EQ(question("t", {}, true, "s", -1).asyncReplyID(), std::nullopt);
}

TEST(CodexAnswerDraft, SelectingAndCustomAnswers) {
    CodexAnswerDraft draft({question("Pick", {"A", "B"}, false), question("Why?", {}, true, "call/7", 1)});
    const std::string pick = draft.questions()[0].id, why = draft.questions()[1].id;
    // An option is chosen by its exact label, and a refused choice returns false.
    EXPECT_FALSE(draft.select(pick, "a"));        // another letter case
    EXPECT_FALSE(draft.select(pick, "about A"));  // a description
    EXPECT_FALSE(draft.select("nope", "A"));
    EXPECT_TRUE(draft.select(pick, "A"));
    EXPECT_FALSE(draft.setCustomAnswer(pick, "free"));  // free text not allowed here
    // The refused free text has not disturbed the option chosen before it.
    EXPECT_EQ(draft.answer(pick), CodexAnswerDraft::Answer::option("A"));

    // Blank text is accepted by the call but does not count as an answer, so the draft stays
    // incomplete and offers no reply.
    EXPECT_TRUE(draft.setCustomAnswer(why, "   "));
    EXPECT_FALSE(draft.isComplete());
    EXPECT_EQ(draft.clipboardReply(), std::nullopt);
    EXPECT_TRUE(draft.setCustomAnswer(why, "  because\nit is \n"));
    EXPECT_TRUE(draft.isComplete());
    // Outer whitespace is trimmed, while the line break inside is kept and the next line indented
    // to stand under the answer.
    EXPECT_EQ(draft.clipboardReply(), "1. 问：Pick\n   答：A\n2. 问：Why?\n   答：because\n   it is");

    // An equal list keeps the answers; any change drops them all.
    draft.updateQuestions(draft.questions());
    EXPECT_TRUE(draft.isComplete());
    auto changed = draft.questions();
    changed[1].title = "Why not?";
    draft.updateQuestions(changed);
    // Only the second question was changed, yet the answer to the first is gone too.
    EXPECT_EQ(draft.answer(pick), std::nullopt);
}

TEST(CodexAnswerDraft, NeverCompleteWithoutQuestionsOrWithDuplicateIDs) {
    CodexAnswerDraft empty;
    // With no questions there is nothing unanswered, but that must not pass for complete, nor may
    // an empty list of items pass for accepted.
    EXPECT_FALSE(empty.isComplete());
    EXPECT_EQ(empty.asyncReplyText(), std::nullopt);
    EXPECT_FALSE(empty.isAccepted({}));

    CodexAnswerDraft twins({question("a", {"x"}), question("b", {"x"})});  // same source and ordinal
    // An ID shared by two questions cannot say which one is meant, so both ways of answering are
    // refused.
    EXPECT_FALSE(twins.select(twins.questions()[0].id, "x"));
    EXPECT_FALSE(twins.setCustomAnswer(twins.questions()[0].id, "y"));
    EXPECT_FALSE(twins.isComplete());

    CodexAnswerDraft single({question("Only", {"Yes"})});
    single.select(single.questions()[0].id, "Yes");
    // A single question is answered with the bare text, without the number and the repeated
    // question used for several.
    EXPECT_EQ(single.clipboardReply(), "Yes");
}

TEST(CodexAnswerDraft, AsyncReplyTextRoundTrips) {
    CodexAnswerDraft draft({question("语言？", {"C++"}), question("a/b", {}, true, "call/7", 1)});
    draft.select(draft.questions()[0].id, "C++");
    draft.setCustomAnswer(draft.questions()[1].id, "  trimmed \"x\"  ");
    auto text = draft.asyncReplyText();
    ASSERT_TRUE(text);
    // The item ID is itself JSON stored as a string, hence the second layer of escaped quotes.
    // Keys stand in alphabetical order and the custom answer is trimmed.
    EXPECT_EQ(
        *text,
        "<send_user_message_question_reply>\n"
        R"([{"answer":"C++","question":"语言？","questionItemId":"[\"request_user_input_async\",\"call/7\",0]"},)"
        R"({"answer":"trimmed \"x\"","question":"a/b","questionItemId":"[\"request_user_input_async\",\"call/7\",1]"}])"
        "\n</send_user_message_question_reply>");

    // The agent message in front is passed over; one matching item anywhere in the list is enough
    // here.
    EXPECT_TRUE(draft.isAccepted({Json{{"type", "agentMessage"}}, userItem(*text)}));
    auto ids = CodexAnswerDraft::answeredAsyncQuestionIDs(userItem(*text));
    EXPECT_EQ(ids, (std::set<std::string>{*draft.questions()[0].asyncReplyID(), *draft.questions()[1].asyncReplyID()}));

    // Acceptance compares answers as well as IDs, so a reply sent before the edit no longer
    // matches the draft.
    draft.setCustomAnswer(draft.questions()[1].id, "changed");
    EXPECT_FALSE(draft.isAccepted({userItem(*text)}));

    // A draft can be complete and still have no tagged reply, because a question without a source
    // has no reply ID.
    CodexAnswerDraft noSource({question("t", {"A"}, true, std::nullopt)});
    noSource.select(noSource.questions()[0].id, "A");
    EXPECT_TRUE(noSource.isComplete());
    EXPECT_EQ(noSource.asyncReplyText(), std::nullopt);
}

TEST(CodexAnswerDraft, WhichItemsCarryAcceptedReplies) {
    const std::string body = R"({"answer":"A","question":"Q","questionItemId":"k"})";
    // Whitespace around the tags and just inside them must not matter, and a single object is
    // accepted in place of an array.
    const std::string wrapped = "  <send_user_message_question_reply>\n" + body + "\n</send_user_message_question_reply>\n";
    // A steering message counts without a status or with "accepted"; another status, or one that
    // is not text, rules it out. An item must hold exactly one text element, and one reply lacking
    // a field spoils the whole item.
    struct Case {
        const char* name;
        Json item;
        bool accepted;
    } cases[] = {
        {"user message, single object", userItem(wrapped), true},
        {"steering without status", userItem(wrapped, "steeringUserMessage"), true},
        {"steering accepted",
         [&] {
             auto i = userItem(wrapped, "steeringUserMessage");
             i["status"] = "accepted";
             return i;
         }(),
         true},
        {"steering pending",
         [&] {
             auto i = userItem(wrapped, "steeringUserMessage");
             i["status"] = "pending";
             return i;
         }(),
         false},
        {"steering odd status",
         [&] {
             auto i = userItem(wrapped, "steeringUserMessage");
             i["status"] = 1;
             return i;
         }(),
         false},
        {"input instead of content",
         Json{{"type", "userMessage"}, {"input", Json::array({Json{{"type", "text"}, {"text", wrapped}}})}}, true},
        {"agent message", userItem(wrapped, "agentMessage"), false},
        {"two content elements",
         Json{{"type", "userMessage"},
              {"content", Json::array({Json{{"type", "text"}, {"text", wrapped}}, Json{{"type", "text"}, {"text", "x"}}})}},
         false},
        {"image element",
         Json{{"type", "userMessage"}, {"content", Json::array({Json{{"type", "image"}, {"text", wrapped}}})}}, false},
        {"one reply lacks its answer",
         userItem("<send_user_message_question_reply>[" + body +
                  R"(,{"question":"Q2","questionItemId":"k2"}])"
                  "</send_user_message_question_reply>"),
         false},
        {"empty array", userItem("<send_user_message_question_reply>[]</send_user_message_question_reply>"), false},
        {"no tags", userItem(body), false},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexAnswerDraft::acceptedAsyncReplies(c.item).has_value(), c.accepted) << c.name;
    auto replies = CodexAnswerDraft::acceptedAsyncReplies(userItem(wrapped));
    ASSERT_TRUE(replies);
    EXPECT_EQ(replies->front(),
              (std::map<std::string, std::string>{{"answer", "A"}, {"question", "Q"}, {"questionItemId", "k"}}));
}

TEST(CodexAnswerDraft, OpenWhileTheTurnStillAsksItsQuestions) {
    const Json asked =
        Json::parse(R"([{"id":"q","header":"H","question":"Go on?","options":[{"label":"yes","description":""}]}])");
    // The source given here equals the ID of the message that asks, which is how the draft finds
    // its message among the items.
    const CodexAnswerDraft draft(CodexSessionReader::parseQuestions(asked, std::string("item-ask")));
    const auto message = [](const std::string& id, const Json& questions) {
        return Json{{"type", "agentMessage"}, {"id", id}, {"questions", questions}};
    };
    Json changed = asked;
    changed[0]["question"] = "Stop?";
    Json manyOptions = asked;
    // Ten more options on top of the first make eleven, one above the limit.
    for (int i = 0; i < 10; ++i)
        manyOptions[0]["options"].push_back(Json{{"label", "o" + std::to_string(i)}, {"description", ""}});
    // Dumping the ID as JSON adds the quotes and escapes it needs as a value inside the reply.
    const std::string reply = R"(<send_user_message_question_reply>{"answer":"yes","question":"Go on?","questionItemId":)" +
                              Json(*draft.questions()[0].asyncReplyID()).dump() + "}</send_user_message_question_reply>";
    // Open requires the asking message to be present with the same questions and no accepted reply
    // to them.
    struct Case {
        const char* name;
        std::vector<Json> items;
        bool open;
    } cases[] = {
        {"asked and unanswered", {userItem("hi"), message("item-ask", asked)}, true},
        {"no message", {userItem("hi")}, false},
        {"another message", {message("item-other", asked)}, false},
        {"questions changed", {message("item-ask", changed)}, false},
        {"more than ten options", {message("item-ask", manyOptions)}, false},
        {"already answered", {message("item-ask", asked), userItem(reply)}, false},
        {"answer still pending",
         {message("item-ask", asked),
          [&] {
              // A pending reply is not yet accepted, so the questions remain open.
              auto item = userItem(reply, "steeringUserMessage");
              item["status"] = "pending";
              return item;
          }()},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(asyncQuestionsOpen(draft, c.items), c.open) << c.name;
    EXPECT_FALSE(asyncQuestionsOpen(CodexAnswerDraft(), {message("item-ask", asked)}));  // no questions, no source
}
