// Starting, continuing, steering and interrupting turns, and the table of held connections,
// against the scripted stand-in for the Codex tool. Stopped children are waited for on a
// manual executor, so a test sees exactly which connections were stopped; idle releases
// wait on a manual main queue.
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"

#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace veviva;
using namespace appservertest;
using testsupport::TempDir;

namespace {

using StarterKind = CodexAppThreadStarterError::Kind;
using Environment = CodexAppThreadStarter::Environment;

// The child answers with these capital spellings while receipts are expected as threadA and turnA,
// and tests also pass them in as arguments. Together this checks that letter case never splits one
// thread into two.
const std::string upperThread = "01A26F2D-95FF-77C0-8048-5D105D980A24";
const std::string upperTurnA = "01A26F2D-9766-7BF3-9136-BAF921042B32";

Json threadStartAnswer(const std::string& id = upperThread) { return {{"result", {{"thread", {{"id", id}}}}}}; }
// Says that the turn is in progress, so the thread stays busy until a turn/completed notification
// arrives.
Json turnStartAnswer(const std::string& id) { return {{"result", {{"turn", {{"id", id}, {"status", "inProgress"}}}}}}; }
// Never answered: used only on a child already known to run, so a time-out cannot race its start.
const Json silent = {{"silent", true}};
// The child goes away without answering, the other way a request ends unconfirmed.
const Json gone = {{"silent", true}, {"exit", 1}};

template <class Work>
CodexAppThreadStarterError starterFailure(Work&& work) {
    try {
        work();
    } catch (const CodexAppThreadStarterError& error) {
        return error;
    }
    ADD_FAILURE() << "no starter error";
    return CodexAppThreadStarterError::invalidResponse();
}

// Tests make a new starter for nearly every call. What lasts between calls is the table in the
// shared services, and that is why one starter can continue, steer or interrupt a turn that
// another began. Stopped children pile up in the executor and releases in the queue until a test
// runs them. The services are built from the queue, executor and clock, so they are declared after
// them.
struct AppThreadStarter : ::testing::Test {
    TempDir root;
    std::filesystem::path home = root / "codex-home", project = root / "project", configFolder = root / "config";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    CodexAppServerServices services = CodexAppServerServices::make(queue, executor, clock);
    // Holds an upper-case and a lower-case proxy variable and an API key, to see which inherited
    // values reach the child with and without a launcher configuration.
    Environment processEnvironment{{"LANG", "C.UTF-8"},
                                   {"HTTPS_PROXY", "http://inherited:1"},
                                   {"http_proxy", "http://inherited:1"},
                                   {"CODEX_API_KEY", "not ours"}};
    // Connections opened without the starter. The table may have dropped them or never held them,
    // so they are listed here to be stopped at the end.
    std::vector<std::shared_ptr<CodexAppServerConnection>> direct;

    AppThreadStarter() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(project);
    }
    // Stops come first and the executor last, because a stop is what queues the wait for a child.
    // The other order would leave those waits undone and children behind.
    void TearDown() override {
        for (const auto& thread : services.liveSessions->heldThreadIDs())
            if (auto held = services.liveSessions->ownedConnection(thread)) held->connection->stop();
        for (auto& connection : direct) connection->stop();
        executor->runAll();
    }

