// Answering asynchronous Codex questions through the control socket, against a scripted
// daemon of our own: the validation reads, the steer and the confirmation listings.
#include "VevivaCore/CodexAppServer/CodexDaemonClient.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/CodexAppServer/DaemonPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

using namespace veviva;
using daemonpeer::Side;
using desktoppeer::FramedConnection;
using desktoppeer::FramedPeer;
using testsupport::TempDir;
using Kind = CodexDesktopIPCError::Kind;
namespace fs = std::filesystem;

namespace {

// Kept in lower case on purpose: a later case sends the upper-case form and has the daemon report
// this one.
const std::string thread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// The first question is answered by picking one of its options; the second has isOther set, so it
// can take free text.
Json questionsJSON() {
    return Json::parse(R"([
        {"id":"scope","header":"Scope","question":"Which folder?","options":[
            {"label":"src","description":"sources only"},{"label":"all","description":"everything"}]},
        {"id":"tests","header":"Tests","question":"Run the tests?","isOther":true,"options":[
            {"label":"yes","description":""}]}])");
}

// A complete draft: one chosen option and one custom text. Its source "item-ask" equals the id in
// agentMessage, which ties the draft to the item the daemon lists. Passing changed questions gives
// a draft for those instead.
CodexAnswerDraft answeredDraft(const Json& questions = questionsJSON()) {
    CodexAnswerDraft draft(CodexSessionReader::parseQuestions(questions, std::string("item-ask")));
    draft.select(draft.questions()[0].id, "src");
    draft.setCustomAnswer(draft.questions()[1].id, "only the fast ones");
    return draft;
}

Json agentMessage(const Json& questions = questionsJSON()) {
    return {{"type", "agentMessage"}, {"id", "item-ask"}, {"text", "Two questions."}, {"questions", questions}};
}

// Builds the item from the same asyncReplyText that the client sends as steer input. The draft
// must be fully answered, since the optional text is dereferenced.
Json acceptedReply(const CodexAnswerDraft& draft) {
    return {{"type", "userMessage"},
            {"id", "item-reply"},
            {"content", Json::array({{{"type", "text"}, {"text", *draft.asyncReplyText()}}})}};
}

// The daemon's side: one thread whose newest turn runs, its items served in pages, the
// steer answered, and the reply showing up at a chosen listing after the steer.
struct FakeDaemon {
    fs::path home;
    std::optional<std::string> reportedThreadID;  // thread/read's id; the asked one when empty
    Json turns = Json::array({{{"id", "turn-1"}, {"status", "inProgress"}}});
    std::vector<Json> items{{{"type", "userMessage"}, {"id", "item-0"}, {"content", Json::array()}}, agentMessage()};
    std::size_t pageSize = 100;
    std::string itemsTurnID = "turn-1";
    bool repeatCursor = false;
    std::optional<Json> steerResponse;  // the response without its id; {"result":{"turnId":"turn-1"}} when empty
    std::optional<Json> reply;          // the accepted reply item that shows up after the steer
    int shownAtListing = 1;             // the listing after the steer that first shows it; 0: never
    // Called with a count starting at 1, before the reply is considered for that listing. It runs
    // while respond holds the mutex, so it must not call methods() or lock the mutex itself.
    std::function<void(int listing)> onListingAfterSteer;

    std::mutex mutex;
    std::vector<Json> requests;
    // Counts item requests, not complete listings: when the items span several pages, each page
    // asked for after the steer adds one.
    int listingsAfterSteer = 0;
    bool steered = false;

