/*
 * Checks the rules by which a pending request from the Codex desktop app turns into what a user
 * may do with it: allow, deny, allow for the session, or answer questions. The approval() helper
 * builds requests that share one owner, host, thread, turn and id, so they differ just in kind,
 * parameters and offered decisions. Parameters go in as encoded text and are read back through the
 * approval's accessors, which covers parsing as well as the rules. The last tests pin the request
 * id and the error texts.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"
#include "VevivaCore/Support/Sha256.h"

#include <gtest/gtest.h>

using namespace veviva;
using Kind = CodexAppServerPendingRequest::Kind;

namespace {

// An absent decision list and an empty one are different inputs: std::nullopt leaves the defaults
// in force, while an empty list offers nothing. The encode result is dereferenced unchecked, so
// params must be encodable JSON.
CodexDesktopIPCApproval approval(Kind kind, Json params, std::optional<std::vector<std::string>> decisions = std::nullopt) {
    return CodexDesktopIPCApproval({.ownerClientID = "owner",
                                    .hostID = "local",
                                    .threadID = "thread",
                                    .turnID = "turn",
                                    .requestID = CodexDesktopIPCRequestID::integer(7),
                                    .kind = kind,
                                    .rawParams = *codexdesktop::encode(params),
                                    .availableDecisions = std::move(decisions)});
}

using Words = std::optional<std::vector<std::string>>;
// Returning the vector wraps it, so words({}) is a present but empty list and not std::nullopt.
Words words(std::vector<std::string> list) { return list; }

}  // namespace

TEST(CodexDesktopIPCApproval, DecisionRulesOfCommandsAndFileChanges) {
    struct Case {
        Words offered;
        bool allow, deny;
        std::optional<std::string> denial, session;
        bool endsTurn;
    };
    // Without a list both answers are possible and denial is "decline". With one, "accept" must be
    // in it to allow; the last row offers two session decisions and still cannot allow. Denial
    // uses "decline" when it is offered, even beside "cancel", and otherwise falls back to
    // "cancel", which ends the turn. Of the two session spellings the one listed first is taken,
    // as the last two rows show by swapping them.
    const Case cases[] = {
        {std::nullopt, true, true, "decline", std::nullopt, false},
        {words({"accept", "cancel"}), true, true, "cancel", std::nullopt, true},
        {words({}), false, false, std::nullopt, std::nullopt, false},
        {words({"decline"}), false, true, "decline", std::nullopt, false},
        {words({"accept", "accept_session", "acceptForSession"}), true, false, std::nullopt, "accept_session", false},
        {words({"acceptForSession", "accept_session", "decline", "cancel"}), false, true, "decline", "acceptForSession",
         false},
    };
    for (Kind kind : {Kind::commandApproval, Kind::fileChangeApproval}) {
        for (const auto& c : cases) {
            auto a = approval(kind, Json::object(), c.offered);
            EXPECT_EQ(a.canAllow(), c.allow);
            EXPECT_EQ(a.canDeny(), c.deny);
            EXPECT_EQ(a.denialDecision(), c.denial);
            EXPECT_EQ(a.sessionDecision(), c.session);
            EXPECT_EQ(a.canAllowForSession(), c.session.has_value());
            EXPECT_EQ(a.denialEndsTurn(), c.endsTurn);
            EXPECT_EQ(a.denialActionTitle(), c.endsTurn ? "拒绝并结束回合" : "拒绝");
            EXPECT_EQ(a.requestedPermissions(), std::nullopt);
            EXPECT_TRUE(a.questions().empty());
        }
    }
}

TEST(CodexDesktopIPCApproval, PermissionsNeedAnObject) {
    // The empty decision list would block a command, but a permissions request depends on its
    // parameters instead. It can be denied although denialDecision() has no word to give.
    auto asked = approval(Kind::permissionsApproval, Json{{"permissions", Json{{"network", true}}}}, words({}));
    EXPECT_TRUE(asked.canAllow());
    EXPECT_TRUE(asked.canDeny());
    EXPECT_EQ(asked.sessionDecision(), "session");
    EXPECT_EQ(asked.requestedPermissions(), (Json{{"network", true}}));
    EXPECT_EQ(asked.denialDecision(), std::nullopt);

    // An array is not a permissions object, so this request can be neither allowed nor denied.
    auto list = approval(Kind::permissionsApproval, Json{{"permissions", Json::array({"network"})}});
    EXPECT_FALSE(list.canAllow());
    EXPECT_FALSE(list.canDeny());
    EXPECT_EQ(list.sessionDecision(), std::nullopt);
    EXPECT_FALSE(list.canAllowForSession());
}

TEST(CodexDesktopIPCApproval, QuestionsAreParsedStrictly) {
    // The empty header is valid, and the option without a description gets an empty one. A missing
    // header is a different matter, see the cases below.
    Json question{{"id", "q1"}, {"header", ""}, {"question", "Which?"}, {"options", Json::array({Json{{"label", "A"}}})}};
    auto one = approval(Kind::userInput, Json{{"questions", Json::array({question})}});
    ASSERT_EQ(one.questions().size(), 1u);
    EXPECT_EQ(one.questions()[0],
              (CodexAppServerQuestion{
                  .id = "q1", .header = "", .question = "Which?", .options = {{.label = "A", .description = ""}}}));
    EXPECT_TRUE(one.canAnswerQuestions());
    EXPECT_FALSE(one.canAllow());

    // Copies the valid question and replaces a single key, so a failing case can be blamed on that
    // key.
    auto with = [&](const char* key, Json value) {
        Json changed = question;
        changed[key] = std::move(value);
        return Json{{"questions", Json::array({changed})}};
    };
    struct Case {
        const char* why;
        Json params;
    };
    // In the first row both questions are valid alone and fail just for sharing an id, which would
    // make an answer map ambiguous. Types are not converted: 1 does not stand for true, nor 3 for
    // a text.
    const Case hidden[] = {
        {"two questions with one id", Json{{"questions", Json::array({question, question})}}},
        {"isOther of 1", with("isOther", 1)},
        {"blank id", with("id", " \n")},
        {"no header", Json{{"questions", Json::array({Json{{"id", "q"}, {"question", "Q"}}})}}},
        {"options not objects", with("options", Json::array({"A"}))},
        {"duplicate labels", with("options", Json::array({Json{{"label", "A"}}, Json{{"label", "A"}}}))},
        {"description not text", with("options", Json::array({Json{{"label", "A"}, {"description", 3}}}))},
        {"empty list", Json{{"questions", Json::array()}}},
    };
    for (const auto& c : hidden) {
        auto a = approval(Kind::userInput, c.params);
        EXPECT_TRUE(a.questions().empty()) << c.why;
        EXPECT_FALSE(a.canAnswerQuestions()) << c.why;
    }
    // JSON null counts as an absent optional key, unlike a value of the wrong type: isOther
    // becomes false and options stays empty.
    auto nullOther = CodexDesktopIPCApproval::parseQuestions(with("isOther", nullptr));
    ASSERT_TRUE(nullOther);
    EXPECT_FALSE((*nullOther)[0].isOther);
    auto noOptions = CodexDesktopIPCApproval::parseQuestions(with("options", nullptr));
    ASSERT_TRUE(noOptions);
    EXPECT_TRUE((*noOptions)[0].options.empty());
}

TEST(CodexDesktopIPCApproval, AcceptsOnlyCompleteAnswerMaps) {
    Json questions = Json::array({Json{{"id", "a"}, {"header", "H"}, {"question", "First?"}},
                                  Json{{"id", "b"}, {"header", "H"}, {"question", "Second?"}}});
    auto a = approval(Kind::userInput, Json{{"questions", questions}});
    // The answer ids must match the question ids exactly, and a question needs an answer that is
    // not blank. " yes " passes despite its spaces, while U+3000, the ideographic space, counts as
    // blank, so the blank test reaches beyond ASCII.
    EXPECT_TRUE(a.acceptsAnswers({{"a", {" yes "}}, {"b", {"no", "maybe"}}}));
    EXPECT_FALSE(a.acceptsAnswers({{"a", {"yes"}}}));
    EXPECT_FALSE(a.acceptsAnswers({{"a", {"yes"}}, {"b", {"no"}}, {"c", {"extra"}}}));
    EXPECT_FALSE(a.acceptsAnswers({{"a", {"yes"}}, {"b", {}}}));
    EXPECT_FALSE(a.acceptsAnswers({{"a", {"yes"}}, {"b", {"\u3000\n"}}}));
    // The map is complete, but the kind is not userInput, so it is refused.
    EXPECT_FALSE(
        approval(Kind::commandApproval, Json{{"questions", questions}}).acceptsAnswers({{"a", {"x"}}, {"b", {"y"}}}));
}

TEST(CodexDesktopIPCApproval, IdentityCoversParametersButNotTimes) {
    auto a = approval(Kind::commandApproval, Json{{"command", "ls /tmp"}}, words({"accept"}));
    // The receive time stays out of the identity, so the same request keeps it at a later time. A
    // one-letter change in the command gives another.
    EXPECT_EQ(a.withReceivedAt(Date{} + std::chrono::hours(5)).identity(), a.identity());
    EXPECT_NE(approval(Kind::commandApproval, Json{{"command", "ls /tmq"}}, words({"accept"})).identity(), a.identity());
    EXPECT_EQ(a.identity(), "owner|local|thread|turn|integer:7|item/commandExecution/requestApproval|" +
                                sha256Hex(R"({"command":"ls \/tmp"})"));
    // The digest is of the text with "\/", and keys are sorted.
    EXPECT_EQ(codexdesktop::encode(Json{{"b", 1}, {"a", "x/y"}}), R"({"a":"x\/y","b":1})");
}

TEST(CodexDesktopIPCRequestID, ReadsTextsAndIntegersOnly) {
    auto read = [](Json value) { return CodexDesktopIPCRequestID::from(&value); };
    // A whole floating-point number is read as an integer, but 7.5 is refused rather than rounded,
    // and true is not taken as 1. Text must be 1 to 1024 bytes long: 1024 passes and 1025 does
    // not.
    EXPECT_EQ(read(7.0), CodexDesktopIPCRequestID::integer(7));
    EXPECT_EQ(read(-3), CodexDesktopIPCRequestID::integer(-3));
    EXPECT_EQ(read(7.5), std::nullopt);
    EXPECT_EQ(read(true), std::nullopt);
    EXPECT_EQ(read(""), std::nullopt);
    EXPECT_EQ(read(std::string(1025, 'a')), std::nullopt);
    EXPECT_EQ(read(std::string(1024, 'a')), CodexDesktopIPCRequestID::text(std::string(1024, 'a')));
    EXPECT_EQ(read(Json::array()), std::nullopt);
    EXPECT_EQ(CodexDesktopIPCRequestID::from(nullptr), std::nullopt);
    // The type is part of the id, so 7 and "7" differ; identityValue() keeps them apart by its
    // prefix.
    EXPECT_NE(CodexDesktopIPCRequestID::integer(7), CodexDesktopIPCRequestID::text("7"));
    EXPECT_EQ(CodexDesktopIPCRequestID::integer(-7).stringValue(), "-7");
    EXPECT_EQ(CodexDesktopIPCRequestID::text("7").identityValue(), "text:7");
}

TEST(CodexDesktopIPCError, Texts) {
    EXPECT_STREQ(CodexDesktopIPCError::rejected("busy").what(), "Codex 未接受该请求：busy");
    EXPECT_STREQ(CodexDesktopIPCError::submissionUnconfirmed().what(),
                 "决定可能已送出，但未取得原生回执。请到 Codex 核对，勿重复提交。");
    EXPECT_STREQ(CodexDesktopIPCError::endpointUnavailable().what(), "Codex 桌面连接不可用，请在原客户端处理。");
    // Equality covers the detail text, not just the kind of error.
    EXPECT_NE(CodexDesktopIPCError::rejected("a"), CodexDesktopIPCError::rejected("b"));
}