    // The environment is a fixed copy, so the variables of the machine that runs the tests cannot
    // change a result. The short time-outs passed by some tests are for answers that never come.
    CodexAppThreadStarter starter(double timeout = 30) const {
        CodexAppThreadStarter made(home, fakeCodex(), timeout, ConfigStore(configFolder), services);
        made.processEnvironment = [environment = processEnvironment] { return environment; };
        return made;
    }
    // Can be called again while a child runs; its next requests follow the new answers. Tests use
    // this to change the behaviour of a held connection in the middle.
    void plan(const Json& methods) { writePlan(home, {{"methods", methods}}); }
    Json happyMethods() const {
        return {{"thread/start", {threadStartAnswer()}}, {"turn/start", {turnStartAnswer(upperTurnA)}}};
    }
    // Gives null when the table holds no connection for the thread, which tests use as the sign of
    // a release. The helpers below use the result without checking, so they need a held
    // connection.
    std::shared_ptr<CodexAppServerConnection> held(const std::string& thread = threadA) const {
        auto owned = services.liveSessions->ownedConnection(thread);
        return owned ? owned->connection : nullptr;
    }
    // Asks the running child for what it has received. The question is itself a received line, so
    // a look after four messages shows five, and two looks with nothing in between differ by one.
    Json lines(const std::string& thread = threadA) const { return received(*held(thread))["lines"]; }
    // Sent as a request, so the call returns after the child has answered. Tests rely on the
    // emitted notifications having been taken in by then and check the table right after it.
    void emit(const std::vector<Json>& messages, const std::string& thread = threadA) const {
        held(thread)->request("fake/emit", {{"lines", Json(messages)}}, 30);
    }
    // Waits until some connection stopped on its own thread (a reader) has handed its child over.
    void waitForAStop() {
        // Looks up to 6000 times at 10 ms intervals, about a minute. It gives up without an error,
        // and the count of stopped connections that follows then fails.
        for (int i = 0; i < 6000 && executor->pendingCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // How many connections were stopped since the last look (their children are then reaped).
    std::size_t stoppedConnections() {
        // The count is read before the executor runs, because running the jobs empties it. One
        // stop queues one job, so the number of jobs is the number of connections stopped.
        std::size_t stopped = executor->pendingCount();
        executor->runAll();
        return stopped;
    }
    // A held connection whose turn runs (turnA), started through the starter.
    void startRunningTurn() {
        // This plan sends no turn/completed, so the turn stays active until a test emits its end.
        plan(happyMethods());
        starter().start("Write the tests", project, false);
    }
    // Used where a test fills the table itself. The connection gets the same links as one made by
    // the starter, so its notifications and its end still reach the table.
    std::shared_ptr<CodexAppServerConnection> openDirect() {
        auto connection = CodexAppServerConnection::open(fakeCodex(), {{"CODEX_HOME", home.string()}, {"LANG", "C.UTF-8"}},
                                                         services.links());
        direct.push_back(connection);
        return connection;
    }
};

}  // namespace

TEST_F(AppThreadStarter, StartShakesHandsStartsTheThreadAndItsTurnAndHoldsTheConnection) {
    for (bool fullAccess : {false, true}) {
        plan(happyMethods());
        // The folder "sub" does not exist, yet the child must be given the plain project path, so
        // the ".." is resolved before the path is sent. The prompt keeps its final line break.
        auto receipt = starter().start("Write the tests\n", project / "sub" / "..", fullAccess);
        EXPECT_EQ(receipt, (CodexAppThreadStartReceipt{threadA, turnA}));
        EXPECT_EQ(starter().activeTurnID(upperThread), turnA);

        auto sent = lines();
        // The handshake request and notification, thread/start and turn/start make four; the fifth
        // is the look.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[0], Json({{"id", 1},
                                 {"method", "initialize"},
                                 {"params",
                                  {{"clientInfo", {{"name", "veviva"}, {"version", "1.0"}}},
                                   {"capabilities", {{"experimentalApi", true}}}}}}));
        EXPECT_EQ(sent[1], Json({{"method", "initialized"}, {"params", Json::object()}}));
        // Without full access neither an approval policy nor a sandbox is sent, which leaves both
        // to the child's own settings.
        Json threadParams{{"cwd", project.string()}, {"ephemeral", false}};
        if (fullAccess) {
            threadParams["approvalPolicy"] = "never";
            threadParams["sandbox"] = "danger-full-access";
        }
        EXPECT_EQ(sent[2], Json({{"id", 2}, {"method", "thread/start"}, {"params", threadParams}}));
        EXPECT_EQ(
            sent[3],
            Json({{"id", 3},
                  {"method", "turn/start"},
                  {"params", {{"threadId", threadA}, {"input", {{{"type", "text"}, {"text", "Write the tests\n"}}}}}}}));
        // Ends this round's session, so the second round begins with an empty table and its stop
        // is counted alone.
        held()->stop();
        EXPECT_EQ(stoppedConnections(), 1u);
        EXPECT_FALSE(starter().activeTurnID(threadA));
    }
}