    std::vector<std::string> methods() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& request : requests) out.push_back(request["method"]);
        return out;
    }

    Json respond(const Json& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        const std::string method = request["method"];
        const Json& params = request["params"];
        if (method == "initialize") return {{"result", {{"codexHome", home.string()}}}};
        if (method == "thread/read")
            return {{"result", {{"thread", {{"id", reportedThreadID.value_or(params["threadId"].get<std::string>())}}}}}};
        if (method == "thread/turns/list") return {{"result", {{"data", turns}}}};
        if (method == "turn/steer") {
            // Set even when the scripted response is an error, so listingsAfterSteer also reveals
            // a client that goes on to look for confirmation after a refused steer.
            steered = true;
            return steerResponse.value_or(Json{{"result", {{"turnId", "turn-1"}}}});
        }
        if (method == "thread/items/list") {
            // The reply is added to a copy, so items stays as the test set it up and the reply
            // never piles up over repeated listings.
            std::vector<Json> list = items;
            if (steered) {
                ++listingsAfterSteer;
                if (onListingAfterSteer) onListingAfterSteer(listingsAfterSteer);
                if (reply && shownAtListing > 0 && listingsAfterSteer >= shownAtListing) list.push_back(*reply);
            }
            std::size_t page = 0;
            // Dropping the seven characters of "cursor-" leaves the page number: "cursor-2" asks
            // for page 2, and a request without a cursor gets page 0.
            if (params.contains("cursor")) page = std::stoul(params["cursor"].get<std::string>().substr(7));
            Json data = Json::array();
            // Page p covers the items from p * pageSize up to the next multiple. With a page size
            // of 1 and three items, page 2 holds only index 2; a page past the end is empty.
            for (std::size_t i = page * pageSize; i < list.size() && i < (page + 1) * pageSize; ++i)
                data.push_back({{"turnId", itemsTurnID}, {"item", list[i]}});
            Json result{{"data", data}, {"nextCursor", nullptr}};
            // A cursor is given only while items remain. With two items and a page size of 1, page
            // 0 yields "cursor-1" because 1 < 2, and page 1 yields null. With repeatCursor the
            // answer names page 1 each time, even on page 1 itself.
            if ((page + 1) * pageSize < list.size())
                result["nextCursor"] = "cursor-" + std::to_string(repeatCursor ? 1 : page + 1);
            return {{"result", result}};
        }
        return {{"error", {{"message", "unknown method"}}}};
    }

    FramedPeer::Script script() {
        // The script keeps a pointer to this daemon, so the daemon must outlive the peer. The
        // tests ensure it by declaring the fixture before the peer, which is then destroyed first.
        return [this](FramedConnection& connection) {
            Side side(connection);
            side.handshake();
            while (auto request = side.readRequest()) {
                Json response = respond(*request);
                // The request's id is copied into the response here, so scripted responses are
                // written without one.
                response["id"] = (*request)["id"];
                side.sendJSON(response);
            }
        };
    }
};

// Joins the fake daemon, the socket path the client derives from its home, and a controllable
// clock. Pauses are recorded instead of slept, so waiting costs no time and can be checked
// exactly.
struct ClientFixture {
    TempDir root;
    fs::path home = root / "codex";
    fs::path socket = home / "app-server-control" / "app-server-control.sock";
    FakeDaemon daemon;
    std::vector<double> pauses;
    // Seconds added to the real uptime to make time seem to pass. It is shared because the clock
    // function keeps its own reference, and atomic because the daemon's side can change it while
    // the client reads it.
    std::shared_ptr<std::atomic<double>> offset = std::make_shared<std::atomic<double>>(0.0);

    ClientFixture() {
        fs::create_directories(home);
        daemon.home = home;
        // By default the daemon shows exactly the reply that answeredDraft produces, so a test
        // that changes nothing ends with a confirmed receipt.
        daemon.reply = acceptedReply(answeredDraft());
    }
    CodexDaemonClient client(double timeout = 15) {
        CodexDaemonConnection::Options options;
        options.pause = [this](double seconds) { pauses.push_back(seconds); };
        options.uptime = [offset = offset] { return CodexDesktopIPCSession::systemUptime() + offset->load(); };
        return CodexDaemonClient(home, std::nullopt, timeout, options);
    }
};

// Empty means that the call succeeded. Only CodexDesktopIPCError is translated; other exceptions
// reach the test.
std::optional<Kind> failureOf(const CodexDaemonClient& client, const std::string& threadID, const CodexAnswerDraft& draft) {
    try {
        client.respondAsyncQuestionsNow(threadID, draft);
    } catch (const CodexDesktopIPCError& error) {
        return error.kind();
    }
    return std::nullopt;
}

}  // namespace

