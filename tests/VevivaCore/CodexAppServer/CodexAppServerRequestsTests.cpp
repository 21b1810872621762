// The registry of the requests the Codex app-server sends: what is kept, what is answered
// at once, and the exact replies, against a channel that records them.
#include "VevivaCore/CodexAppServer/CodexAppServerRequests.h"
#include "VevivaCore/Support/Uuid.h"

#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace veviva;
using appservertest::RecordingChannel;

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

// Put into the params of the approval, permission and question builders, and compared unchanged
// with the threadID of a kept request. It is lower case, while the ids the registry makes for
// itself have no lower-case letters, so the two are hard to mix up in a failure message.
const std::string thread = "01a26f2d-95ff-77c0-8048-5d105d980a24";

// Serves both command and file change approvals. The startedAtMs value lies about 1,797,161,589
// seconds after the epoch, while the manual clock stands at 1,800,000,000, so a receivedAt taken
// from the params instead of the clock would be noticed.
Json approvalParams() {
    return {{"threadId", thread},
            {"turnId", "turn-1"},
            {"itemId", "call_1"},
            {"command", "/bin/bash -lc 'echo hi > out.txt'"},
            {"reason", "needs to write outside the sandbox"},
            {"startedAtMs", 1797161589330}};
}

// The permissions object must come back unchanged when the request is allowed, so an expected
// reply elsewhere repeats exactly this network entry.
Json permissionParams() {
    return {{"threadId", thread},
            {"turnId", "turn-1"},
            {"itemId", "call_2"},
            {"permissions", {{"network", {{"enabled", true}}}}}};
}

// The two questions differ in how complete they are. The first has a full option and one without a
// description; the second has no header and a text where the option list belongs. Such gaps must
// be read as empty values and must not get the request refused.
Json questionParams() {
    return {{"threadId", thread},
            {"turnId", "turn-1"},
            {"itemId", "call_3"},
            {"questions",
             {{{"id", "language"},
               {"header", "Language"},
               {"question", "Which language?"},
               {"options", {{{"label", "C++"}, {"description", "Matches the project"}}, {{"label", "Python"}}}},
               {"isOther", true}},
              {{"id", "secret"}, {"question", "Token?"}, {"isSecret", true}, {"options", "not a list"}}}}};
}

// Requests enter through receive(), replies collect in the channel, and change notices wait in the
// manual queue until drain() runs it. A test can therefore look at the registry between a change
// and its announcement. The member order matters: the queue is built from the clock and the
// registry from both, and the subscription is destroyed first, while the counter its callback
// writes to still exists.
struct AppServerRequests : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    // Presentation is off in a new registry, so a test that wants requests to be kept must switch
    // it on first.
    CodexAppServerRequests registry{queue, clock};
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    int notices = 0;
    Subscription subscription = registry.observeChanges([this] { ++notices; });

    // Returns the id under which the registry now lists the request, or an empty string when it
    // was answered or dropped at once. The wire id cannot serve here, because the registry gives
    // its entries ids of their own.
    std::string receive(const std::string& method, const Json& params,
                        CodexAppServerWireID wireID = CodexAppServerWireID::integer(0),
                        std::shared_ptr<RecordingChannel> on = nullptr) {
        // The new entry is found by comparing the ids before and after. Taking the last entry
        // would be wrong, because the list is sorted by time of receipt and a new request can land
        // in the middle.
        std::set<std::string> before;
        for (const auto& request : registry.pendingRequests()) before.insert(request.id);
        registry.receive(on ? on : channel, wireID, method, params);
        for (const auto& request : registry.pendingRequests())
            if (!before.count(request.id)) return request.id;
        return {};
    }
    // Counts the notices delivered by this one run of the queue. Tests call it once after setting
    // up, to use up the arrival notices, so that the next call counts just the change under test.
    int drain() {
        int before = notices;
        queue->drain();
        return notices - before;
    }
};

}  // namespace