TEST_F(AppThreadStarter, StartChecksItsInputsBeforeStartingAnything) {
    testsupport::writeText(root / "a-file", "x");
    struct Case {
        std::string prompt;
        std::filesystem::path home, cwd;
        StarterKind kind;
    };
    // The third case has two bad paths and expects the error for the Codex home, which fixes the
    // order of the checks: home before working directory. An ordinary file does not pass for a
    // folder in either place.
    const Case cases[] = {
        {" \n\u3000", home, project, StarterKind::emptyPrompt},
        {"go", root / "missing", project, StarterKind::invalidCodexHome},
        {"go", root / "a-file", root / "a-file", StarterKind::invalidCodexHome},
        {"go", home, root / "a-file", StarterKind::invalidWorkingDirectory},
        {"go", home, root / "missing", StarterKind::invalidWorkingDirectory},
    };
    for (const auto& c : cases) {
        auto made = starter();
        made.codexHomeURL = c.home;
        EXPECT_EQ(starterFailure([&] { made.start(c.prompt, c.cwd, false); }).kind(), c.kind) << c.prompt << c.cwd;
    }
    // The child would write this file and a stop would queue a job. With neither present, the
    // inputs were refused before a process was started.
    EXPECT_FALSE(std::filesystem::exists(home / "received.jsonl"));
    EXPECT_EQ(executor->pendingCount(), 0u);
}

TEST_F(AppThreadStarter, AFailedStartStopsTheChildAndSaysWhatMayHaveHappened) {
    struct Case {
        const char* what;
        Json methods;
        CodexAppThreadStarterError expected;
    };
    // The error depends on how far the start got. A plain refusal of thread/start is certain and
    // passes on the server's text; a child that vanishes before the thread is known leaves the
    // start uncertain. Once the thread exists, even a refused turn/start is reported as uncertain
    // with the thread's id, so the user can look at that thread before sending again.
    const Case cases[] = {
        {"thread id not a UUID",
         {{"thread/start", {threadStartAnswer("thread-1")}}},
         CodexAppThreadStarterError::invalidResponse()},
        {"thread id missing",
         {{"thread/start", {{{"result", {{"thread", Json::object()}}}}}}},
         CodexAppThreadStarterError::invalidResponse()},
        {"thread/start refused",
         {{"thread/start", {errorAnswer("cwd is not allowed")}}},
         CodexAppThreadStarterError::serverError("cwd is not allowed")},
        {"child gone at initialize", {{"initialize", {gone}}}, CodexAppThreadStarterError::startUncertain()},
        {"child gone at thread/start", {{"thread/start", {gone}}}, CodexAppThreadStarterError::startUncertain()},
        {"child gone at turn/start",
         {{"thread/start", {threadStartAnswer()}}, {"turn/start", {gone}}},
         CodexAppThreadStarterError::turnStartUncertain(threadA)},
        {"turn/start refused",
         {{"thread/start", {threadStartAnswer()}}, {"turn/start", {errorAnswer("active turn")}}},
         CodexAppThreadStarterError::turnStartUncertain(threadA)},
        {"turn id not a UUID",
         {{"thread/start", {threadStartAnswer()}}, {"turn/start", {turnStartAnswer("turn-1")}}},
         CodexAppThreadStarterError::turnStartUncertain(threadA)},
    };
    for (const auto& c : cases) {
        plan(c.methods);
        auto error = starterFailure([&] { starter().start("go", project, false); });
        EXPECT_EQ(error, c.expected) << c.what;
        // Each case must stop its own child, or a failed start would leave a process that no table
        // entry leads to.
        EXPECT_EQ(stoppedConnections(), 1u) << c.what;
        EXPECT_TRUE(services.liveSessions->heldThreadIDs().empty()) << c.what;
    }
    EXPECT_EQ(CodexAppThreadStarterError::turnStartUncertain(threadA).errorDescription(),
              "Codex 会话 " + threadA + " 已创建，但发送确认失败；可能已发送，请先核对，避免重复发送。");
    EXPECT_TRUE(CodexAppThreadStarterError::turnStartUncertain(threadA).isUncertain());
    EXPECT_FALSE(CodexAppThreadStarterError::threadBusy().isUncertain());
}

TEST_F(AppThreadStarter, EveryRequestWaitsAtLeastOneSecond) {
    // Values below one second are raised to 1 and larger ones are kept, so 0.5 gives 1 and 2.5
    // stays. NaN needs care: comparisons with it are false, so a maximum with the operands in the
    // wrong order would hand NaN through as the time-out.
    const std::pair<double, double> cases[] = {{0, 1}, {-5, 1}, {0.5, 1}, {std::nan(""), 1}, {2.5, 2.5}, {15, 15}};
    for (auto [given, used] : cases) EXPECT_EQ(starter(given).requestTimeout(), used) << given;
}