TEST(CodexDaemonClient, ValidatesSteersAndConfirmsAtTheSecondListing) {
    ClientFixture f;
    f.daemon.shownAtListing = 2;
    FramedPeer peer(f.socket, f.daemon.script());
    const auto draft = answeredDraft();
    auto receipt = f.client().respondAsyncQuestionsNow(thread, draft);
    // The connection has to be over before the recorded requests are compared, so that none can
    // still be added.
    peer.waitForEnded(1);
    EXPECT_EQ(receipt, (CodexDaemonReplyReceipt{thread, "turn-1", true}));
    // The first listing after the steer lacks the reply, one pause follows, and the second listing
    // shows it, hence a single 0.3.
    EXPECT_EQ(f.pauses, std::vector<double>{0.3});
    EXPECT_EQ(f.daemon.methods(),
              (std::vector<std::string>{"initialize", "thread/read", "thread/turns/list", "thread/items/list", "turn/steer",
                                        "thread/items/list", "thread/items/list"}));
    // Taken only now because methods() above locks the same non-recursive mutex; holding it
    // earlier would deadlock.
    std::lock_guard lock(f.daemon.mutex);
    // Descending order with a limit of 1 asks for the newest turn alone, which is the one the
    // answer has to go to.
    EXPECT_EQ(f.daemon.requests[2]["params"],
              Json::parse(R"({"threadId":")" + thread + R"(","limit":1,"sortDirection":"desc","itemsView":"notLoaded"})"));
    EXPECT_EQ(f.daemon.requests[3]["params"],
              Json::parse(R"({"threadId":")" + thread + R"(","turnId":"turn-1","limit":100,"sortDirection":"asc"})"));
    // The expected turn id binds the steer to the turn that was just validated, so the daemon can
    // refuse it if another turn has begun.
    EXPECT_EQ(f.daemon.requests[4]["params"],
              (Json{{"threadId", thread},
                    {"expectedTurnId", "turn-1"},
                    {"input", Json::array({{{"type", "text"}, {"text", *draft.asyncReplyText()}}})}}));
}

TEST(CodexDaemonClient, UnseenReplyGivesAnUnconfirmedReceipt) {
    {
        // Time enough: five listings with four pauses between them.
        ClientFixture f;
        f.daemon.shownAtListing = 0;
        FramedPeer peer(f.socket, f.daemon.script());
        auto receipt = f.client().respondAsyncQuestionsNow(thread, answeredDraft());
        EXPECT_EQ(receipt, (CodexDaemonReplyReceipt{thread, "turn-1", false}));
        EXPECT_EQ(f.pauses, std::vector<double>(4, 0.3));
        EXPECT_EQ(f.daemon.listingsAfterSteer, 5);
    }
    {
        // 0.3 s or less left after an unseen listing: no pause, no second listing.
        ClientFixture f;
        f.daemon.shownAtListing = 2;
        // The clock jumps by 14.71 s during the first listing, leaving at most 0.29 s of the 15 s
        // limit. That is less than one 0.3 s pause, so the client must stop although the second
        // listing would have shown the reply.
        f.daemon.onListingAfterSteer = [&](int) { f.offset->store(15 - 0.29); };
        FramedPeer peer(f.socket, f.daemon.script());
        auto receipt = f.client(15).respondAsyncQuestionsNow(thread, answeredDraft());
        EXPECT_FALSE(receipt.confirmed);
        EXPECT_TRUE(f.pauses.empty());
        EXPECT_EQ(f.daemon.listingsAfterSteer, 1);
    }
}