TEST_F(AppServerRequests, WhilePresentationIsOffEveryRequestIsAnsweredAtOnceAndNothingIsListed) {
    registry.receive(channel, CodexAppServerWireID::integer(0), "item/commandExecution/requestApproval", approvalParams());
    registry.receive(channel, CodexAppServerWireID::integer(1), "item/fileChange/requestApproval", approvalParams());
    registry.receive(channel, CodexAppServerWireID::text("p"), "item/permissions/requestApproval", permissionParams());
    registry.receive(channel, CodexAppServerWireID::integer(3), "item/tool/requestUserInput", questionParams());

    // The replies are recorded in the order of the calls above, so index 0 belongs to the command
    // approval and index 3 to the questions.
    auto replies = channel->replies();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].id, Json(0));
    EXPECT_EQ(replies[0].result, Json({{"decision", "decline"}}));
    EXPECT_EQ(replies[1].result, Json({{"decision", "decline"}}));
    EXPECT_EQ(replies[2].id, Json("p"));
    // A permission request has no decision field. Declining it means granting an empty set for the
    // turn.
    EXPECT_EQ(replies[2].result, Json({{"permissions", Json::object()}, {"scope", "turn"}}));
    EXPECT_EQ(replies[3].code, -32800);
    EXPECT_EQ(replies[3].message, "No Zadadizu UI approval");
    EXPECT_TRUE(registry.pendingRequests().empty());
    // Requests that were never listed do not change the list, so no notice may be queued for them.
    EXPECT_EQ(drain(), 0);
}

TEST_F(AppServerRequests, AKeptRequestCarriesItsParamsAndIsAnnouncedOnTheMainQueue) {
    registry.setPresentationEnabled(true);
    EXPECT_EQ(drain(), 0);  // switching on changes nothing pending
    registry.receive(channel, CodexAppServerWireID::integer(7), "item/commandExecution/requestApproval", approvalParams());
    EXPECT_EQ(notices, 0);  // queued, never called on the receiving thread
    EXPECT_EQ(drain(), 1);
    EXPECT_TRUE(channel->replies().empty());

    auto pending = registry.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    const auto& request = pending[0];
    // The registry's id is a canonical UUID without lower-case letters, unrelated to wire id 7.
    // Wire ids can repeat across connections, so they could not identify an entry.
    EXPECT_TRUE(uuid::isCanonical(request.id));
    EXPECT_TRUE(std::none_of(request.id.begin(), request.id.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(request.threadID, thread);
    EXPECT_EQ(request.turnID, "turn-1");
    EXPECT_EQ(request.itemID, "call_1");
    EXPECT_EQ(request.method, "item/commandExecution/requestApproval");
    EXPECT_EQ(request.kind, Kind::commandApproval);
    EXPECT_EQ(request.command, "/bin/bash -lc 'echo hi > out.txt'");
    EXPECT_EQ(request.reason, "needs to write outside the sandbox");
    EXPECT_TRUE(request.questions.empty());
    // Compared after parsing, so the test leaves the key order and spacing of the stored text
    // open. Params without a field of their own, such as startedAtMs, are still found there.
    EXPECT_EQ(Json::parse(request.rawParams), approvalParams());
    EXPECT_EQ(request.receivedAt, clock->now());
}

TEST_F(AppServerRequests, QuestionsAreParsedWithTheirOptionsAndFlags) {
    registry.setPresentationEnabled(true);
    receive("item/tool/requestUserInput", questionParams());
    auto pending = registry.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].kind, Kind::userInput);
    EXPECT_FALSE(pending[0].command);
    // Shows the fallbacks: the missing description and header become empty strings, options that
    // are not a list become no options, and missing flags become false.
    EXPECT_EQ(pending[0].questions,
              (std::vector<CodexAppServerQuestion>{
                  {.id = "language",
                   .header = "Language",
                   .question = "Which language?",
                   .options = {{"C++", "Matches the project"}, {"Python", ""}},
                   .isOther = true,
                   .isSecret = false},
                  {.id = "secret", .header = "", .question = "Token?", .options = {}, .isOther = false, .isSecret = true}}));
}