TEST_F(AppThreadStarter, TheChildInheritsOurEnvironmentWithTheLauncherProxyAndItsCodexHome) {
    plan(happyMethods());
    starter().start("go", project, false);
    // With no launcher configuration saved, the inherited variables pass unchanged, the proxies
    // and the API key included, and just CODEX_HOME is added.
    Environment expected = processEnvironment;
    expected["CODEX_HOME"] = home.string();
    EXPECT_EQ(received(*held())["env"], Json(expected));
    // The second start gets the same thread id. Without this stop, the first connection would live
    // on as a replaced one with a running turn.
    held()->stop();
    stoppedConnections();

    LauncherConfiguration configuration;
    configuration.proxy = {.enabled = true,
                           .protocol = ProxyProtocol::socks5,
                           .host = "127.0.0.1",
                           .port = 7897,
                           .bypass = {"localhost", "::1"}};
    // Saved between two starts, so the configuration must be read anew for each start. The proxy
    // address then replaces the inherited ones in both spellings, the bypass list is joined with
    // commas, and the API key that passed before is gone.
    ConfigStore(configFolder).save(configuration);
    starter().start("go", project, false);
    auto environment = received(*held())["env"];
    EXPECT_EQ(environment["ALL_PROXY"], "socks5://127.0.0.1:7897");
    EXPECT_EQ(environment["https_proxy"], "socks5://127.0.0.1:7897");
    EXPECT_EQ(environment["HTTPS_PROXY"], "socks5://127.0.0.1:7897");
    EXPECT_EQ(environment["NO_PROXY"], "localhost,::1");
    EXPECT_EQ(environment["CODEX_HOME"], home.string());
    EXPECT_EQ(environment["LANG"], "C.UTF-8");
    EXPECT_FALSE(environment.contains("CODEX_API_KEY"));
}

TEST_F(AppThreadStarter, AnUnreadableLauncherConfigurationOrCodexToolStartsNothing) {
    testsupport::writeText(configFolder / "config.json", "{not json");
    auto error = starterFailure([&] { starter().start("go", project, false); });
    EXPECT_EQ(error.kind(), StarterKind::launchFailed);
    // Tests just the beginning of the message, since what follows the colon is left open.
    EXPECT_EQ(error.errorDescription().rfind("无法启动 Codex 后台：Zadadizu 网络配置不可读：", 0), 0u);
    // Removed so that the failures below come from the tool and not from the configuration.
    std::filesystem::remove(configFolder / "config.json");

    auto notRunnable = starter();
    notRunnable.executableURL = root / "a-file";
    testsupport::writeText(root / "a-file", "x");
    error = starterFailure([&] { notRunnable.start("go", project, false); });
    EXPECT_EQ(error, CodexAppThreadStarterError::cliUnavailable("Codex CLI 不可执行，未发送回答。"));
    EXPECT_EQ(error.errorDescription(), "Codex CLI 不可用：Codex CLI 不可执行，未发送回答。");

    // The execute permission lets the file pass the first check, so the failure now comes from the
    // attempt to launch it. That gives launchFailed instead of cliUnavailable, for starting and
    // for continuing alike.
    std::filesystem::permissions(root / "a-file", std::filesystem::perms::owner_all);  // runnable, but no program
    EXPECT_EQ(starterFailure([&] { notRunnable.start("go", project, false); }).kind(), StarterKind::launchFailed);
    error = starterFailure([&] { notRunnable.continueThread(threadA, "go"); });
    EXPECT_EQ(error.kind(), StarterKind::launchFailed);
    EXPECT_FALSE(std::filesystem::exists(home / "received.jsonl"));
    EXPECT_EQ(executor->pendingCount(), 0u);
}

TEST_F(AppThreadStarter, ATurnThatEndedBeforeItWasHeldLeavesAnIdleConnectionReleasedAfterTenMinutes) {
    // The end of the turn is sent ahead of the answer that names it, so it arrives before the
    // connection is held. If that early end were lost, the turn would count as running forever and
    // the connection would never be released.
    plan({{"thread/start", {threadStartAnswer()}},
          {"turn/start",
           {{{"before", {turnNotification("turn/completed", upperThread, upperTurnA)}},
             {"result", {{"turn", {{"id", upperTurnA}}}}}}}}});
    starter().start("go", project, false);
    ASSERT_TRUE(held());
    EXPECT_FALSE(starter().activeTurnID(threadA));
    // 599.5 s and then 0.5 s make exactly 600, which checks the limit from both sides.
    queue->advance(599.5);
    EXPECT_TRUE(held());
    EXPECT_EQ(stoppedConnections(), 0u);
    queue->advance(0.5);
    EXPECT_FALSE(held());
    EXPECT_EQ(stoppedConnections(), 1u);
}