TEST(CodexDaemonClient, StaleAnswersAreNeverSteered) {
    struct Case {
        const char* name;
        std::function<void(FakeDaemon&)> change;
    };
    // Each case changes one thing in a setup that otherwise succeeds, so the refusal can be put
    // down to that change. The message cases rely on the agent message being the last item.
    const std::vector<Case> cases{
        {"turn completed", [](FakeDaemon& d) { d.turns[0]["status"] = "completed"; }},
        {"turn without id", [](FakeDaemon& d) { d.turns[0].erase("id"); }},
        {"no turn", [](FakeDaemon& d) { d.turns = Json::array(); }},
        {"two turns", [](FakeDaemon& d) { d.turns.push_back(d.turns[0]); }},
        {"agent message gone", [](FakeDaemon& d) { d.items.pop_back(); }},
        {"question title changed",
         [](FakeDaemon& d) {
             Json q = questionsJSON();
             q[0]["question"] = "Which folders?";
             d.items.back() = agentMessage(q);
         }},
        {"option added",
         [](FakeDaemon& d) {
             Json q = questionsJSON();
             q[1]["options"].push_back({{"label", "no"}, {"description", ""}});
             d.items.back() = agentMessage(q);
         }},
        {"eleven options",
         [](FakeDaemon& d) {
             Json q = questionsJSON();
             // One option is already there, so ten more make eleven.
             for (int i = 0; i < 10; ++i) q[1]["options"].push_back({{"label", std::to_string(i)}});
             d.items.back() = agentMessage(q);
         }},
        {"answered already", [](FakeDaemon& d) { d.items.push_back(acceptedReply(answeredDraft())); }},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        c.change(f.daemon);
        FramedPeer peer(f.socket, f.daemon.script());
        EXPECT_EQ(failureOf(f.client(), thread, answeredDraft()), Kind::staleApproval) << c.name;
        peer.waitForEnded(1);
        auto methods = f.daemon.methods();
        // The error kind alone would not prove that nothing was sent; the count shows that the
        // refusal came before the steer.
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "turn/steer"), 0) << c.name;
    }
}

TEST(CodexDaemonClient, ItemPagesAndProtocolFaults) {
    {
        // Three pages, the question on the last: every page is read, in order.
        ClientFixture f;
        f.daemon.pageSize = 1;
        // With item-r in front, the order is item-r, item-0, item-ask, so the question sits on
        // page 2.
        f.daemon.items.insert(f.daemon.items.begin(), Json{{"type", "reasoning"}, {"id", "item-r"}});
        f.daemon.reply.reset();
        f.daemon.shownAtListing = 0;
        FramedPeer peer(f.socket, f.daemon.script());
        EXPECT_FALSE(f.client().respondAsyncQuestionsNow(thread, answeredDraft()).confirmed);
        peer.waitForEnded(1);
        std::lock_guard lock(f.daemon.mutex);
        // Requests 0 to 2 are initialize, thread/read and thread/turns/list, and request 3 is the
        // first item page without a cursor. The two cursors therefore appear at 4 and 5, and the
        // steer follows at 6.
        EXPECT_EQ(f.daemon.requests[4]["params"]["cursor"], "cursor-1");
        EXPECT_EQ(f.daemon.requests[5]["params"]["cursor"], "cursor-2");
        EXPECT_EQ(f.daemon.requests[6]["method"], "turn/steer");
    }
    struct Case {
        const char* name;
        std::function<void(FakeDaemon&)> change;
        std::string threadID;
        Kind kind;
    };
    // The upper-case form is still accepted as a thread id, so the request reaches the daemon; the
    // mismatch arises only when the reported id is compared with the asked one. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    std::string upper = thread;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<Case> cases{
        {"upper-case id reported in lower case", [&](FakeDaemon& d) { d.reportedThreadID = thread; }, upper,
         Kind::incompatibleProtocol},
        {"items of another turn", [](FakeDaemon& d) { d.itemsTurnID = "turn-0"; }, thread, Kind::incompatibleProtocol},
        {"a repeated cursor",
         [](FakeDaemon& d) {
             d.pageSize = 1;
             d.repeatCursor = true;
             // The third item is needed: with only two, page 1 would be the last and would return
             // no cursor, so nothing would repeat.
             d.items.push_back({{"type", "reasoning"}, {"id", "r"}});
         },
         thread, Kind::incompatibleProtocol},
        {"more than sixteen pages",
         [](FakeDaemon& d) {
             d.pageSize = 1;
             // Sixteen items on top of the two default ones make eighteen pages of one item each.
             for (int i = 0; i < 16; ++i) d.items.push_back({{"type", "reasoning"}, {"id", "r" + std::to_string(i)}});
         },
         thread, Kind::invalidFrame},
        {"steer answered for another turn",
         [](FakeDaemon& d) {
             // The daemon took the text but named another turn, so the outcome is unknown rather
             // than refused. An error answer, as in the next case, is a clear rejection and gets a
             // different kind.
             d.steerResponse = Json{{"result", {{"turnId", "turn-2"}}}};
         },
         thread, Kind::submissionUnconfirmed},
        {"steer refused",
         [](FakeDaemon& d) {
             d.steerResponse = Json{{"error", {{"message", "turn mismatch"}}}};
         },
         thread, Kind::rejected},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        c.change(f.daemon);
        FramedPeer peer(f.socket, f.daemon.script());
        EXPECT_EQ(failureOf(f.client(), c.threadID, answeredDraft()), c.kind) << c.name;
        peer.waitForEnded(1);
        EXPECT_EQ(f.daemon.listingsAfterSteer, 0) << c.name;  // no confirmation after a failed steer
    }
}

