// Which way a follow-up message reaches a Codex thread: steering the held turn, a new turn,
// or the queue of the Codex tool, against the scripted stand-in for the tool.
#include "VevivaCore/CodexAppServer/CodexConversationSender.h"

#include "VevivaCore/Support/Uuid.h"

#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace appservertest;
using testsupport::TempDir;

namespace {

using Mode = CodexConversationSendMode;
using Delivery = CodexConversationDelivery;

// The sender under test talks to a scripted tool, while its queue and executor are manual, so work
// posted to them waits until a test or the teardown runs it. Members are initialised in
// declaration order and each builds on earlier ones: root gives home and project, queue and
// executor give services, and sender takes home and services. Moving sender up would hand it
// members that are not built yet.
struct ConversationSender : ::testing::Test {
    TempDir root;
    std::filesystem::path home = root / "codex-home", project = root / "project";
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    CodexAppServerServices services = CodexAppServerServices::make(queue, executor);
    CodexConversationSender sender{home, fakeCodex(), 30, services, ConfigStore(root / "config")};

    ConversationSender() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
        // A fixed environment keeps the result independent of the variables in the shell that runs
        // the tests.
        sender.starter.processEnvironment = [] { return CodexAppThreadStarter::Environment{{"LANG", "C.UTF-8"}}; };
    }
    // Connections still held are stopped first and the executor is run afterwards, so that work
    // left over from a stop finishes while the temporary folder still exists.
    void TearDown() override {
        for (const auto& thread : services.liveSessions->heldThreadIDs())
            if (auto held = services.liveSessions->ownedConnection(thread)) held->connection->stop();
        executor->runAll();
    }
    // Keys are method names and each value is a list of scripted answers. Tests call this again
    // after a connection is up, to script what the next send will meet.
    void plan(const Json& methods) { writePlan(home, {{"methods", methods}}); }
    // Gives null when no connection is held for threadA, so a test may dereference the result only
    // after a start or send that leaves one held.
    std::shared_ptr<CodexAppServerConnection> held() const {
        auto owned = services.liveSessions->ownedConnection(threadA);
        return owned ? owned->connection : nullptr;
    }
    // Leaves threadA held with turnA running: turn/start is answered, but no turn/completed
    // notification is scripted, so nothing tells the client that the turn is over.
    void startRunningTurn() {
        plan({{"thread/start", {{{"result", {{"thread", {{"id", threadA}}}}}}}},
              {"turn/start", {{{"result", {{"turn", {{"id", turnA}}}}}}}}});
        sender.starter.start("first", project, false);
    }
    // Each line of the file is one JSON call. If the file does not exist, the stream fails at once
    // and the list is empty, which is how tests check that nothing was queued.
    std::vector<Json> queueCalls() const {
        std::vector<Json> calls;
        std::ifstream in(home / "queue-calls.jsonl");
        std::string line;
        while (std::getline(in, line)) calls.push_back(Json::parse(line));
        return calls;
    }
};

// Catches only the named Error type; an exception of another type passes through and fails the
// test. The throw after ADD_FAILURE is needed because there is no Error value to return.
template <class Error, class Work>
Error failure(Work&& work) {
    try {
        work();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    throw std::logic_error("no error");
}

}  // namespace

TEST_F(ConversationSender, InterjectingSteersTheHeldRunningTurn) {
    startRunningTurn();
    plan({{"turn/steer", {{{"result", {{"turnId", turnA}}}}}}});
    EXPECT_EQ(sender.send(threadA, "also check the docs", Mode::interject),
              (CodexConversationReceipt{threadA, std::nullopt, turnA, Mode::interject, Delivery::steeredActiveTurn}));
    auto sent = received(*held())["lines"];
    EXPECT_EQ(withMethod(sent, "turn/steer").size(), 1u);
    EXPECT_EQ(withMethod(sent, "turn/start").size(), 1u);  // the first turn only
    EXPECT_TRUE(queueCalls().empty());
}

TEST_F(ConversationSender, InterjectingWithoutAHeldTurnStartsANewTurnOrQueuesWhenTheThreadIsBusy) {
    plan({{"turn/start", {{{"result", {{"turn", {{"id", turnB}}}}}}}}});
    EXPECT_EQ(sender.send(threadA, "go on", Mode::interject),
              (CodexConversationReceipt{threadA, std::nullopt, turnB, Mode::interject, Delivery::startedNewTurn}));
    auto sent = received(*held())["lines"];
    EXPECT_TRUE(withMethod(sent, "turn/steer").empty());
    EXPECT_EQ(withMethod(sent, "thread/resume").size(), 1u);
    // Without this stop the connection for turnB would still be held, and the second interjection
    // would not meet a thread that has to be resumed.
    held()->stop();
    executor->runAll();

    // Here the resume itself is refused because another writer has the thread, so no turn can be
    // started and the message has to go to the queue.
    plan({{"thread/resume", {errorAnswer("thread has an active writer")}}});
    auto receipt = sender.send(threadA, "go on", Mode::interject);
    EXPECT_EQ(receipt.delivery, Delivery::queuedForNextTurn);
    EXPECT_EQ(receipt.requestedMode, Mode::interject);
    EXPECT_EQ(receipt.threadID, threadA);
    ASSERT_TRUE(receipt.queuedMessageID);
    EXPECT_TRUE(uuid::isCanonical(*receipt.queuedMessageID));
    // A queued message belongs to no turn yet, so the receipt carries a message id in place of a
    // turn id.
    EXPECT_FALSE(receipt.turnID);
    EXPECT_EQ(queueCalls(), (std::vector<Json>{{{"thread", threadA}, {"message", "go on"}}}));
}

