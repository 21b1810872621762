// The app-server connection against a scripted stand-in: the child, the framing, what a
// response completes, the reports, the line cap, stopping and killing, and that nothing
// outlives a connection.
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
using namespace appservertest;
using testsupport::TempDir;

namespace {

// Keeps what the connection reports, for the test to look at afterwards. Reports can arrive while
// the test waits in waitForReceived() or reads the lists, so everything but the throwing flag is
// read and written under one mutex.
class RecordingRequests final : public CodexAppServerRequestReports {
public:
    struct Received {
        CodexAppServerWireID wireID;
        std::string method;
        Json params;
    };

    void receive(const std::shared_ptr<CodexAppServerReplyChannel>&, const CodexAppServerWireID& wireID,
                 const std::string& method, const Json& params) override {
        {
            std::lock_guard lock(mutex_);
            // The entry is stored before the switch below can throw, so a test with a failing
            // listener can still count each delivery.
            received_.push_back({wireID, method, params});
        }
        // Notified after the inner block has given up the mutex, so a woken waiter can take it at
        // once.
        changed_.notify_all();
        if (throwing) throw std::runtime_error("a listener failed");
    }
    void resolved(const CodexAppServerReplyChannel&, const CodexAppServerWireID& wireID) override {
        std::lock_guard lock(mutex_);
        resolved_.push_back(wireID);
    }
    void connectionClosed(const CodexAppServerReplyChannel&) override {
        std::lock_guard lock(mutex_);
        ++closed_;
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the test can walk the list while further reports
        // come in.
        return received_;
    }
    std::vector<CodexAppServerWireID> resolvedIDs() const {
        std::lock_guard lock(mutex_);
        return resolved_;
    }
    int closedCount() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Waits (for a long while at most) until `count` requests arrived.
    bool waitForReceived(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate looks at the total count, so a request that arrived before the wait began
        // still counts, and a spurious wakeup does not end the wait. The result is false if 60
        // seconds pass first.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.size() >= count; });
    }

    // Atomic because the test sets it on its own thread, while receive() reads it after letting go
    // of the mutex.
    std::atomic<bool> throwing{false};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::vector<CodexAppServerWireID> resolved_;
    int closed_ = 0;
};

// Records turn reports just as they come, ids unchanged. The tests read the public fields without
// the lock, so they may do so only once the answer that followed the reports has come, or the
// connection has been stopped or has ended.
class RecordingTurns final : public CodexAppServerTurnReports {
public:
    using Report = std::pair<std::string, std::string>;
    void started(CodexAppServerConnection&, const std::string& thread, const std::string& turn) override {
        std::lock_guard lock(mutex);
        startedTurns.emplace_back(thread, turn);
    }
    void completed(CodexAppServerConnection&, const std::string& thread, const std::string& turn) override {
        std::lock_guard lock(mutex);
        completedTurns.emplace_back(thread, turn);
    }
    void release(CodexAppServerConnection&) override {
        std::lock_guard lock(mutex);
        ++released;
    }
    std::mutex mutex;
    std::vector<Report> startedTurns, completedTurns;
    int released = 0;
};

// Gives each test its own home folder, reporters and stopper pool. The connections are declared
// last and so are let go first, before the reporters, the pool and the folder their children were
// given.
struct AppServerConnection : ::testing::Test {
    TempDir home;
    std::shared_ptr<ThreadPoolExecutor> executor = std::make_shared<ThreadPoolExecutor>(2, "test stopper");
    std::shared_ptr<RecordingRequests> requests = std::make_shared<RecordingRequests>();
    std::shared_ptr<RecordingTurns> turns = std::make_shared<RecordingTurns>();
    std::vector<std::shared_ptr<CodexAppServerConnection>> opened;