TEST_F(AppThreadStarter, ANewTurnDuringIdlenessStartsAFreshTenMinutes) {
    startRunningTurn();
    emit({turnNotification("turn/completed", threadA, turnA)});
    EXPECT_FALSE(starter().activeTurnID(threadA));
    // The second turn starts and ends at 500 s. The release planned for the first end comes due at
    // 600 and must do nothing; the connection is still held at 1099 and goes at 1100, 600 s after
    // the second end.
    queue->advance(500);
    plan({{"turn/start",
           {{{"before", {turnNotification("turn/completed", threadA, turnB)}}, {"result", {{"turn", {{"id", turnB}}}}}}}}});
    EXPECT_EQ(starter().continueThread(threadA, "more"), (CodexAppThreadStartReceipt{threadA, turnB}));
    queue->advance(100);  // 600 s after the first turn ended
    EXPECT_TRUE(held());
    queue->advance(499);
    EXPECT_TRUE(held());
    queue->advance(1);
    EXPECT_FALSE(held());
    EXPECT_EQ(stoppedConnections(), 1u);
}

TEST_F(AppThreadStarter, ARunningTurnIsNeverReleased) {
    startRunningTurn();
    // One turn ends and the next starts in the same batch, and the second was not begun by the
    // starter. The release scheduled by the first end must see that a turn is running again and
    // leave the connection alone.
    emit({turnNotification("turn/completed", threadA, turnA), turnNotification("turn/started", threadA, turnB)});
    EXPECT_EQ(starter().activeTurnID(threadA), turnB);
    queue->advance(3600);
    EXPECT_TRUE(held());
    EXPECT_EQ(stoppedConnections(), 0u);
    // An end counts only for the turn it names, so a late or repeated notice about turnA cannot
    // mark turnB as finished.
    emit({turnNotification("turn/completed", threadA, turnA)});  // not the running turn
    EXPECT_EQ(starter().activeTurnID(threadA), turnB);
}

TEST_F(AppThreadStarter, ContinuingABusyThreadSendsNothingAndAnIdleOneTakesOneTurnStart) {
    // The thread id and the prompt are checked first, so these calls need no held connection and
    // no child.
    EXPECT_EQ(starterFailure([&] { starter().continueThread("thread-1", "go"); }).kind(), StarterKind::invalidThreadID);
    EXPECT_EQ(starterFailure([&] { starter().continueThread(threadA, " \n"); }).kind(), StarterKind::emptyPrompt);
    startRunningTurn();
    const auto before = lines().size();
    // Busy is decided from the table, without asking the child. A second turn/start could
    // otherwise reach a thread whose turn is still running.
    EXPECT_EQ(starterFailure([&] { starter().continueThread(threadA, "go"); }), CodexAppThreadStarterError::threadBusy());
    EXPECT_EQ(lines().size(), before + 1);  // only the look itself

    emit({turnNotification("turn/completed", upperThread, upperTurnA)});
    auto connection = held();
    plan({{"turn/start", {turnStartAnswer(turnB)}}});
    EXPECT_EQ(starter().continueThread(upperThread, "  next step "), (CodexAppThreadStartReceipt{threadA, turnB}));
    // The idle connection is used again instead of starting another child, so its log holds both
    // turn starts.
    EXPECT_EQ(held(), connection);
    auto turnStarts = withMethod(lines(), "turn/start");
    ASSERT_EQ(turnStarts.size(), 2u);
    // The prompt goes out with its outer spaces, while the thread id given in capitals is sent as
    // threadA.
    EXPECT_EQ(turnStarts[1]["params"],
              Json({{"threadId", threadA}, {"input", {{{"type", "text"}, {"text", "  next step "}}}}}));
    EXPECT_EQ(starter().activeTurnID(threadA), turnB);
}