TEST_F(ConversationSender, ATurnThatEndedJustBeforeTheSteerGetsTheMessageAsANewTurn) {
    startRunningTurn();
    // The completion notification goes out before the error, so by the time the steer is refused
    // the client can know that turnA has ended. The refusal also shows that the text was not
    // taken, which makes sending it again as a new turn free of duplicates.
    plan({{"turn/steer",
           {{{"before", {turnNotification("turn/completed", threadA, turnA)}},
             {"error", {{"code", -32600}, {"message", "no active turn to steer"}}}}}},
          {"turn/start", {{{"result", {{"turn", {{"id", turnB}}}}}}}}});
    EXPECT_EQ(sender.send(threadA, "one more thing", Mode::interject),
              (CodexConversationReceipt{threadA, std::nullopt, turnB, Mode::interject, Delivery::startedNewTurn}));
    auto turnStarts = withMethod(received(*held())["lines"], "turn/start");
    ASSERT_EQ(turnStarts.size(), 2u);
    // Index 0 is the "first" prompt from startRunningTurn; index 1 must carry the text that the
    // steer failed to deliver.
    EXPECT_EQ(turnStarts[1]["params"]["input"][0]["text"], "one more thing");
}

TEST_F(ConversationSender, ASteerThatMayHaveArrivedIsNeverSentAgain) {
    startRunningTurn();
    // The request is read but gets no answer, so the sender cannot tell whether the text reached
    // the turn. Falling back to a new turn or to the queue could deliver it twice.
    plan({{"turn/steer", {{{"silent", true}}}}});
    sender.starter.timeoutSeconds = 1;  // the child runs and never answers this
    EXPECT_EQ(failure<CodexAppThreadStarterError>([&] { sender.send(threadA, "careful", Mode::interject); }),
              CodexAppThreadStarterError::steerUncertain());
    EXPECT_EQ(withMethod(received(*held())["lines"], "turn/start").size(), 1u);
    EXPECT_TRUE(queueCalls().empty());
    EXPECT_EQ(failure<CodexAppThreadStarterError>([&] { sender.send(threadA, " ", Mode::interject); }),
              CodexAppThreadStarterError::emptyPrompt());
}

TEST_F(ConversationSender, ContinuingWhileTheHeldTurnRunsQueuesTheMessage) {
    startRunningTurn();
    // The same held, running turn would be steered in interject mode; in this mode it is left
    // alone and the message waits behind it.
    auto receipt = sender.send(threadA, "after this turn", Mode::continueConversation);
    EXPECT_EQ(receipt.delivery, Delivery::queuedForNextTurn);
    EXPECT_EQ(receipt.requestedMode, Mode::continueConversation);
    EXPECT_TRUE(receipt.queuedMessageID);
    EXPECT_FALSE(receipt.turnID);
    EXPECT_EQ(queueCalls(), (std::vector<Json>{{{"thread", threadA}, {"message", "after this turn"}}}));
    auto sent = received(*held())["lines"];
    EXPECT_TRUE(withMethod(sent, "turn/steer").empty());
    EXPECT_EQ(withMethod(sent, "turn/start").size(), 1u);
}

TEST_F(ConversationSender, AQueueFailureAfterABusyThreadIsTheAnswer) {
    startRunningTurn();
    // The scripted queue command exits with 2, and both the exit code and its output must come
    // back in the error instead of being hidden behind the busy thread.
    testsupport::writeText(home / "fake-queue.json", R"({"exit": 2, "output": "thread is closed"})");
    auto error = failure<CodexQueueSenderError>([&] { sender.send(threadA, "later", Mode::continueConversation); });
    EXPECT_EQ(error, CodexQueueSenderError::commandFailed(2, "thread is closed"));
}

TEST_F(ConversationSender, AnInvalidThreadIDIsRefusedByTheStarterWithoutQueueing) {
    EXPECT_EQ(failure<CodexAppThreadStarterError>([&] { sender.send("not-a-thread", "hello", Mode::continueConversation); }),
              CodexAppThreadStarterError::invalidThreadID());
    EXPECT_TRUE(queueCalls().empty());
}