    std::map<std::string, std::string> environment() const {
        // The first test compares this map as a whole with what the child saw, so a variable
        // leaking in from the test process would fail it just as a missing one would.
        return {{"CODEX_HOME", home.path().string()}, {"LANG", "C.UTF-8"}, {"ZADADIZU_TEST", "exact"}};
    }
    std::shared_ptr<CodexAppServerConnection> open(const Json& plan = Json::object()) {
        // The plan goes into the folder the child gets as CODEX_HOME, and has to be there before
        // the child is started on the next line.
        writePlan(home.path(), plan);
        auto connection = CodexAppServerConnection::open(fakeCodex(), environment(),
                                                         {.requests = requests, .turns = turns, .executor = executor});
        opened.push_back(connection);
        return connection;
    }
    // Many tests have stopped their connection or waited for it already, so both calls must bear
    // repeating. The wait keeps a child from running on into the removal of its home folder.
    void TearDown() override {
        for (auto& connection : opened) {
            connection->stop();
            connection->waitUntilEnded();
        }
    }
};

// Turns an expected connection error into a value that EXPECT_EQ can compare. Other exception
// types pass through and fail the test by themselves. The error returned at the end only satisfies
// the return type, since the failure has been recorded by then.
template <class Work>
CodexAppServerRPCError rpcFailure(Work&& work) {
    try {
        work();
    } catch (const CodexAppServerRPCError& error) {
        return error;
    }
    ADD_FAILURE() << "no connection error";
    return CodexAppServerRPCError::invalidJSON();
}

}  // namespace

TEST_F(AppServerConnection, TheChildGetsItsArgumentsExactlyTheGivenEnvironmentItsOwnGroupAndAPrivateLog) {
    auto connection = open({{"methods", {{"initialize", {{{"stderr", "warming up\n"}, {"result", Json::object()}}}}}}});
    connection->request("initialize", Json::object(), 30);
    auto got = received(*connection);
    EXPECT_EQ(got["argv"], Json({"app-server", "--listen", "stdio://"}));
    EXPECT_EQ(got["env"], Json(environment()));
    // The group id equals the child's own process id, so the child leads a group of its own and
    // does not share the group of the tests.
    EXPECT_EQ(::getpgid(connection->processID()), connection->processID());

    const auto log = connection->stderrURL();
    EXPECT_EQ(log.parent_path(), fileio::privateTemporaryFolder());
    const std::string name = log.filename().string();
    // The prefix has 18 characters, the UUID 36 and the suffix 4, 58 in all. The UUID therefore
    // starts at 18 and the suffix at 54. This must be an ASSERT, because substr() below throws
    // when the name is shorter than its start position.
    ASSERT_EQ(name.size(), std::string("veviva-app-server-.log").size() + 36);
    EXPECT_EQ(name.rfind("veviva-app-server-", 0), 0u);
    EXPECT_TRUE(uuid::isCanonical(name.substr(18, 36)));
    EXPECT_EQ(name.substr(54), ".log");
    EXPECT_EQ(testsupport::fileMode(log), 0600u);
    EXPECT_EQ(testsupport::readText(log), "warming up\n");

    connection->stop();
    // Checked before the wait for the child, so it is stop() itself that has to remove the log.
    EXPECT_FALSE(std::filesystem::exists(log));
    auto ended = connection->waitUntilEnded();
    // `exited` tells a normal exit from a death by signal, and `code` then holds the exit status.
    // Zero here means the child left by itself when it was stopped.
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 0);
}