TEST(CodexDaemonClient, RefusedBeforeAnyConnection) {
    ClientFixture f;
    // The peer is listening although no connection is expected; without it, a count of zero would
    // prove nothing.
    FramedPeer peer(f.socket, f.daemon.script());
    EXPECT_EQ(failureOf(f.client(), "not-a-uuid", answeredDraft()), Kind::invalidThreadID);
    // Both questions are answered below, so what makes this draft unusable is the absent source
    // item.
    CodexAnswerDraft sourceless(CodexSessionReader::parseQuestions(questionsJSON(), std::nullopt));
    sourceless.select(sourceless.questions()[0].id, "src");
    sourceless.setCustomAnswer(sourceless.questions()[1].id, "x");
    EXPECT_EQ(failureOf(f.client(), thread, sourceless), Kind::unavailableDecision);
    // A draft rebuilt from the questions alone has its source but none of the answers.
    EXPECT_EQ(failureOf(f.client(), thread, CodexAnswerDraft(answeredDraft().questions())), Kind::unavailableDecision);
    EXPECT_EQ(peer.connections(), 0);
}

TEST(CodexDaemonClient, MissingSocket) {
    TempDir root;
    // The folder is empty, so the socket path can be computed but nothing is there to connect to.
    CodexDaemonClient client(root.path(), std::nullopt, 15);
    EXPECT_EQ(client.socketURL(), root / "app-server-control" / "app-server-control.sock");
    EXPECT_FALSE(client.isAvailable());
    EXPECT_EQ(failureOf(client, thread, answeredDraft()), Kind::endpointUnavailable);
}

TEST(CodexDaemonClient, TimeoutIsClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Finite values are held between 0.1 and 30, so 0 becomes 0.1, 120 becomes 30 and 7 stays.
    // Infinity and NaN give 15 instead of the nearest bound.
    for (auto [given, wanted] : std::vector<std::pair<double, double>>{{0, 0.1}, {120, 30}, {inf, 15}, {nan, 15}, {7, 7}})
        EXPECT_EQ(CodexDaemonClient::clampedTimeout(given), wanted) << given;
}

TEST(CodexDaemonClient, TheResultArrivesOnTheMainQueue) {
    ClientFixture f;
    FramedPeer peer(f.socket, f.daemon.script());
    auto queue = std::make_shared<ManualMainQueue>();
    auto executor = std::make_shared<ManualExecutor>();
    std::optional<CodexDesktopIPCResult<CodexDaemonReplyReceipt>> result;
    // The client is a temporary that is gone before the executor runs, so the posted work must not
    // depend on it still existing.
    f.client().respondAsyncQuestions(thread, answeredDraft(), queue, executor, [&](auto outcome) { result = outcome; });
    EXPECT_EQ(executor->runAll(), 1);
    // The exchange with the daemon is finished by now, yet the callback must not have run: it
    // waits for the main queue to be drained.
    EXPECT_FALSE(result);
    queue->drain();
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<CodexDaemonReplyReceipt>(*result));
    EXPECT_TRUE(std::get<CodexDaemonReplyReceipt>(*result).confirmed);

    // Cleared so that the earlier success cannot be mistaken for the outcome of the next call.
    result.reset();
    // A bad id is not thrown at the caller here; it takes the same route through executor and
    // queue and arrives as the error alternative of the result.
    f.client().respondAsyncQuestions("bad", answeredDraft(), queue, executor, [&](auto outcome) { result = outcome; });
    executor->runAll();
    queue->drain();
    ASSERT_TRUE(result && std::holds_alternative<CodexDesktopIPCError>(*result));
    EXPECT_EQ(std::get<CodexDesktopIPCError>(*result).kind(), Kind::invalidThreadID);
}
