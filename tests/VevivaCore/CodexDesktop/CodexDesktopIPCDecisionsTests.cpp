/*
 * Plays user decisions and answers through the client against a fake desktop app and checks both
 * what the client reports and what the app received. The usual path is to place a thread state in
 * the app, choose its reply to routed requests, read the approval or build a draft, start the call
 * through the harness, and compare the outcome with the recorded messages. The first half covers
 * approvals and questions taken from a snapshot. The second half covers replies steered into a
 * running turn, and the later look at whether such a reply has arrived.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCClient.h"

#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace desktoppeer;
using Error = CodexDesktopIPCError;
using Client = CodexDesktopIPCClient;
using Kind = CodexAppServerPendingRequest::Kind;

namespace {

// Allowing must send this object back unchanged, with a scope beside it; denying sends an empty
// object in its place.
const Json permissions{{"fileSystem", Json{{"write", Json::array({"/work"})}}}};

using DecisionOutcome = std::optional<Error>;

// The one approval the app now holds for t1, as the client reads it.
CodexDesktopIPCApproval pending(DesktopClientHarness& h) {
    // std::get throws if the snapshot came back as an error, so a failed read ends the test here
    // instead of giving later checks an empty approval.
    auto snapshot = std::get<CodexDesktopIPCSnapshot>(h.snapshot({t1}));
    EXPECT_EQ(snapshot.approvals.size(), 1u);
    // The size check above does not stop the test, so at() matters: on an empty list it throws
    // rather than reading out of range.
    return snapshot.approvals.at(0);
}

// Builds an approval by hand, with no snapshot behind it, for cases that must fail before the
// client talks to the app. Leaving out `decisions` and passing an empty list are different inputs:
// the first says nothing about what is offered, the second offers nothing.
CodexDesktopIPCApproval made(Kind kind, Json params, std::optional<std::vector<std::string>> decisions,
                             std::string host = "local") {
    return CodexDesktopIPCApproval({.ownerClientID = owner1,
                                    .hostID = std::move(host),
                                    .threadID = t1,
                                    .turnID = "turn-1",
                                    .requestID = CodexDesktopIPCRequestID::integer(1),
                                    .kind = kind,
                                    .rawParams = *codexdesktop::encode(params),
                                    .availableDecisions = std::move(decisions)});
}

// The only listed option is A, but the answers test also sends "B" and expects it to go out, so an
// answer need not be one of the options.
const Json questionsOfRequest = Json::array(
    {Json{{"id", "q1"}, {"header", "H"}, {"question", "Which?"}, {"options", Json::array({Json{{"label", "A"}}})}}});

}  // namespace

// Runs the full round trip for each decision: the snapshot supplies the approval, the action
// answers it, and the recorded params are compared as whole JSON values. An extra key therefore
// fails the test just as a missing or changed one does.
TEST(CodexDesktopIPCDecisions, EachDecisionSendsItsExactParams) {
    using Action = std::function<void(Client&, const CodexDesktopIPCApproval&, Client::Completion)>;
    // The four actions share one signature so that the table can pair a request with different
    // client methods.
    const Action allow = [](Client& c, const CodexDesktopIPCApproval& a, Client::Completion done) {
        c.respond(a, true, done);
    };
    const Action deny = [](Client& c, const CodexDesktopIPCApproval& a, Client::Completion done) {
        c.respond(a, false, done);
    };
    const Action session = [](Client& c, const CodexDesktopIPCApproval& a, Client::Completion done) {
        c.respondForSession(a, done);
    };
    // The spaces around the first A are deliberate: the app must receive them as they were typed.
    const Action answer = [](Client& c, const CodexDesktopIPCApproval& a, Client::Completion done) {
        c.respondQuestions(a, {{"q1", {" A ", "B"}}}, done);
    };
    // `request` goes into the app's state, while `method` and `params` are what the app must get
    // back for it.
    struct Case {
        const char* why;
        Json request;
        Action action;
        std::string method;
        Json params;
    };
    // The word sent depends on the offer. Denying gives "decline" when the request lists no
    // decisions, but "cancel" when the list is accept and cancel. With both accept_session and
    // acceptForSession on offer, the session decision is accept_session. Request ids keep their
    // JSON type: 7 goes back as a number and "f-1" as a string. Permissions use no decision word;
    // the granted object and the scope, turn or session, carry the answer.
    const Case cases[] = {
        {"allow a command", request(commandMethod, 7, t1), allow, "thread-follower-command-approval-decision",
         Json{{"conversationId", t1}, {"requestId", 7}, {"decision", "accept"}}},
        {"deny a command that offers cancel",
         request(commandMethod, 7, t1, Json{{"availableDecisions", Json::array({"accept", "cancel"})}}), deny,
         "thread-follower-command-approval-decision",
         Json{{"conversationId", t1}, {"requestId", 7}, {"decision", "cancel"}}},
        {"deny a file change", request(fileMethod, "f-1", t1), deny, "thread-follower-file-approval-decision",
         Json{{"conversationId", t1}, {"requestId", "f-1"}, {"decision", "decline"}}},
        {"allow a file change for the session",
         request(fileMethod, 8, t1,
                 Json{{"availableDecisions", Json::array({"accept", "accept_session", "acceptForSession"})}}),
         session, "thread-follower-file-approval-decision",
         Json{{"conversationId", t1}, {"requestId", 8}, {"decision", "accept_session"}}},
        {"allow permissions", request(permissionsMethod, "p-1", t1, Json{{"permissions", permissions}}), allow,
         "thread-follower-permissions-request-approval-response",
         Json{{"conversationId", t1},
              {"requestId", "p-1"},
              {"response", Json{{"permissions", permissions}, {"scope", "turn"}}}}},
        {"deny permissions", request(permissionsMethod, "p-1", t1, Json{{"permissions", permissions}}), deny,
         "thread-follower-permissions-request-approval-response",
         Json{{"conversationId", t1},
              {"requestId", "p-1"},
              {"response", Json{{"permissions", Json::object()}, {"scope", "turn"}}}}},
        {"permissions for the session", request(permissionsMethod, "p-1", t1, Json{{"permissions", permissions}}), session,
         "thread-follower-permissions-request-approval-response",
         Json{{"conversationId", t1},
              {"requestId", "p-1"},
              {"response", Json{{"permissions", permissions}, {"scope", "session"}}}}},
        {"answers, untrimmed", request(inputMethod, 3, t1, Json{{"questions", questionsOfRequest}}), answer,
         "thread-follower-submit-user-input",
         Json{{"conversationId", t1},
              {"requestId", 3},
              {"response", Json{{"answers", Json{{"q1", Json{{"answers", Json::array({" A ", "B"})}}}}}}}}},
    };
    for (const auto& c : cases) {
        DesktopClientHarness h;
        // The owner stored here is the client the decision must be addressed to, which
        // targetClientId is checked against below.
        h.app.threads[t1] = {owner1, state(t1, Json::array({c.request}))};
        h.app.onRoutedRequest = [](const Json& r) { return FakeDesktopApp::confirmed(r); };
        // Reading the approval already uses one connection, which is the first of the two counted
        // at the end.
        auto approval = pending(h);
        auto outcome = h.call<DecisionOutcome>([&](auto done) { c.action(h.client, approval, done); });
        // An empty optional is the success value; a failure would carry the error.
        EXPECT_EQ(outcome, std::nullopt) << c.why;
        auto sent = h.app.receivedWithMethod(c.method);
        // This has to be an ASSERT because the next lines index sent[0].
        ASSERT_EQ(sent.size(), 1u) << c.why;
        EXPECT_EQ(sent[0]["params"], c.params) << c.why;
        EXPECT_EQ(sent[0]["targetClientId"], owner1) << c.why;
        // Each operation opened its own session and left the thread unfollowed.
        EXPECT_EQ(h.peer->connections(), 2) << c.why;
        // Two sessions, each turning following on and off again, give 2 x 2 = 4 messages.
        EXPECT_EQ(h.app.receivedWithMethod("thread-stream-following-changed").size(), 4u) << c.why;
    }
}

// The cases share one harness, so the single connection count after the loop covers them all. The
// approvals are made by hand because reading one from the app would itself open a connection.
TEST(CodexDesktopIPCDecisions, UnacceptableDecisionsAreRefusedBeforeAnyConnection) {
    DesktopClientHarness h;
    struct Case {
        const char* why;
        std::function<void(Client::Completion)> start;
    };
    const Case cases[] = {
        {"allow when only decline is offered",
         [&](auto done) {
             h.client.respond(made(Kind::commandApproval, Json::object(), std::vector<std::string>{"decline"}), true, done);
         }},
        {"deny when nothing is offered",
         [&](auto done) {
             // An empty list must not be treated like a missing one. Without a list, denying a
             // file change sends "decline"; with an empty list there is no word left to send.
             h.client.respond(made(Kind::commandApproval, Json::object(), std::vector<std::string>{}), false, done);
         }},
        {"another host",
         [&](auto done) {
             // Only the host differs from what `made` uses by default, so the refusal comes from
             // "cloud" and not from the decision.
             h.client.respond(made(Kind::commandApproval, Json::object(), std::nullopt, "cloud"), true, done);
         }},
        {"no session decision",
         [&](auto done) { h.client.respondForSession(made(Kind::commandApproval, Json::object(), std::nullopt), done); }},
        {"an answer to no question",
         [&](auto done) {
             // q1 has a usable answer, but q2 was never asked. The whole submission is refused;
             // the client does not drop q2 and send the rest.
             h.client.respondQuestions(made(Kind::userInput, Json{{"questions", questionsOfRequest}}, std::nullopt),
                                       {{"q1", {"A"}}, {"q2", {"B"}}}, done);
         }},
        {"a blank answer",
         [&](auto done) {
             // An answer of two spaces counts as blank, although " A " is sent with its spaces in
             // the test above. Spaces matter for deciding whether there is an answer, not for what
             // is sent.
             h.client.respondQuestions(made(Kind::userInput, Json{{"questions", questionsOfRequest}}, std::nullopt),
                                       {{"q1", {"  "}}}, done);
         }},
        {"permissions that are no object",
         [&](auto done) {
             // Allowing has to echo the requested permissions as an object, and a plain string
             // cannot serve as one.
             h.client.respond(made(Kind::permissionsApproval, Json{{"permissions", "all"}}, std::nullopt), true, done);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call<DecisionOutcome>(c.start), Error::unavailableDecision()) << c.why;
    EXPECT_EQ(h.peer->connections(), 0);
}

// Each case reads the approval, changes the app behind the client's back, and only then answers.
// The error tells the reasons apart: a changed or vanished request is stale, a new owner is
// reported as such, and an unreadable thread counts as a protocol problem.
TEST(CodexDesktopIPCDecisions, WhatTheUserSawMustStillStand) {
    struct Case {
        const char* why;
        std::function<void(FakeDesktopApp&)> change;
        Error expected;
    };
    const Case cases[] = {
        {"its offered decisions changed",
         [](FakeDesktopApp& app) {
             // Allowing would still be possible, since "accept" is still offered. It is refused
             // because the list is no longer the accept and decline that the approval was read
             // with.
             app.threads[t1].state = state(
                 t1, Json::array({request(commandMethod, 7, t1, Json{{"availableDecisions", Json::array({"accept"})}})}));
         },
         Error::staleApproval()},
        {"answered in the app meanwhile", [](FakeDesktopApp& app) { app.threads[t1].state = state(t1, Json::array()); },
         Error::staleApproval()},
        {"its turn ended",
         [](FakeDesktopApp& app) {
             // Only the turns are replaced. The request is still in the state, so the completed
             // status alone must make the approval stale.
             app.threads[t1].state["turns"] = Json::array({Json{{"turnId", "turn-1"}, {"status", "completed"}}});
         },
         Error::staleApproval()},
        {"another window owns the thread now", [](FakeDesktopApp& app) { app.threads[t1].owner = owner2; },
         Error::ownerChanged()},
        {"the thread cannot be read any more", [](FakeDesktopApp& app) { app.threads.erase(t1); },
         Error::incompatibleProtocol()},
    };
    for (const auto& c : cases) {
        DesktopClientHarness h;
        h.app.threads[t1] = {
            owner1, state(t1, Json::array({request(commandMethod, 7, t1,
                                                   Json{{"availableDecisions", Json::array({"accept", "decline"})}})}))};
        // The app would confirm any decision it got, so one sent by mistake would show up as
        // success instead of the expected error.
        h.app.onRoutedRequest = [](const Json& r) { return FakeDesktopApp::confirmed(r); };
        // Must run before the change: the approval holds the earlier view that respond compares
        // with the app's present state.
        auto approval = pending(h);
        c.change(h.app);
        EXPECT_EQ(h.call<DecisionOutcome>([&](auto done) { h.client.respond(approval, true, done); }), c.expected) << c.why;
        EXPECT_TRUE(h.app.receivedWithMethod("thread-follower-command-approval-decision").empty()) << c.why;
    }
}

TEST(CodexDesktopIPCDecisions, AnUnconfirmedAnswerIsReportedAsSuch) {
    DesktopClientHarness h;
    h.app.threads[t1] = {owner1,
                         state(t1, Json::array({request(inputMethod, 3, t1, Json{{"questions", questionsOfRequest}})}))};
    // The request does reach the app here, and only the ok flag is false. The result is therefore
    // "unconfirmed", not a refusal made before sending.
    h.app.onRoutedRequest = [](const Json& r) { return FakeDesktopApp::confirmed(r, Json{{"ok", false}}); };
    auto approval = pending(h);
    EXPECT_EQ(h.call<DecisionOutcome>([&](auto done) {
        h.client.respondQuestions(approval, {{"q1", {"A"}}}, done);
    }),
              Error::submissionUnconfirmed());
}

// MARK: asynchronous replies steered into the running turn

namespace {

// These questions carry no id of their own. The drafts select options through the ids that the
// parsed questions have.
const Json agentQuestions = Json::array({Json{{"question", "Which colour?"},
                                              {"header", "Colour"},
                                              {"options", Json::array({Json{{"label", "Red"}}, Json{{"label", "Blue"}}})}}});

// Selects the same label for each question. The default source equals the item id used by
// agentMessage, so by default the draft belongs to the message placed in the thread.
CodexAnswerDraft draftAnswering(const std::string& label, const Json& questions = agentQuestions,
                                const std::string& source = "item-a") {
    CodexAnswerDraft draft(CodexSessionReader::parseQuestions(questions, source));
    for (const auto& question : draft.questions()) draft.select(question.id, label);
    return draft;
}

// Keep this id in step with the default source in draftAnswering; the draft and the message are
// meant to name the same item.
Json agentMessage(Json questions = agentQuestions) {
    return Json{{"id", "item-a"}, {"type", "agentMessage"}, {"questions", std::move(questions)}};
}

Json runningTurn(Json items, const std::string& id = "turn-7", const std::string& status = "inProgress") {
    return Json{{"turnId", id}, {"status", status}, {"items", std::move(items)}};
}

// Without a folder the cwd key is left out altogether, not set to null.
Json stateWith(Json turns, std::optional<std::string> cwd = "/work/project") {
    Json s = state(t1, Json::array(), std::move(turns));
    if (cwd) s["cwd"] = *cwd;
    return s;
}

// The user message a turn holds once it has taken the reply. Its text comes from the draft itself,
// so the draft must be answered: the optional is dereferenced without a check.
Json acceptedReply(const CodexAnswerDraft& draft) {
    return Json{{"type", "userMessage"},
                {"content", Json::array({Json{{"type", "text"}, {"text", *draft.asyncReplyText()}}})}};
}

// The turn id sits inside a nested result. Passing another turn gives a well-formed confirmation
// for the wrong turn.
Json steerConfirmation(const Json& request, const std::string& turn = "turn-7") {
    return FakeDesktopApp::confirmed(request, Json{{"result", Json{{"turnId", turn}}}});
}

using Receipt = CodexDesktopIPCResult<CodexAsyncReplyReceipt>;

}  // namespace

// Runs once with a working folder and once without, because the folder changes two places in the
// message: cwd and workspaceRoots.
TEST(CodexDesktopIPCAsyncReplies, SteersOneReplyIntoTheRunningTurn) {
    for (bool withFolder : {true, false}) {
        DesktopClientHarness h;
        // The half second shows that the fraction survives the change to milliseconds:
        // 1,700,000,000.5 s becomes a createdAt of 1,700,000,000,500.
        h.clock->set(dateFromSeconds(1'700'000'000.5));
        h.app.threads[t1] = {owner1, stateWith(Json::array({runningTurn(Json::array({agentMessage()}))}),
                                               withFolder ? std::optional<std::string>("/work/project") : std::nullopt)};
        h.app.onRoutedRequest = [](const Json& r) { return steerConfirmation(r); };
        auto draft = draftAnswering("Red");
        // The thread id is passed in upper case, and both the receipt and the sent conversationId
        // must equal t1, the key under which the app holds the thread.
        auto receipt = h.call<Receipt>(
            [&](auto done) { h.client.respondAsyncQuestions("AAAAAAAA-1111-4111-8111-111111111111", draft, done); });
        ASSERT_TRUE(std::holds_alternative<CodexAsyncReplyReceipt>(receipt));
        EXPECT_EQ(std::get<CodexAsyncReplyReceipt>(receipt),
                  (CodexAsyncReplyReceipt{.threadID = t1, .turnID = "turn-7", .ownerID = owner1}));

        auto sent = h.app.receivedWithMethod("thread-follower-steer-turn");
        ASSERT_EQ(sent.size(), 1u);
        const Json& params = sent[0]["params"];
        const std::string reply = *draft.asyncReplyText();
        // The id is made by the client and cannot be known beforehand. It is read from the
        // message, checked for its form, and then used to build the expected values.
        const std::string id = params["clientUserMessageId"];
        EXPECT_TRUE(uuid::isCanonical(id));
        EXPECT_EQ(id, text::lowercasedASCII(id));
        // The same id appears three times: as clientUserMessageId, as the id of restoreMessage and
        // as messageThreadId. Without a folder, workspaceRoots is still present as an empty array,
        // whereas cwd is missing.
        Json context{{"prompt", reply},
                     {"messageThreadId", id},
                     {"addedFiles", Json::array()},
                     {"fileAttachments", Json::array()},
                     {"ideContext", nullptr},
                     {"imageAttachments", Json::array()},
                     {"workspaceRoots", withFolder ? Json::array({"/work/project"}) : Json::array()}};
        Json restore{{"id", id}, {"text", reply}, {"createdAt", 1'700'000'000'500.0}, {"context", context}};
        if (withFolder) restore["cwd"] = "/work/project";
        EXPECT_EQ(params,
                  (Json{{"conversationId", t1},
                        {"clientUserMessageId", id},
                        {"input", Json::array({Json{{"type", "text"}, {"text", reply}, {"text_elements", Json::array()}}})},
                        {"restoreMessage", restore},
                        {"attachments", Json::array()}}));
        EXPECT_EQ(sent[0]["targetClientId"], owner1);

        // Every reply gets a new message id.
        h.call<Receipt>([&](auto done) { h.client.respondAsyncQuestions(t1, draft, done); });
        // The app's record still holds the first reply, so two are expected and the new one is at
        // index 1.
        auto again = h.app.receivedWithMethod("thread-follower-steer-turn");
        ASSERT_EQ(again.size(), 2u);
        EXPECT_NE(again[1]["params"]["clientUserMessageId"], id);
    }
}

// Each table case spoils one thing about the turn, its questions or the draft, and must end
// without a steer message. The three checks after the table share a harness and have to run in
// their order.
TEST(CodexDesktopIPCAsyncReplies, StaleTurnsAndQuestionsSendNothing) {
    const auto draft = draftAnswering("Red");
    // One question plus three more makes four, with the original still first and unchanged.
    Json fourQuestions = agentQuestions;
    for (const char* title : {"Second?", "Third?", "Fourth?"}) fourQuestions.push_back(Json{{"question", title}});
    Json manyOptions = agentQuestions;
    // Two options plus nine make eleven.
    for (int i = 0; i < 9; ++i) manyOptions[0]["options"].push_back(Json{{"label", "o" + std::to_string(i)}});
    Json retitled = agentQuestions;
    // The item id and the options stay the same, so only comparing the question text can reveal
    // this change.
    retitled[0]["question"] = "Which color?";
    CodexAnswerDraft twoSources(CodexSessionReader::parseQuestions(agentQuestions, std::string("item-a")));
    {
        // Joins the questions of two messages into one draft. A draft made from a question list
        // starts without selections, so they are made after the join; the draft is then fully
        // answered and only its mixed sources are wrong.
        auto questions = twoSources.questions();
        auto other = CodexSessionReader::parseQuestions(agentQuestions, std::string("item-b"));
        questions.push_back(other[0]);
        twoSources = CodexAnswerDraft(questions);
        for (const auto& question : twoSources.questions()) twoSources.select(question.id, "Red");
    }
    struct Case {
        const char* why;
        Json turns;
        CodexAnswerDraft draft;
        Error expected;
    };
    // A second running turn is enough for refusal even though it has no items, since the target is
    // then ambiguous. In "answered already" the earlier reply chose Blue while the draft says Red,
    // so a reply with other answers also closes the questions.
    const Case cases[] = {
        {"two running turns",
         Json::array({runningTurn(Json::array({agentMessage()})), runningTurn(Json::array(), "turn-8")}), draft,
         Error::staleApproval()},
        {"no running turn", Json::array({runningTurn(Json::array({agentMessage()}), "turn-7", "completed")}), draft,
         Error::staleApproval()},
        {"a running turn without an id", Json::array({runningTurn(Json::array({agentMessage()}), "")}), draft,
         Error::staleApproval()},
        {"no agent message with the questions",
         Json::array({runningTurn(Json::array({Json{{"id", "item-a"}, {"type", "userMessage"}}}))}), draft,
         Error::staleApproval()},
        {"four questions now", Json::array({runningTurn(Json::array({agentMessage(fourQuestions)}))}), draft,
         Error::staleApproval()},
        {"eleven options", Json::array({runningTurn(Json::array({agentMessage(manyOptions)}))}), draft,
         Error::staleApproval()},
        {"the question changed", Json::array({runningTurn(Json::array({agentMessage(retitled)}))}), draft,
         Error::staleApproval()},
        {"questions of two messages", Json::array({runningTurn(Json::array({agentMessage()}))}), twoSources,
         Error::staleApproval()},
        {"answered already",
         Json::array({runningTurn(Json::array({agentMessage(), acceptedReply(draftAnswering("Blue"))}))}), draft,
         Error::staleApproval()},
    };
    for (const auto& c : cases) {
        DesktopClientHarness h;
        h.app.threads[t1] = {owner1, stateWith(c.turns)};
        h.app.onRoutedRequest = [](const Json& r) { return steerConfirmation(r); };
        auto outcome = h.call<Receipt>([&](auto done) { h.client.respondAsyncQuestions(t1, c.draft, done); });
        ASSERT_TRUE(std::holds_alternative<Error>(outcome)) << c.why;
        EXPECT_EQ(std::get<Error>(outcome), c.expected) << c.why;
        EXPECT_TRUE(h.app.receivedWithMethod("thread-follower-steer-turn").empty()) << c.why;
    }

    // A turn history that cannot be read, a draft without its reply, and a steer into another turn.
    DesktopClientHarness h;
    Json broken = stateWith(Json::array({runningTurn(Json::array({agentMessage()}))}));
    // The turns themselves are still good. The added history object makes the state unreadable,
    // which is reported as a protocol error and not as a stale turn.
    broken["turnHistory"] = Json{{"kind", "canonical"}};
    h.app.threads[t1] = {owner1, broken};
    EXPECT_EQ(std::get<Error>(h.call<Receipt>([&](auto done) { h.client.respondAsyncQuestions(t1, draft, done); })),
              Error::incompatibleProtocol());
    // Same questions, but nothing selected. The client can tell this from the draft alone, so the
    // connection count taken next must not move.
    CodexAnswerDraft unanswered(draft.questions());
    int connections = h.peer->connections();
    EXPECT_EQ(std::get<Error>(h.call<Receipt>([&](auto done) { h.client.respondAsyncQuestions(t1, unanswered, done); })),
              Error::unavailableDecision());
    EXPECT_EQ(h.peer->connections(), connections);
    // Puts a readable state back so that the steer is really sent; only then can the confirmation
    // for turn-8 clash with the running turn-7.
    h.app.threads[t1] = {owner1, stateWith(Json::array({runningTurn(Json::array({agentMessage()}))}))};
    h.app.onRoutedRequest = [](const Json& r) { return steerConfirmation(r, "turn-8"); };
    EXPECT_EQ(std::get<Error>(h.call<Receipt>([&](auto done) { h.client.respondAsyncQuestions(t1, draft, done); })),
              Error::submissionUnconfirmed());
}

// Looks up a reply that is already supposed to be sent, using a receipt made by hand. A missing
// reply, another owner, another turn or other answers all give false, which is a normal result and
// not an error.
TEST(CodexDesktopIPCAsyncReplies, ConfirmationLooksOnceAtTheTurn) {
    const auto draft = draftAnswering("Red");
    const CodexAsyncReplyReceipt receipt{.threadID = t1, .turnID = "turn-7", .ownerID = owner1};
    struct Case {
        const char* why;
        std::string owner;
        Json turns;
        CodexAnswerDraft draft;
        bool expected;
    };
    const Case cases[] = {
        {"accepted", owner1, Json::array({runningTurn(Json::array({agentMessage(), acceptedReply(draft)}))}), draft, true},
        {"not yet", owner1, Json::array({runningTurn(Json::array({agentMessage()}))}), draft, false},
        {"another owner", owner2, Json::array({runningTurn(Json::array({agentMessage(), acceptedReply(draft)}))}), draft,
         false},
        {"the turn is gone", owner1,
         Json::array({runningTurn(Json::array({agentMessage(), acceptedReply(draft)}), "turn-9")}), draft, false},
        {"other answers", owner1, Json::array({runningTurn(Json::array({agentMessage(), acceptedReply(draft)}))}),
         draftAnswering("Blue"), false},
    };
    for (const auto& c : cases) {
        DesktopClientHarness h;
        h.app.threads[t1] = {c.owner, stateWith(c.turns)};
        auto result =
            h.call<CodexDesktopIPCResult<bool>>([&](auto done) { h.client.confirmsAsyncReply(receipt, c.draft, done); });
        // Telling false from an error matters here: the variant must hold a bool before its value
        // is compared.
        ASSERT_TRUE(std::holds_alternative<bool>(result)) << c.why;
        EXPECT_EQ(std::get<bool>(result), c.expected) << c.why;
    }
}