TEST_F(AppServerConnection, WhatIsWrittenIsOneCompactObjectPerLineWithoutAVersionMember) {
    auto connection = open();
    EXPECT_EQ(Json::parse(connection->request("first", {{"a", 1}}, 30)), Json({{"id", 1}, {"result", Json::object()}}));
    connection->notify("note", Json::object());
    connection->notify("bytes", {{"text", std::string("a\xff")}});  // bad UTF-8 never throws
    // Zero is a valid server id and must be echoed as the number 0, not be taken for a missing id.
    connection->sendServerResult(CodexAppServerWireID::integer(0), {{"decision", "accept"}});
    connection->sendServerResult(CodexAppServerWireID::text("abc"), {{"decision", "decline"}});
    connection->sendServerError(CodexAppServerWireID::integer(3), -32800, "User cancelled in Zadadizu");
    auto lines = received(*connection)["lines"];
    // Six messages were sent above. The seventh line is the request that received() itself makes
    // to fetch the list, which is why the last line carries id 2, the next after "first".
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], Json({{"id", 1}, {"method", "first"}, {"params", {{"a", 1}}}}));
    EXPECT_EQ(lines[1], Json({{"method", "note"}, {"params", Json::object()}}));
    // The lone byte ff is not valid UTF-8 and goes out as U+FFFD, which is the three bytes ef bf
    // bd. The "a" before it is kept.
    EXPECT_EQ(lines[2], Json({{"method", "bytes"}, {"params", {{"text", "a\xef\xbf\xbd"}}}}));
    EXPECT_EQ(lines[3], Json({{"id", 0}, {"result", {{"decision", "accept"}}}}));
    EXPECT_EQ(lines[4], Json({{"id", "abc"}, {"result", {{"decision", "decline"}}}}));
    EXPECT_EQ(lines[5], Json({{"id", 3}, {"error", {{"code", -32800}, {"message", "User cancelled in Zadadizu"}}}}));
    EXPECT_EQ(lines[6]["id"], 2);
    // JSON-RPC 2.0 messages normally carry a "jsonrpc" member. This protocol leaves it out, in
    // requests, notifications and answers alike.
    for (const auto& line : lines) EXPECT_FALSE(line.contains("jsonrpc"));
}