TEST_F(AppThreadStarter, AFailedTurnStartOnAHeldConnectionKeepsIt) {
    startRunningTurn();
    emit({turnNotification("turn/completed", threadA, turnA)});
    // Refusals are sorted by their text without regard to case: "Active Turn" means busy, other
    // texts are passed on. An answer without a turn id and a missing answer are both uncertain,
    // because the prompt may have been taken.
    const std::pair<Json, CodexAppThreadStarterError> cases[] = {
        {errorAnswer("thread has an Active Turn"), CodexAppThreadStarterError::threadBusy()},
        {errorAnswer("model overloaded"), CodexAppThreadStarterError::serverError("model overloaded")},
        {{{"result", Json::object()}}, CodexAppThreadStarterError::turnStartUncertain(threadA)},
        {silent, CodexAppThreadStarterError::turnStartUncertain(threadA)},
    };
    for (const auto& [answer, expected] : cases) {
        plan({{"turn/start", {answer}}});
        EXPECT_EQ(starterFailure([&] { starter(answer == silent ? 1 : 30).continueThread(threadA, "go"); }), expected);
        EXPECT_TRUE(held());
        // The connection outlives all four failures and can be tried again, unlike one opened just
        // for the failed call.
        EXPECT_FALSE(held()->isClosed());
    }
    EXPECT_EQ(stoppedConnections(), 0u);
}

TEST_F(AppThreadStarter, ContinuingAThreadNobodyHoldsResumesItOnANewConnection) {
    plan({{"turn/start", {turnStartAnswer(upperTurnA)}}});
    EXPECT_EQ(starter().continueThread(upperThread, "go on"), (CodexAppThreadStartReceipt{threadA, turnA}));
    auto sent = lines();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0]["method"], "initialize");
    EXPECT_EQ(sent[1]["method"], "initialized");
    // A new child does not know the thread, so it must resume it before turn/start. It is asked to
    // leave out the earlier turns.
    EXPECT_EQ(sent[2],
              Json({{"id", 2}, {"method", "thread/resume"}, {"params", {{"threadId", threadA}, {"excludeTurns", true}}}}));
    EXPECT_EQ(sent[3]["params"], Json({{"threadId", threadA}, {"input", {{{"type", "text"}, {"text", "go on"}}}}}));
    EXPECT_EQ(starter().activeTurnID(threadA), turnA);
}

TEST_F(AppThreadStarter, AFailedContinueOnANewConnectionStopsItWithTheRightError) {
    struct Case {
        const char* what;
        Json methods;
        CodexAppThreadStarterError expected;
    };
    // "Active writer" in any letter case means that the thread is busy, even in the answer to
    // initialize. A refused turn/start is a certain failure here and keeps the server's text,
    // whereas after thread/start it counts as uncertain. Cases that plan no thread/resume rely on
    // the child's default answer.
    const Case cases[] = {
        {"another writer",
         {{"thread/resume", {errorAnswer("Thread is held by an ACTIVE WRITER")}}},
         CodexAppThreadStarterError::threadBusy()},
        {"resume refused",
         {{"thread/resume", {errorAnswer("no rollout found")}}},
         CodexAppThreadStarterError::serverError("no rollout found")},
        {"initialize refused with active writer",
         {{"initialize", {errorAnswer("active writer")}}},
         CodexAppThreadStarterError::threadBusy()},
        {"child gone at resume", {{"thread/resume", {gone}}}, CodexAppThreadStarterError::startUncertain()},
        {"turn busy",
         {{"turn/start", {errorAnswer("an active turn is running")}}},
         CodexAppThreadStarterError::threadBusy()},
        {"turn refused", {{"turn/start", {errorAnswer("bad input")}}}, CodexAppThreadStarterError::serverError("bad input")},
        {"child gone at turn/start", {{"turn/start", {gone}}}, CodexAppThreadStarterError::turnStartUncertain(threadA)},
        {"no turn id",
         {{"turn/start", {{{"result", {{"turn", {{"id", 7}}}}}}}}},
         CodexAppThreadStarterError::turnStartUncertain(threadA)},
    };
    for (const auto& c : cases) {
        plan(c.methods);
        EXPECT_EQ(starterFailure([&] { starter().continueThread(threadA, "go"); }), c.expected) << c.what;
        EXPECT_EQ(stoppedConnections(), 1u) << c.what;
        EXPECT_FALSE(held()) << c.what;
    }
}