// Presentation is on here, so these refusals come from the content of the request and not from the
// switch. A refused request gets its error at once and leaves neither an entry nor a notice.
TEST_F(AppServerRequests, RequestsThatCannotBeShownAreRefusedWithTheirErrorCode) {
    registry.setPresentationEnabled(true);
    struct Case {
        const char* method;
        Json params;
        long long code;
        const char* message;
    };
    // An unknown method, a method in the wrong letter case and a missing or non-text threadId
    // share one code. Unusable questions have another: no list, an empty list, an entry that is a
    // plain text, or entries lacking either the question or the id.
    const Case cases[] = {
        {"item/unknown/requestApproval", approvalParams(), -32601, "Unsupported App Server request"},
        {"item/commandExecution/requestApproval", Json::object(), -32601, "Unsupported App Server request"},
        {"item/commandExecution/requestApproval", {{"threadId", 42}}, -32601, "Unsupported App Server request"},
        {"item/commandexecution/requestApproval", approvalParams(), -32601, "Unsupported App Server request"},
        {"item/tool/requestUserInput", {{"threadId", thread}}, -32602, "Invalid request_user_input questions"},
        {"item/tool/requestUserInput",
         {{"threadId", thread}, {"questions", Json::array()}},
         -32602,
         "Invalid request_user_input questions"},
        {"item/tool/requestUserInput",
         {{"threadId", thread}, {"questions", {"a text"}}},
         -32602,
         "Invalid request_user_input questions"},
        {"item/tool/requestUserInput",
         {{"threadId", thread}, {"questions", {{{"id", "q"}}, {{"question", "Why?"}}}}},
         -32602,
         "Invalid request_user_input questions"},
    };
    for (const auto& c : cases) {
        auto before = channel->replies().size();
        registry.receive(channel, CodexAppServerWireID::integer(5), c.method, c.params);
        auto replies = channel->replies();
        // Stops the test when no reply was added, since back() would then read the reply of the
        // previous case, or of an empty list in the first one.
        ASSERT_EQ(replies.size(), before + 1) << c.method << " " << c.params;
        EXPECT_EQ(replies.back().code, c.code) << c.params;
        EXPECT_EQ(replies.back().message, c.message) << c.params;
    }
    EXPECT_TRUE(registry.pendingRequests().empty());
    EXPECT_EQ(drain(), 0);
}

TEST_F(AppServerRequests, ApprovalRepliesForEachKind) {
    registry.setPresentationEnabled(true);
    struct Case {
        const char* method;
        Json params;
        bool allow;
        Json result;
    };
    const Case cases[] = {
        {"item/commandExecution/requestApproval", approvalParams(), true, {{"decision", "accept"}}},
        {"item/commandExecution/requestApproval", approvalParams(), false, {{"decision", "decline"}}},
        {"item/fileChange/requestApproval", approvalParams(), true, {{"decision", "accept"}}},
        {"item/fileChange/requestApproval", approvalParams(), false, {{"decision", "decline"}}},
        {"item/permissions/requestApproval",
         permissionParams(),
         true,
         {{"permissions", {{"network", {{"enabled", true}}}}}, {"scope", "turn"}}},
        {"item/permissions/requestApproval",
         permissionParams(),
         false,
         {{"permissions", Json::object()}, {"scope", "turn"}}},
    };
    for (const auto& c : cases) {
        // The same wire id is used in each round. That works because the previous request has been
        // answered and removed by then.
        auto id = receive(c.method, c.params, CodexAppServerWireID::text("w"));
        // Uses up the arrival notice, so the single notice counted after the response is the one
        // for the removal.
        drain();
        EXPECT_TRUE(registry.respondApproval(id, c.allow));
        EXPECT_EQ(drain(), 1);
        EXPECT_EQ(channel->replies().back().id, Json("w"));
        EXPECT_EQ(channel->replies().back().result, c.result) << c.method << " allow " << c.allow;
        EXPECT_TRUE(registry.pendingRequests().empty());
        EXPECT_FALSE(registry.respondApproval(id, c.allow));  // answered once only
    }
}