TEST_F(AppServerConnection, ErrorAnswersFailTheirRequestWithTheServerMessage) {
    std::string longMessage;
    // Each of these characters takes three bytes in UTF-8, so the message is 1,800 bytes long.
    // That makes a limit counted in bytes give a different result from one counted in characters.
    for (int i = 0; i < 600; ++i) longMessage += "语";
    auto connection = open({{"methods",
                             {{"refused", {{{"error", {{"code", -32600}, {"message", "no active turn to steer"}}}}}},
                              {"unexplained", {{{"error", {{"code", -1}}}}}},
                              {"wordy", {{{"error", {{"code", -1}, {"message", longMessage}}}}}},
                              {"oddError", {{{"raw", R"({"id":$ID,"error":"not an object"})"}}}}}}});
    EXPECT_EQ(rpcFailure([&] { connection->request("refused", Json::object(), 30); }),
              CodexAppServerRPCError::server("no active turn to steer"));
    // An error object without a message still fails the request, with a fixed text in place of the
    // server's words.
    EXPECT_EQ(rpcFailure([&] { connection->request("unexplained", Json::object(), 30); }),
              CodexAppServerRPCError::server("未知错误"));
    // The message is cut to 500 characters, here 500 × 3 = 1,500 of its 1,800 bytes. A cut after
    // 500 bytes would fall inside the 167th character and leave broken UTF-8.
    EXPECT_EQ(rpcFailure([&] { connection->request("wordy", Json::object(), 30); }),
              CodexAppServerRPCError::server(longMessage.substr(0, 500 * std::string("语").size())));
    // An "error" that is not an object does not count as a refusal, so the line is handed back as
    // it came. Its id is 4 because the three failed requests before it used up 1 to 3.
    EXPECT_EQ(connection->request("oddError", Json::object(), 30), R"({"id":4,"error":"not an object"})");
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(AppServerConnection, OnlyAnIntegerIDAnswersAndOnlyOnce) {
    // In the plan "$ID" stands for the id of the request being answered, and "$P:late" for the
    // "late" member of its params. Within the raw text the placeholder sits between quotes, so the
    // child sends the text "1" where the number 1 would have been the answer.
    auto connection = open({{"methods",
                             {{"textID", {{{"raw", R"({"id":"$ID","result":{}})"}}}},
                              {"twice", {{{"result", {{"n", 1}}}, {"after", {{{"id", "$ID"}, {"result", {{"n", 2}}}}}}}}},
                              {"slow", {{{"silent", true}}}},
                              {"release", {{{"before", {{{"id", "$P:late"}, {"result", {{"late", true}}}}}}}}},
                              {"crlf", {{{"raw", "{\"id\":$ID,\"result\":{\"ok\":true}}\r"}}}}}}});
    // A text id is never the answer to a request of ours: the request times out.
    EXPECT_EQ(rpcFailure([&] { connection->request("textID", Json::object(), 0.3); }), CodexAppServerRPCError::timeout());
    // The child sends two answers with id 2. The first completes the request, and when the second
    // comes nothing waits for that id any more.
    EXPECT_EQ(Json::parse(connection->request("twice", Json::object(), 30))["result"]["n"], 1);
    EXPECT_EQ(rpcFailure([&] { connection->request("slow", Json::object(), 0.3); }), CodexAppServerRPCError::timeout());
    // The late answer to "slow" (id 3) and the second answer to "twice" are dropped; ids go on.
    EXPECT_EQ(Json::parse(connection->request("release", {{"late", 3}}, 30)), Json({{"id", 4}, {"result", Json::object()}}));
    auto crlf = connection->request("crlf", Json::object(), 30);
    // Lines are split at the newline alone, so the carriage return stays in the returned text.
    // JSON counts it as white space, which is why the next line can still parse it.
    EXPECT_EQ(crlf, "{\"id\":5,\"result\":{\"ok\":true}}\r");
    EXPECT_EQ(Json::parse(crlf)["result"]["ok"], true);
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(AppServerConnection, AServerRequestWithAPendingIDIsAServerRequestAndAMethodWithoutParamsIsAnAnswer) {
    // The child sends two lines that both carry id 1, the id of our waiting request. The first has
    // a method and params and is reported as a server request, leaving ours waiting. The second
    // has a method but no params, so it completes ours.
    auto connection = open(
        {{"methods",
          {{"hold",
            {{{"silent", true},
              {"after",
               {{{"id", "$ID"}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"threadId", threadA}}}},
                {{"id", "$ID"}, {"method", "item/other"}}}}}}}}}});
    auto line = connection->request("hold", Json::object(), 30);
    EXPECT_EQ(Json::parse(line), Json({{"id", 1}, {"method", "item/other"}}));
    auto got = requests->received();  // reported before the answer that followed it
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wireID, CodexAppServerWireID::integer(1));
    EXPECT_EQ(got[0].method, "item/commandExecution/requestApproval");
    EXPECT_EQ(got[0].params, Json({{"threadId", threadA}}));
}