TEST_F(AppThreadStarter, SteeringGoesOnlyIntoTheHeldRunningTurn) {
    EXPECT_EQ(starterFailure([&] { starter().steerActive(threadA, turnA, "also this"); }),
              CodexAppThreadStarterError::activeTurnUnavailable());
    startRunningTurn();
    EXPECT_EQ(starterFailure([&] { starter().steerActive(threadA, turnA, "\n"); }),
              CodexAppThreadStarterError::emptyPrompt());
    const auto before = lines().size();
    // The connection is held and busy, but with another turn. Sending anyway could put the text
    // into a turn the user was not looking at.
    EXPECT_EQ(starterFailure([&] { starter().steerActive(threadA, turnB, "also this"); }),
              CodexAppThreadStarterError::activeTurnUnavailable());
    EXPECT_EQ(lines().size(), before + 1);  // nothing was sent

    plan({{"turn/steer", {{{"result", {{"turnId", upperTurnA}}}}}}});
    EXPECT_EQ(starter().steerActive(upperThread, turnA, "also this"), (CodexAppThreadSteerReceipt{threadA, turnA}));
    auto steers = withMethod(lines(), "turn/steer");
    ASSERT_EQ(steers.size(), 1u);
    // The thread id goes out as the caller wrote it, in capitals, unlike in turn/start. The
    // expected turn id lets the server refuse if the turn has changed in the meantime.
    EXPECT_EQ(steers[0]["params"], Json({{"threadId", upperThread},
                                         {"expectedTurnId", turnA},
                                         {"input", {{{"type", "text"}, {"text", "also this"}}}}}));

    // An answer that lacks the turn id or names another turn does not confirm the steering, so it
    // counts as uncertain, like no answer. Refusals that speak of an active or expected turn mean
    // that the turn is gone; "input too long" is passed on as it is.
    const std::pair<Json, CodexAppThreadStarterError> failures[] = {
        {{{"result", Json::object()}}, CodexAppThreadStarterError::steerUncertain()},
        {{{"result", {{"turnId", turnB}}}}, CodexAppThreadStarterError::steerUncertain()},
        {silent, CodexAppThreadStarterError::steerUncertain()},
        {errorAnswer("No active turn to steer"), CodexAppThreadStarterError::activeTurnUnavailable()},
        {errorAnswer("Active turn id mismatch"), CodexAppThreadStarterError::activeTurnUnavailable()},
        {errorAnswer("expected turn differs"), CodexAppThreadStarterError::activeTurnUnavailable()},
        {errorAnswer("input too long"), CodexAppThreadStarterError::serverError("input too long")},
    };
    for (const auto& [answer, expected] : failures) {
        plan({{"turn/steer", {answer}}});
        EXPECT_EQ(starterFailure([&] { starter(answer == silent ? 1 : 30).steerActive(threadA, turnA, "again"); }), expected)
            << answer;
        // A failed steer says nothing reliable about the turn's state, so the table keeps it as
        // running until a notification ends it.
        EXPECT_EQ(starter().activeTurnID(threadA), turnA);
    }
    EXPECT_EQ(stoppedConnections(), 0u);
}

TEST_F(AppThreadStarter, InterruptingSendsTheHeldTurnAndWaitsForItsEnd) {
    EXPECT_EQ(starterFailure([&] { starter().interruptActive(threadA); }),
              CodexAppThreadStarterError::activeTurnUnavailable());
    startRunningTurn();
    starter().interruptActive(upperThread);
    auto interrupts = withMethod(lines(), "turn/interrupt");
    ASSERT_EQ(interrupts.size(), 1u);
    // The caller names just the thread; the turn id comes from the table. This is also why an
    // interrupt without a held running turn is refused before anything is sent.
    EXPECT_EQ(interrupts[0]["params"], Json({{"threadId", upperThread}, {"turnId", turnA}}));
    EXPECT_EQ(starter().activeTurnID(threadA), turnA);  // until Codex says the turn ended

    plan({{"turn/interrupt", {errorAnswer("nothing to interrupt")}}});
    EXPECT_EQ(starterFailure([&] { starter().interruptActive(threadA); }),
              CodexAppThreadStarterError::serverError("nothing to interrupt"));
    // A missing answer gives the same uncertain error as steering, after the shortest time-out a
    // starter accepts.
    plan({{"turn/interrupt", {silent}}});
    EXPECT_EQ(starterFailure([&] { starter(1).interruptActive(threadA); }), CodexAppThreadStarterError::steerUncertain());

    emit({turnNotification("turn/completed", threadA, turnA)});
    EXPECT_EQ(starterFailure([&] { starter().interruptActive(threadA); }),
              CodexAppThreadStarterError::activeTurnUnavailable());
    EXPECT_EQ(stoppedConnections(), 0u);
}