// A malformed permissions value does not stop the request from being kept; it is noticed when the
// user allows it. The result is then false although an error reply went out and the entry is gone,
// so false does not mean that the request can be answered again.
TEST_F(AppServerRequests, AllowingAPermissionRequestWithoutPermissionsIsRefusedAndTheRequestIsGone) {
    registry.setPresentationEnabled(true);
    auto params = permissionParams();
    params["permissions"] = "network";
    auto id = receive("item/permissions/requestApproval", params);
    EXPECT_FALSE(registry.respondApproval(id, true));
    EXPECT_EQ(channel->replies().back().code, -32602);
    EXPECT_EQ(channel->replies().back().message, "Invalid permission request");
    EXPECT_TRUE(registry.pendingRequests().empty());
}

// Here false means that nothing happened: no reply, no notice, and both requests can still be
// answered. Checking the kind before removing the entry is what keeps a mistaken call from losing
// a request.
TEST_F(AppServerRequests, DecisionsOfTheWrongKindAreRefusedAndTheRequestStays) {
    registry.setPresentationEnabled(true);
    auto question = receive("item/tool/requestUserInput", questionParams());
    auto approval = receive("item/commandExecution/requestApproval", approvalParams());
    drain();
    EXPECT_FALSE(registry.respondApproval(question, true));
    EXPECT_FALSE(registry.respondApproval(question, false));
    EXPECT_FALSE(registry.respondQuestions(approval, {{"language", {"C++"}}}));
    EXPECT_FALSE(registry.respondApproval("no-such-id", true));
    EXPECT_FALSE(registry.cancel("no-such-id"));
    EXPECT_TRUE(channel->replies().empty());
    EXPECT_EQ(registry.pendingRequests().size(), 2u);
    EXPECT_EQ(drain(), 0);
}

TEST_F(AppServerRequests, AnswersMustCoverExactlyTheQuestionsWithNonBlankTexts) {
    registry.setPresentationEnabled(true);
    auto id = receive("item/tool/requestUserInput", questionParams());
    using Answers = std::map<std::string, std::vector<std::string>>;
    // In order: one question unanswered, an answer to a question that was not asked, an empty
    // answer list, a text of white space that includes the wide space U+3000, and a blank text
    // next to a good one. One blank text is enough to refuse the whole set.
    const Answers refused[] = {
        {{"language", {"C++"}}},
        {{"language", {"C++"}}, {"secret", {"x"}}, {"extra", {"y"}}},
        {{"language", {"C++"}}, {"secret", {}}},
        {{"language", {"C++"}}, {"secret", {" \n\u3000"}}},
        {{"language", {"C++", ""}}, {"secret", {"x"}}},
    };
    for (const auto& answers : refused) EXPECT_FALSE(registry.respondQuestions(id, answers));
    EXPECT_TRUE(channel->replies().empty());
    ASSERT_EQ(registry.pendingRequests().size(), 1u);

    // Blankness is tested without changing the text: " C++ " is sent with its spaces. A question
    // may have several answers, and the one without usable options takes free text.
    EXPECT_TRUE(registry.respondQuestions(id, {{"language", {" C++ ", "Python"}}, {"secret", {"s3cret"}}}));
    auto reply = channel->replies().back();
    EXPECT_EQ(
        reply.result,
        Json({{"answers", {{"language", {{"answers", {" C++ ", "Python"}}}}, {"secret", {{"answers", {"s3cret"}}}}}}}));
    EXPECT_TRUE(registry.pendingRequests().empty());
}