TEST_F(AppServerConnection, LinesArriveWholeAndInOrderWhateverTheReads) {
    // A line this long may reach the reader in several pieces, while the short lines before it may
    // share one read. The order and the full text must come out the same either way.
    const std::string big(20'000, 'y');
    auto connection = open({{"methods",
                             {{"big",
                               {{{"before",
                                  {{{"id", "w1"}, {"method", "item/tool/requestUserInput"}, {"params", {{"n", 1}}}},
                                   {{"id", 2}, {"method", "item/tool/requestUserInput"}, {"params", {{"n", 2}}}}}},
                                 {"result", {{"text", big}}}}}}}}});
    EXPECT_EQ(Json::parse(connection->request("big", Json::object(), 30))["result"]["text"], big);
    auto got = requests->received();
    ASSERT_EQ(got.size(), 2u);
    // The text id and the number id each keep their type, since an answer has to carry the id in
    // the form the server used.
    EXPECT_EQ(got[0].wireID, CodexAppServerWireID::text("w1"));
    EXPECT_EQ(got[1].wireID, CodexAppServerWireID::integer(2));
}

TEST_F(AppServerConnection, TurnsAndWithdrawalsAreReportedAsReceived) {
    const std::string upperThread = "01A26F2D-95FF-77C0-8048-5D105D980A24",
                      upperTurn = "01A26F2E-0270-70B2-A8B2-B89BB02BD46C";
    // Only the first two messages are whole turn notifications. After them come a turn that is no
    // object, a thread id that is a number, a withdrawal without a request id, a line that is not
    // JSON and an array. These are passed over without a report, and the request is still
    // answered.
    auto connection =
        open({{"methods",
               {{"emit",
                 {{{"before",
                    {turnNotification("turn/started", upperThread, upperTurn),
                     turnNotification("turn/completed", upperThread, upperTurn),
                     {{"method", "turn/completed"}, {"params", {{"threadId", threadA}, {"turn", "not an object"}}}},
                     {{"method", "turn/started"}, {"params", {{"threadId", 5}, {"turn", {{"id", turnA}}}}}},
                     {{"method", "serverRequest/resolved"}, {"params", {{"threadId", threadA}, {"requestId", 7}}}},
                     {{"method", "serverRequest/resolved"}, {"params", {{"threadId", threadA}, {"requestId", "7"}}}},
                     {{"method", "serverRequest/resolved"}, {"params", {{"threadId", threadA}}}},
                     "not json at all",
                     "[1, 2]"}},
                   {"result", Json::object()}}}}}}});
    EXPECT_FALSE(connection->hasFinished(upperTurn));
    connection->request("emit", Json::object(), 30);
    // The ids are reported in the upper case they came in. Only hasFinished() below ignores case,
    // finding the turn under either spelling.
    EXPECT_EQ(turns->startedTurns, (std::vector<RecordingTurns::Report>{{upperThread, upperTurn}}));
    EXPECT_EQ(turns->completedTurns, (std::vector<RecordingTurns::Report>{{upperThread, upperTurn}}));
    EXPECT_TRUE(connection->hasFinished(upperTurn));
    EXPECT_TRUE(connection->hasFinished(text::lowercasedASCII(upperTurn)));
    EXPECT_FALSE(connection->hasFinished(turnA));
    // The number 7 and the text "7" are two different ids and must not be merged. The third
    // withdrawal names no request and adds nothing.
    EXPECT_EQ(requests->resolvedIDs(),
              (std::vector<CodexAppServerWireID>{CodexAppServerWireID::integer(7), CodexAppServerWireID::text("7")}));
    EXPECT_TRUE(requests->received().empty());
}

TEST_F(AppServerConnection, StoppingFailsWhatWaitsReportsOnceAndRefusesEverythingAfter) {
    auto connection =
        open({{"methods",
               {{"hold",
                 {{{"silent", true},
                   {"after",
                    {{{"id", 99}, {"method", "item/tool/requestUserInput"}, {"params", {{"threadId", threadA}}}}}}}}}}}});
    // request() blocks, so it runs on a second thread, and its failure comes back as a value.
    // Should the ASSERT below return early, the destructor of the future waits for that thread, so
    // the captured connection stays valid until the thread is done.
    auto waiting =
        std::async(std::launch::async, [&] { return rpcFailure([&] { connection->request("hold", Json::object(), 60); }); });
    ASSERT_TRUE(requests->waitForReceived(1));  // "hold" is out and waiting
    connection->stop();
    EXPECT_EQ(waiting.get(), CodexAppServerRPCError::processExited());
    // A second stop must do nothing. The two counts below would show 2 if it reported the end
    // again.
    connection->stop();
    EXPECT_EQ(requests->closedCount(), 1);
    EXPECT_EQ(turns->released, 1);
    EXPECT_TRUE(connection->isClosed());
    // This turn was never mentioned on the connection. Once closed, the connection calls any turn
    // finished, because no further news of it can come.
    EXPECT_TRUE(connection->hasFinished(turnA));
    EXPECT_EQ(rpcFailure([&] { connection->request("after", Json::object(), 30); }),
              CodexAppServerRPCError::processExited());
    EXPECT_EQ(rpcFailure([&] { connection->notify("after", Json::object()); }), CodexAppServerRPCError::processExited());
    EXPECT_EQ(rpcFailure([&] { connection->sendServerResult(CodexAppServerWireID::integer(99), Json::object()); }),
              CodexAppServerRPCError::processExited());
    EXPECT_EQ(rpcFailure([&] { connection->sendServerError(CodexAppServerWireID::integer(99), 1, "x"); }),
              CodexAppServerRPCError::processExited());
    EXPECT_TRUE(connection->waitUntilEnded().exited);
}

TEST_F(AppServerConnection, AnUnfinishedLineOfEightMebibytesIsKeptAndOneByteMoreEndsTheConnection) {
    // "fill" leaves a line of exactly the permitted length without its newline. The empty line
    // that "finish" sends first supplies that newline, so the answer after it starts on a line of
    // its own.
    auto connection = open({{"methods",
                             {{"fill", {{{"bigLine", CodexAppServerConnection::longestLine}}}},
                              {"overfill", {{{"bigLine", CodexAppServerConnection::longestLine + 1}}}},
                              {"finish", {{{"before", {""}}, {"result", {{"ok", true}}}}}}}}});
    connection->notify("fill", Json::object());
    EXPECT_EQ(Json::parse(connection->request("finish", Json::object(), 60))["result"]["ok"], true);
    EXPECT_FALSE(connection->isClosed());

    // The line ended by "finish" no longer counts towards the limit, so this one starts from zero
    // and goes over by exactly one byte. Nobody calls stop() here, so the connection has to end by
    // itself for the wait to return.
    connection->notify("overfill", Json::object());
    connection->waitUntilEnded();
    EXPECT_TRUE(connection->isClosed());
    EXPECT_EQ(requests->closedCount(), 1);
    EXPECT_EQ(turns->released, 1);
}

TEST_F(AppServerConnection, AChildThatEndsItsOutputStopsTheConnectionAndAnUnfinishedLineIsNeverRead) {
    // The partial text is a complete and valid server request that lacks only its newline. It must
    // be dropped when the output ends, because without the newline nothing shows that the line was
    // whole.
    auto connection =
        open({{"methods",
               {{"bye",
                 {{{"silent", true},
                   {"rawPartial", R"({"id":1,"method":"item/tool/requestUserInput","params":{"threadId":"t"}})"},
                   {"exit", 3}}}}}}});
    // The error is the one for an ended process, not a timeout, so the waiting request is failed
    // when the output ends and does not sit out its 60 seconds.
    EXPECT_EQ(rpcFailure([&] { connection->request("bye", Json::object(), 60); }), CodexAppServerRPCError::processExited());
    auto ended = connection->waitUntilEnded();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 3);
    EXPECT_TRUE(requests->received().empty());
    EXPECT_EQ(requests->closedCount(), 1);
}