TEST_F(AppThreadStarter, ClosingAnIdleSessionStopsItsChild) {
    EXPECT_FALSE(starter().closeIdleSession(threadA));
    startRunningTurn();
    // A running turn is protected from closing. False therefore covers both a busy thread and one
    // that is not held.
    EXPECT_FALSE(starter().closeIdleSession(threadA));
    emit({turnNotification("turn/completed", threadA, turnA)});
    EXPECT_TRUE(starter().closeIdleSession(upperThread));
    EXPECT_EQ(stoppedConnections(), 1u);
    EXPECT_FALSE(starter().closeIdleSession(threadA));
    queue->advance(600);  // the release scheduled at the turn's end finds nothing to do
    EXPECT_EQ(stoppedConnections(), 0u);
}

TEST_F(AppThreadStarter, AHeldChildThatExitsIsForgottenAtOnce) {
    plan({{"thread/start", {threadStartAnswer()}}, {"turn/start", {turnStartAnswer(turnA)}}, {"bye", {{{"exit", 0}}}}});
    starter().start("go", project, false);
    auto connection = held();
    // Sent as a notification because the child exits on it and a request would wait for an answer
    // that never comes.
    connection->notify("bye", Json::object());
    // The test drops its own reference, so it does not keep the connection alive while the reader
    // stops it.
    connection.reset();
    waitForAStop();  // its reader stops it, which releases it before handing the child over
    EXPECT_EQ(stoppedConnections(), 1u);
    EXPECT_FALSE(starter().activeTurnID(threadA));
    EXPECT_FALSE(held());

    plan({{"turn/start", {turnStartAnswer(turnB)}}});
    // With the old connection forgotten, continuing starts another child. Its log begins afresh,
    // so the one thread/resume found there belongs to this call.
    EXPECT_EQ(starter().continueThread(threadA, "again"), (CodexAppThreadStartReceipt{threadA, turnB}));
    EXPECT_EQ(withMethod(lines(), "thread/resume").size(), 1u);
}

TEST_F(AppThreadStarter, AReplacedConnectionIsStoppedWhenIdleOrWhenItsTurnEnds) {
    auto& table = *services.liveSessions;
    auto first = openDirect(), second = openDirect();
    table.retain(threadA, turnA, first);
    // The same thread in capitals must replace the first entry and not add a second. The first
    // connection moves to the list of replaced ones because its turn is still running.
    table.retain(upperThread, turnB, second);
    EXPECT_EQ(table.ownedConnection(threadA)->connection, second);
    EXPECT_EQ(table.replacedRunningCount(), 1u);
    EXPECT_FALSE(first->isClosed());  // its turn still runs, and may still ask for approvals

    first->request("fake/emit", {{"lines", {turnNotification("turn/completed", threadA, turnB)}}}, 30);
    EXPECT_FALSE(first->isClosed());  // another turn's end
    // A notification this time: this end makes the table stop the connection, so an answer to a
    // request might never arrive. The stop happens on the reader's thread and has to be waited
    // for.
    first->notify("fake/emit", {{"lines", {turnNotification("turn/completed", threadA, turnA)}}});
    waitForAStop();
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(table.replacedRunningCount(), 0u);
    EXPECT_EQ(stoppedConnections(), 1u);
    // The first connection also reported an end of turnB earlier. Coming from a replaced
    // connection, it must not end the turn of the one now held.
    EXPECT_EQ(table.activeTurnID(threadA), turnB);

    // An idle connection that is replaced is stopped at once.
    second->request("fake/emit", {{"lines", {turnNotification("turn/completed", threadA, turnB)}}}, 30);
    auto third = openDirect();
    // The second connection's turn has ended, so retain stops it within this call and no waiting
    // is needed.
    table.retain(threadA, turnA, third);
    EXPECT_TRUE(second->isClosed());
    EXPECT_EQ(stoppedConnections(), 1u);
    EXPECT_EQ(table.ownedConnection(threadA)->connection, third);

    // A replaced connection that ends on its own leaves the list.
    auto fourth = openDirect();
    table.retain(threadA, turnB, fourth);
    // The third connection was retained with turnA running, so it is kept beside the fourth
    // instead of being stopped.
    EXPECT_EQ(table.replacedRunningCount(), 1u);
    third->stop();
    EXPECT_EQ(table.replacedRunningCount(), 0u);
    EXPECT_EQ(stoppedConnections(), 1u);

    // A stopped connection is never held.
    table.retain("01a26f2d-0000-7000-8000-000000000000", turnA, third);
    // Holding a closed connection would send later calls for this thread to a child that is gone.
    EXPECT_FALSE(table.ownedConnection("01a26f2d-0000-7000-8000-000000000000"));
}