// Approvals of commands have a cancel decision of their own. Permission requests and questions
// have none, so cancelling them is sent as an error.
TEST_F(AppServerRequests, CancellingRepliesPerKindAndOnlyOnce) {
    registry.setPresentationEnabled(true);
    auto command = receive("item/commandExecution/requestApproval", approvalParams());
    auto permissions = receive("item/permissions/requestApproval", permissionParams());
    auto question = receive("item/tool/requestUserInput", questionParams());
    drain();
    EXPECT_TRUE(registry.cancel(command));
    EXPECT_EQ(channel->replies().back().result, Json({{"decision", "cancel"}}));
    EXPECT_TRUE(registry.cancel(permissions));
    EXPECT_EQ(channel->replies().back().code, -32800);
    EXPECT_EQ(channel->replies().back().message, "User cancelled in Zadadizu");
    EXPECT_TRUE(registry.cancel(question));
    EXPECT_EQ(channel->replies().back().code, -32800);
    EXPECT_EQ(channel->replies().back().message, "User cancelled in Zadadizu");
    // Three separate cancellations give three notices, unlike switching presentation off, which
    // removes any number of entries with one.
    EXPECT_EQ(drain(), 3);
    EXPECT_FALSE(registry.cancel(command));
    EXPECT_EQ(channel->replies().size(), 3u);
}

TEST_F(AppServerRequests, SwitchingPresentationOffAnswersEverythingPendingAndAnnouncesOnce) {
    registry.setPresentationEnabled(true);
    receive("item/commandExecution/requestApproval", approvalParams(), CodexAppServerWireID::integer(1));
    receive("item/permissions/requestApproval", permissionParams(), CodexAppServerWireID::integer(2));
    receive("item/tool/requestUserInput", questionParams(), CodexAppServerWireID::integer(3));
    drain();
    registry.setPresentationEnabled(false);
    EXPECT_EQ(drain(), 1);
    auto replies = channel->replies();
    ASSERT_EQ(replies.size(), 3u);
    // Keyed by wire id, because the order in which the pending requests are answered is not part
    // of what is checked.
    std::map<Json, RecordingChannel::Reply> byID;
    for (const auto& reply : replies) byID[reply.id] = reply;
    EXPECT_EQ(byID[Json(1)].result, Json({{"decision", "decline"}}));
    EXPECT_EQ(byID[Json(2)].result, Json({{"permissions", Json::object()}, {"scope", "turn"}}));
    EXPECT_EQ(byID[Json(3)].message, "No Zadadizu UI approval");
    EXPECT_TRUE(registry.pendingRequests().empty());

    // Switching off again finds nothing pending, so it may neither announce nor answer a second
    // time.
    registry.setPresentationEnabled(false);
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(channel->replies().size(), 3u);
}

// Four entries are set up: integer 4 twice on one channel, integer 4 on another, and text "5" on
// the first. Resolving integer 4 on the first channel takes both of its duplicates with one notice
// and leaves two; closing that channel then takes "5" and leaves the entry of the other channel.
TEST_F(AppServerRequests, WithdrawnRequestsGoByConnectionAndExactWireID) {
    registry.setPresentationEnabled(true);
    auto other = std::make_shared<RecordingChannel>();
    receive("item/commandExecution/requestApproval", approvalParams(), CodexAppServerWireID::integer(4));
    receive("item/commandExecution/requestApproval", approvalParams(), CodexAppServerWireID::integer(4));
    receive("item/commandExecution/requestApproval", approvalParams(), CodexAppServerWireID::integer(4), other);
    receive("item/commandExecution/requestApproval", approvalParams(), CodexAppServerWireID::text("5"));
    drain();
    auto pending = registry.pendingRequests();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_NE(pending[0].id, pending[1].id);

    registry.resolved(*channel, CodexAppServerWireID::text("4"));  // a text id is another id
    EXPECT_EQ(drain(), 0);
    registry.resolved(*channel, CodexAppServerWireID::integer(4));
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(registry.pendingRequests().size(), 2u);
    registry.connectionClosed(*channel);
    EXPECT_EQ(drain(), 1);
    pending = registry.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(channel->replies().empty());  // withdrawn requests get no reply
    EXPECT_TRUE(other->replies().empty());

    registry.connectionClosed(*other);
    // The id comes from a copy of the list made before the other channel closed. An id that a user
    // interface still shows must be refused quietly once its request is gone.
    EXPECT_FALSE(registry.respondApproval(pending[0].id, true));
    EXPECT_TRUE(other->replies().empty());
}