TEST_F(AppServerConnection, AChildThatNeverAnswersTimesOutAndStaysOpen) {
    auto connection = open({{"methods", {{"initialize", {{{"silent", true}}}}}}});
    // A method the plan does not name gets an empty result. With this answer in hand, the timeouts
    // below measure the child's silence and not the time it takes to start.
    connection->request("ping", Json::object(), 30);  // it runs
    EXPECT_EQ(rpcFailure([&] { connection->request("initialize", Json::object(), 0.2); }),
              CodexAppServerRPCError::timeout());
    // A timeout of zero fails at once as a timeout and does not mean waiting without limit.
    EXPECT_EQ(rpcFailure([&] { connection->request("initialize", Json::object(), 0); }), CodexAppServerRPCError::timeout());
    EXPECT_FALSE(connection->isClosed());
    connection->stop();
    auto ended = connection->waitUntilEnded();
    EXPECT_TRUE(ended.exited);
}

TEST_F(AppServerConnection, AChildThatIgnoresSIGTERMIsKilled) {
    auto connection = open({{"ignoreTerm", true}});
    connection->request("initialize", Json::object(), 30);  // it runs, ignoring SIGTERM
    connection->stop();
    EXPECT_TRUE(connection->isClosed());  // stop() does not wait for the child
    auto ended = connection->waitUntilEnded();
    EXPECT_FALSE(ended.exited);
    // When `exited` is false, `code` holds the number of the signal that ended the child.
    EXPECT_EQ(ended.code, SIGKILL);
}

TEST_F(AppServerConnection, WritingToAChildThatClosedItsInputFailsWithoutSIGPIPE) {
    // The child closes its input but keeps its output open, so the reader sees no end and only our
    // writes can fail.
    auto connection = open({{"methods", {{"deaf", {{{"closeInput", true}, {"result", Json::object()}}}}}}});
    connection->request("deaf", Json::object(), 30);
    // A failed write surfaces as a std::system_error, which rpcFailure() does not catch, hence the
    // try block here.
    try {
        connection->request("next", Json::object(), 30);
        FAIL() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    // An unblocked SIGPIPE would by default have ended the test process before this line. What is
    // left to rule out is a signal held back during the write and still pending, which would
    // strike once it is unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(AppServerConnection, AFailingReportDoesNotEndTheReader) {
    requests->throwing = true;
    auto connection =
        open({{"methods",
               {{"emit",
                 {{{"before", {{{"id", 1}, {"method", "item/tool/requestUserInput"}, {"params", {{"threadId", threadA}}}}}},
                   {"result", Json::object()}}}}}}});
    // The second request is the real check: it can be answered only if the reader survived the
    // exception that the first report threw.
    connection->request("emit", Json::object(), 30);
    connection->request("emit", Json::object(), 30);
    EXPECT_EQ(requests->received().size(), 2u);
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(AppServerConnection, AProgramThatCannotStartLeavesNothingBehind) {
    // A folder of our own: other tests' children write their logs to the shared one meanwhile.
    std::filesystem::create_directories(home.path() / "tmp");
    // TMPDIR has to be changed before the folder is asked for on the next line, and stays changed
    // while open() runs, so that both use the folder made here.
    testsupport::ScopedEnv tmpdir("TMPDIR", (home.path() / "tmp").string());
    const auto folder = fileio::privateTemporaryFolder();
    auto logs = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("veviva-app-server-", 0) == 0) ++count;
        return count;
    };
    const auto before = logs();
    const auto descriptors = openDescriptorCount();
    // The failure must come out of open() itself and not show up at the first request. By then the
    // log and the descriptors made for the child have to be gone again.
    EXPECT_THROW(
        CodexAppServerConnection::open(home / "missing", environment(), {.requests = requests, .executor = executor}),
        std::system_error);
    EXPECT_EQ(logs(), before);
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST_F(AppServerConnection, NoChildThreadOrDescriptorOutlivesItsConnection) {
    const auto descriptors = openDescriptorCount();
    const auto threads = threadCount();
    {
        // Opened directly and not through the fixture, whose list would hold a reference until
        // TearDown. Here the last reference goes at the end of the block, and the counts after it
        // see the connection destroyed.
        auto connection = CodexAppServerConnection::open(fakeCodex(), environment(),
                                                         {.requests = requests, .turns = turns, .executor = executor});
        connection->request("initialize", Json::object(), 30);
        EXPECT_GT(openDescriptorCount(), descriptors);
        EXPECT_GT(threadCount(), threads);
        const int pid = connection->processID();
        connection->stop();
        connection->waitUntilEnded();
        // Signal 0 delivers nothing and only asks whether the process exists. A child that has
        // ended but was not waited for would still be found.
        EXPECT_NE(::kill(pid, 0), 0);  // reaped: no such process
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(threadCount(), threads);
    {
        // Ended by the child this time.
        writePlan(home.path(), {{"methods", {{"bye", {{{"exit", 0}}}}}}});
        auto connection = CodexAppServerConnection::open(fakeCodex(), environment(),
                                                         {.requests = requests, .turns = turns, .executor = executor});
        connection->notify("bye", Json::object());
        connection->waitUntilEnded();
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(threadCount(), threads);
}