// The entry is given up even when the reply cannot be written, so a caller that gets false here
// cannot try the same id again.
TEST_F(AppServerRequests, AFailedWriteGivesFalseAndTheRequestIsNotPutBack) {
    registry.setPresentationEnabled(true);
    auto id = receive("item/commandExecution/requestApproval", approvalParams());
    channel->failing = true;
    EXPECT_FALSE(registry.respondApproval(id, true));
    EXPECT_TRUE(registry.pendingRequests().empty());
}

// The channel is already closed when its request arrives. Keeping it would list something nobody
// can answer, and the close that would have removed it is already past.
TEST_F(AppServerRequests, ARequestFromAStoppedConnectionIsNotKept) {
    registry.setPresentationEnabled(true);
    channel->closed = true;
    registry.receive(channel, CodexAppServerWireID::integer(1), "item/commandExecution/requestApproval", approvalParams());
    EXPECT_TRUE(registry.pendingRequests().empty());
    EXPECT_EQ(drain(), 0);
}

TEST_F(AppServerRequests, RequestsAreListedEarliestFirst) {
    registry.setPresentationEnabled(true);
    clock->advance(10);
    auto late = receive("item/commandExecution/requestApproval", approvalParams());
    // The clock goes back, so the requests carry the times 10, 5 and 5 in order of arrival. The
    // list must begin with the two at 5, in the order they came, and end with the one at 10.
    clock->advance(-5);
    auto early = receive("item/fileChange/requestApproval", approvalParams());
    auto sameTime = receive("item/tool/requestUserInput", questionParams());
    auto pending = registry.pendingRequests();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].id, early);
    EXPECT_EQ(pending[1].id, sameTime);
    EXPECT_EQ(pending[2].id, late);
}

TEST_F(AppServerRequests, ListenersAreCalledUntilTheirSubscriptionEnds) {
    registry.setPresentationEnabled(true);
    receive("item/commandExecution/requestApproval", approvalParams());
    // The notice was queued while the subscription was still alive. Ending the subscription before
    // the queue runs must suppress it, or a callback could reach an owner that is already gone.
    subscription.reset();
    EXPECT_EQ(drain(), 0);
}

TEST(CodexAppServerKinds, MethodsAndWireIDs) {
    // Each kind must survive the way to its method name and back, so two kinds sharing a name, or
    // a name missing in one direction, would show up here.
    for (auto kind : CodexAppServerPendingRequestKinds::allCases)
        EXPECT_EQ(CodexAppServerPendingRequestKinds::forMethod(CodexAppServerPendingRequestKinds::method(kind)), kind);
    EXPECT_FALSE(CodexAppServerPendingRequestKinds::forMethod("execCommandApproval"));

    // A wire id is an integer or a text. The float 3.0 counts as the integer 3, while 1.5, an
    // array and a null pointer give no id.
    const Json number = 12, text = "12", fraction = 1.5, integralFloat = 3.0, list = Json::array();
    EXPECT_EQ(CodexAppServerWireID::from(&number), CodexAppServerWireID::integer(12));
    EXPECT_EQ(CodexAppServerWireID::from(&text), CodexAppServerWireID::text("12"));
    EXPECT_NE(CodexAppServerWireID::integer(12), CodexAppServerWireID::text("12"));
    // Equality does not demand different hashes; the test asks for them so that number 12 and text
    // "12" do not share a hash value.
    EXPECT_NE(std::hash<CodexAppServerWireID>()(CodexAppServerWireID::integer(12)),
              std::hash<CodexAppServerWireID>()(CodexAppServerWireID::text("12")));
    EXPECT_FALSE(CodexAppServerWireID::from(&fraction));
    EXPECT_EQ(CodexAppServerWireID::from(&integralFloat), CodexAppServerWireID::integer(3));
    EXPECT_FALSE(CodexAppServerWireID::from(&list));
    EXPECT_FALSE(CodexAppServerWireID::from(nullptr));
    // The id must go back in the type it came in, 0 without quotes and "0" with them, or the other
    // side could not match the reply to its request.
    EXPECT_EQ(CodexAppServerWireID::integer(0).json().dump(), "0");
    EXPECT_EQ(CodexAppServerWireID::text("0").json().dump(), "\"0\"");
}
