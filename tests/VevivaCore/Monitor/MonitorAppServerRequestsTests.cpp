// Requests that Codex app-servers hold, as the monitor's rows: the registry's requests
// mirrored in arrival order with their drafts, one alert per batch, the card text, and the
// exact replies each decision, answer and cancel sends; first against the real registry
// with a recording channel, then end to end through a scripted app-server.
#include "VevivaCore/Monitor/MonitorAppServerRegistry.h"
#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"
#include "tests/VevivaCore/Monitor/MonitorFakes.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;
using appservertest::RecordingChannel;

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

// Drives the monitor model with requests such as a Codex app-server sends and checks both ends:
// the rows, alerts and notices on the user's side, and the replies on the server's. A request
// enters the registry first, and the model mirrors it into a row once the queue is drained, so
// tests receive, drain and then look. Decisions and answers go back from the model through the
// registry to the channel. A scripted registry stands in where a request must change under its id,
// and the last test puts a server process behind the same path.
const std::string threadA = "01a26f2d-95ff-77c0-8048-5d105d980a24";
const std::string threadB = "7d3b0c5e-2f4a-4e8b-9c1d-0a1b2c3d4e5f";

// Serves command and file change approvals alike. The command, folder and reason are what the card
// and the push put together as their text.
Json approvalParams(const std::string& thread = threadA) {
    return {{"threadId", thread},        {"turnId", "turn-1"}, {"itemId", "call_1"},
            {"command", "rm -rf build"}, {"cwd", "/work/p"},   {"reason", "clean the build"}};
}

// Without the permissions key the request has nothing that could be granted, which the decision
// test uses to make allowing it fail.
Json permissionParams(bool withPermissions = true) {
    Json params{{"threadId", threadA}, {"turnId", "turn-1"}, {"itemId", "call_2"}};
    if (withPermissions) params["permissions"] = {{"network", {{"enabled", true}}}};
    return params;
}

// The two questions differ in kind. The first has options, one of them with no description, and
// takes no free text; the second has no options, so it takes free text, and is marked secret.
Json questionParams(const std::string& thread = threadA) {
    return {{"threadId", thread},
            {"turnId", "turn-1"},
            {"itemId", "call_3"},
            {"questions",
             {{{"id", "language"},
               {"header", "Language"},
               {"question", "Which language?"},
               {"options", {{{"label", "C++"}, {"description", "Matches the project"}}, {{"label", "Python"}}}}},
              {{"id", "name"}, {"header", "Name"}, {"question", "What name?"}, {"isSecret", true}}}}};
}

// The real registry behind the monitor, its replies recorded.
struct RegistryHarness : Harness {
    // Built on the harness's own queue and clock, so a test decides when the registry's notices
    // run and what time a request bears. The base class is constructed first, which is why both
    // can be used here.
    std::shared_ptr<CodexAppServerRequests> requests = std::make_shared<CodexAppServerRequests>(queue, clock);
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::shared_ptr<RecordingPush> push = std::make_shared<RecordingPush>();
    std::shared_ptr<RecordingInterfaceSounds> interfaceSounds = std::make_shared<RecordingInterfaceSounds>();
    std::vector<bool> approvalsChanged;
    std::vector<std::string> notices;
    int changes = 0;
    // A fixed start makes the ids predictable: the first request of a test is answered under 100,
    // the next under 101.
    long long nextWireID = 100;

    // Only prepares: settings, screen and dependencies must be in place before make() builds the
    // model from them.
    RegistryHarness() {
        defaults->seed("codexSoundEnabled", true);
        defaults->seed("islandShowUsage", false);
        screens->screens = {{"screen-1", "Built-in", false}};
        // Replaces the default services while the model is being made. The function holds a
        // pointer to this harness, so the harness must stay where it is.
        customize = [this](MonitorDependencies& d) {
            d.services.appServerRequests = std::make_shared<MonitorAppServerRegistry>(requests);
            d.services.push = push;
            d.services.interfaceSounds = interfaceSounds;
        };
    }
    // The callbacks are set before start, and what they recorded is cleared after it, so a test
    // counts only what its own requests cause.
    CodexMonitorModel& started() {
        auto& m = make();
        m.onApprovalsChanged = [this](bool any) { approvalsChanged.push_back(any); };
        m.onChange = [this] { ++changes; };
        m.onNotice = [this](const std::string& text, const std::optional<CodingSession>& session) {
            // Notices about app-server requests are not tied to a listed session.
            EXPECT_FALSE(session.has_value());
            notices.push_back(text);
        };
        m.start();
        finishReads();
        approvalsChanged.clear();
        changes = 0;
        return m;
    }
    // A request from the server; its notice is handled later, by drain().
    void receive(const std::string& method, const Json& params) {
        requests->receive(channel, CodexAppServerWireID::integer(nextWireID++), method, params);
        // Gives each request its own arrival second, so that the order of the rows does not hang
        // on equal times.
        clock->advance(1);
    }
    // Gives the first match in map order, not in order of arrival, so it is meant for tests
    // holding one request of a kind. It returns an empty string when there is none, which tests
    // use to see that a row is gone.
    std::string rowOf(Kind kind) const {
        for (const auto& [row, pending] : model->pendingAppServerRequests())
            if (pending.request.kind == kind) return row;
        return {};
    }
};

}  // namespace

TEST(MonitorAppServer, RequestsBecomeRowsInArrivalOrderWithOneAlertPerBatch) {
    RegistryHarness h;
    auto& m = h.started();
    // The harness lists a screen, so the island can show requests and the monitor has told the
    // registry to hold them.
    EXPECT_EQ(h.requests->isPresentationEnabled(), true);
    h.receive("item/commandExecution/requestApproval", approvalParams());
    h.receive("item/tool/requestUserInput", questionParams(threadB));
    // Both requests are waiting when the queue runs, so they are handled as one batch: one sound,
    // one push, one change and one report that approvals exist.
    h.queue->drain();

    const auto pending = h.requests->pendingRequests();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(m.appServerRequestOrder(),
              (std::vector<std::string>{"app-server:" + pending[0].id, "app-server:" + pending[1].id}));
    // Attention goes to the request that came first in the batch, not to the last one received.
    EXPECT_EQ(m.latestAttentionRowID(), "app-server:" + pending[0].id);
    ASSERT_EQ(h.sounds->plays.size(), 1u);
    EXPECT_EQ(h.sounds->plays[0].event, AlertSound::Event::attention);
    ASSERT_EQ(h.push->pushes.size(), 1u);
    EXPECT_EQ(h.push->pushes[0], (Pushed{PushKind::approval, "Codex 需要审批",
                                         "rm -rf build\n目录：/work/p\n原因：clean the build", std::nullopt}));
    EXPECT_EQ(h.approvalsChanged, std::vector<bool>{true});
    EXPECT_EQ(h.changes, 1);
    EXPECT_EQ(m.appServerRequestRowID(threadB), "app-server:" + pending[1].id);
    EXPECT_TRUE(m.hasAppServerRequest(threadB, Kind::userInput));
    EXPECT_FALSE(m.hasAppServerRequest(threadB, Kind::commandApproval));

    // A question alone pushes its first question's text.
    h.receive("item/tool/requestUserInput", questionParams());
    h.queue->drain();
    EXPECT_EQ(h.push->pushes.back().kind, PushKind::question);
    EXPECT_EQ(h.push->pushes.back().detail, "Which language?");
    // A thread with two requests gives the one seen first.
    EXPECT_EQ(m.appServerRequestRowID(threadA), "app-server:" + pending[0].id);

    // A rebuild that finds nothing new calls nobody.
    m.refreshAppServerRequests();
    // Two batches have arrived so far, so the refresh added nothing to either count.
    EXPECT_EQ(h.approvalsChanged.size(), 2u);
    EXPECT_EQ(h.changes, 2);

    // Requests that went away leave the rows and the order.
    h.requests->connectionClosed(*h.channel);
    h.queue->drain();
    EXPECT_TRUE(m.pendingAppServerRequests().empty());
    EXPECT_TRUE(m.appServerRequestOrder().empty());
    EXPECT_EQ(h.approvalsChanged.back(), false);
    EXPECT_EQ(h.changes, 3);
}

// Each kind of request has its own reply form. Allowing a command says "accept", refusing
// permissions grants an empty set for the turn, and cancelling a file change says "cancel". A
// question has no yes or no, so deciding one does nothing.
TEST(MonitorAppServer, DecisionsSendTheExactReplies) {
    RegistryHarness h;
    auto& m = h.started();
    h.receive("item/commandExecution/requestApproval", approvalParams());
    h.receive("item/permissions/requestApproval", permissionParams());
    h.receive("item/fileChange/requestApproval", approvalParams());
    h.receive("item/tool/requestUserInput", questionParams());
    h.queue->drain();

    m.decideAppServerRequest(h.rowOf(Kind::userInput), true);  // not decided here, no sound
    EXPECT_TRUE(h.channel->replies().empty());
    EXPECT_TRUE(h.interfaceSounds->played.empty());

    m.decideAppServerRequest(h.rowOf(Kind::commandApproval), true);
    m.decideAppServerRequest(h.rowOf(Kind::permissionsApproval), false);
    m.cancelAppServerRequest(h.rowOf(Kind::fileChangeApproval));
    const auto replies = h.channel->replies();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].id, Json(100));
    EXPECT_EQ(replies[0].result, Json({{"decision", "accept"}}));
    EXPECT_EQ(replies[1].result, Json({{"permissions", Json::object()}, {"scope", "turn"}}));
    EXPECT_EQ(replies[2].result, Json({{"decision", "cancel"}}));
    // Three replies but two sounds: the cancel is silent.
    EXPECT_EQ(h.interfaceSounds->played,
              (std::vector<AlertSound::Interface>{AlertSound::Interface::approve, AlertSound::Interface::deny}));
    EXPECT_TRUE(h.notices.empty());
    // The rows went at once, without waiting for the registry's notice.
    EXPECT_EQ(m.pendingAppServerRequests().size(), 1u);

    // A permission request without permissions cannot be allowed.
    h.receive("item/permissions/requestApproval", permissionParams(false));
    h.queue->drain();
    // The server gets the JSON-RPC error for invalid parameters in place of a decision, the user
    // gets a notice, and the row goes all the same.
    m.decideAppServerRequest(h.rowOf(Kind::permissionsApproval), true);
    EXPECT_EQ(h.notices, std::vector<std::string>{"Codex 请求已经结束，或响应未送达；请查看任务状态。"});
    EXPECT_EQ(h.channel->replies().back().code, -32602);
    EXPECT_EQ(h.rowOf(Kind::permissionsApproval), "");
    // An unknown row is ignored without a notice, so the count stays at the one from before.
    m.decideAppServerRequest("app-server:gone", true);
    EXPECT_EQ(h.notices.size(), 1u);
}

// Answers collect in the row's draft, and nothing is sent until each question has one. The calls
// that must change nothing come first, then the complete answer, then a cancel.
TEST(MonitorAppServer, AnswersAreComposedInTheDraftAndSentWhole) {
    RegistryHarness h;
    auto& m = h.started();
    h.receive("item/tool/requestUserInput", questionParams());
    h.queue->drain();
    const std::string row = h.rowOf(Kind::userInput);
    const auto questions = m.pendingAppServerRequests().at(row).questions();
    ASSERT_EQ(questions.size(), 2u);
    // The expected id is read from the row, because the model's id for a question need not be the
    // server's. The reply below is keyed by the server's own "language" and "name".
    EXPECT_EQ(questions[0], (AgentQuestion{.id = m.pendingAppServerRequests().at(row).codexQuestions[0].id,
                                           .text = "Which language?",
                                           .header = "Language",
                                           .options = {{"C++", "Matches the project"}, {"Python", ""}},
                                           .multiSelect = false,
                                           .allowsOther = false,
                                           .isSecret = false}));
    EXPECT_TRUE(questions[1].allowsOther);  // no options: free text
    EXPECT_TRUE(questions[1].isSecret);

    m.selectAppServerOption(row, questions[0].id, "Rust");     // not an option
    m.setAppServerCustomAnswer(row, questions[0].id, "Rust");  // no free text for it
    // Both refused calls left the draft empty: the text is neither an option nor allowed as free
    // text for this question.
    EXPECT_FALSE(m.pendingAppServerRequests().at(row).draft.answer(questions[0].id));
    m.selectAppServerOption(row, questions[0].id, "C++");
    m.submitAppServerAnswers(row);  // incomplete: nothing sent, nothing said
    // White space alone does not count as an answer, so the next submit is still incomplete.
    m.setAppServerCustomAnswer(row, questions[1].id, " \n ");
    m.submitAppServerAnswers(row);  // blank
    EXPECT_TRUE(h.channel->replies().empty());
    EXPECT_TRUE(h.notices.empty());

    // An unrelated change keeps what was chosen.
    h.receive("item/commandExecution/requestApproval", approvalParams(threadB));
    // Draining rebuilds the rows with the new request among them; the draft of a request that did
    // not change must be carried over.
    h.queue->drain();
    EXPECT_EQ(m.pendingAppServerRequests().at(row).draft.answer(questions[0].id)->text, "C++");

    // The free text is trimmed before it is sent: "  Ada  " arrives as "Ada".
    m.setAppServerCustomAnswer(row, questions[1].id, "  Ada  ");
    m.submitAppServerAnswers(row);
    ASSERT_EQ(h.channel->replies().size(), 1u);
    // Every answer is a list, even where one choice was made, and both questions go in a single
    // reply.
    EXPECT_EQ(h.channel->replies()[0].result,
              Json({{"answers", {{"language", {{"answers", {"C++"}}}}, {"name", {{"answers", {"Ada"}}}}}}}));
    // The approve and deny sounds belong to decisions; sending answers plays neither.
    EXPECT_TRUE(h.interfaceSounds->played.empty());
    EXPECT_EQ(h.rowOf(Kind::userInput), "");

    // Cancelling a question answers it with an error.
    h.receive("item/tool/requestUserInput", questionParams());
    h.queue->drain();
    m.cancelAppServerRequest(h.rowOf(Kind::userInput));
    // A question has no "cancel" decision to send as approvals do, so the server receives an error
    // code and message.
    EXPECT_EQ(h.channel->replies().back().code, -32800);
    EXPECT_EQ(h.channel->replies().back().message, "User cancelled in Zadadizu");
}

// Requests are held when somebody can show them, either the island or the remote assistant. With
// neither, the registry answers by itself.
TEST(MonitorAppServer, PresentationFollowsTheIslandAndTheRemoteAssistant) {
    RegistryHarness h;
    h.screens->screens.clear();  // the island's screen is missing
    auto& m = h.make();
    m.setRemoteEnabled(true);  // not applied before the monitor starts
    EXPECT_FALSE(h.requests->isPresentationEnabled());
    // Taken back before the start, so that the monitor starts with neither way of showing a
    // request.
    m.setRemoteEnabled(false);
    m.start();
    EXPECT_FALSE(h.requests->isPresentationEnabled());
    h.receive("item/commandExecution/requestApproval", approvalParams());
    h.queue->drain();
    EXPECT_TRUE(m.pendingAppServerRequests().empty());
    // The server is not left waiting: the request is declined at once and no row appears.
    EXPECT_EQ(h.channel->replies().at(0).result, Json({{"decision", "decline"}}));

    // The remote assistant is enough by itself; the screen is still missing.
    m.setRemoteEnabled(true);
    EXPECT_TRUE(h.requests->isPresentationEnabled());
    h.receive("item/commandExecution/requestApproval", approvalParams());
    h.queue->drain();
    EXPECT_EQ(m.pendingAppServerRequests().size(), 1u);
    m.stop();
    // Stopping turns the presentation off and clears the rows, though the remote assistant was
    // still enabled.
    EXPECT_FALSE(h.requests->isPresentationEnabled());
    EXPECT_TRUE(m.pendingAppServerRequests().empty());
}

// MARK: - Rows that change under the same id (a scripted registry)

namespace {

// A registry whose contents a test sets directly, which lets a request change its text while
// keeping its id. Tests assign held and then ask the model to refresh.
class ScriptedRegistry final : public AppServerRequestRegistry {
public:
    std::vector<CodexAppServerPendingRequest> held;
    std::function<void()> changed;
    void setPresentationEnabled(bool) override {}
    Subscription observeChanges(std::function<void()> callback) override {
        changed = std::move(callback);
        // Ending the subscription writes to this object, so the registry must still be alive at
        // that moment.
        return Subscription([this] { changed = nullptr; });
    }
    std::vector<CodexAppServerPendingRequest> pendingRequests() const override { return held; }
    // Refuses every answer, as if the request had ended meanwhile, to lead the model into its
    // failure path.
    bool respondQuestions(const std::string&, const QuestionAnswers&) override { return false; }
};

// Everything but the id and the text is fixed, the arrival time included, so two calls with one id
// differ in the question alone.
CodexAppServerPendingRequest asked(const std::string& id, const std::string& text) {
    return CodexAppServerPendingRequest{
        .id = id,
        .threadID = threadA,
        .kind = Kind::userInput,
        .questions = {CodexAppServerQuestion{.id = "q", .question = text, .options = {{"Yes", ""}, {"No", ""}}}},
        .rawParams = "{}",
        .receivedAt = base()};
}

}  // namespace

// A draft belongs to the question as it was asked. If the text changes under the same id, the old
// choice must not be sent as an answer to the new text, so it is dropped, but the user is not
// alerted a second time.
TEST(MonitorAppServer, AChangedRequestUnderTheSameIdStartsAnEmptyDraftQuietly) {
    Harness h;
    auto registry = std::make_shared<ScriptedRegistry>();
    auto push = std::make_shared<RecordingPush>();
    h.customize = [&](MonitorDependencies& d) {
        d.services.appServerRequests = registry;
        d.services.push = push;
    };
    auto& m = h.make();
    std::vector<std::string> notices;
    m.onNotice = [&](const std::string& text, const std::optional<CodingSession>&) { notices.push_back(text); };
    int changes = 0;
    m.onChange = [&] { ++changes; };
    registry->held = {asked("A", "Deploy?")};
    m.refreshAppServerRequests();
    const auto id = m.pendingAppServerRequests().at("app-server:A").codexQuestions[0].id;
    m.selectAppServerOption("app-server:A", id, "Yes");
    registry->held = {asked("A", "Deploy now?")};
    m.refreshAppServerRequests();
    // The one change and the one push both come from the first refresh. Neither choosing an option
    // nor the new text added to them.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(push->pushes.size(), 1u);
    EXPECT_FALSE(m.pendingAppServerRequests().at("app-server:A").draft.answer(id));

    // The registry no longer takes the answer: the user is told, the row stays while it is held.
    m.selectAppServerOption("app-server:A", id, "No");
    m.submitAppServerAnswers("app-server:A");
    EXPECT_EQ(notices, std::vector<std::string>{"Codex 提问已经结束，或回答未送达；请查看任务状态。"});
}

TEST(MonitorAppServer, CardTexts) {
    // Builds the request without a model or registry. The command and reason are fields of their
    // own, while folder, permissions and the rest are read from the raw parameters.
    auto detail = [](const Json& params, std::optional<std::string> command = std::nullopt,
                     std::optional<std::string> reason = std::nullopt) {
        return PendingAppServerRequest(
                   CodexAppServerPendingRequest{
                       .id = "x", .command = std::move(command), .reason = std::move(reason), .rawParams = params.dump()})
            .detail();
    };
    // Permissions are printed as indented JSON with sorted keys, which puts "fs" before "network"
    // although they are given the other way round.
    EXPECT_EQ(detail({{"cwd", "/work/p"}, {"permissions", {{"network", {{"enabled", true}}}, {"fs", {"/a"}}}}}),
              "目录：/work/p\n申请权限：{\n  \"fs\": [\n    \"/a\"\n  ],\n  \"network\": {\n    \"enabled\": true\n  }\n}");
    EXPECT_EQ(detail(Json::object()), "请查看这次请求后决定。");
    // Empty strings count as missing and an unknown key is not shown, so nothing is left and the
    // general sentence is used.
    EXPECT_EQ(detail({{"cwd", ""}, {"other", 1}}, "", ""), "请查看这次请求后决定。");
    // Fixes the order of the lines: command, write path, reason, network. The network value is
    // printed as JSON, which is why a plain string keeps its quotes.
    EXPECT_EQ(detail({{"grantRoot", "/srv"}, {"networkApprovalContext", "host"}}, "curl x", "fetch"),
              "curl x\n申请写入路径：/srv\n原因：fetch\n网络访问：\"host\"");
    // Raw parameters that do not parse are passed over, and the command is still shown.
    EXPECT_EQ(PendingAppServerRequest(CodexAppServerPendingRequest{.command = "ls", .rawParams = "not json"}).detail(),
              "ls");
}

// Starts from a session that passes both checks; each copy then breaks one condition, so a failure
// points at the rule concerned.
TEST(MonitorAppServer, WhichSessionsTheRemoteAssistantMayAnswer) {
    auto codex = asking(threadA, base());
    // Both questions come from the same item and are numbered 0 and 1 within it.
    codex.codexQuestions = {CodexQuestion("Q?", "", {{"A", ""}}, true, "item-1", std::nullopt, 0),
                            CodexQuestion("R?", "", {{"B", ""}}, true, "item-1", std::nullopt, 1)};
    EXPECT_TRUE(canQueueAnswer(codex));
    EXPECT_TRUE(canReplyToAsyncQuestion(codex));
    auto noSource = codex;
    // One question without its source item is enough to refuse the reply for the whole session.
    noSource.codexQuestions[1].sourceItemID = std::nullopt;
    EXPECT_FALSE(canReplyToAsyncQuestion(noSource));
    auto none = codex;
    none.codexQuestions.clear();
    EXPECT_FALSE(canReplyToAsyncQuestion(none));
    auto notUUID = codex;
    // A thread id that is not a UUID fails both checks.
    notUUID.sessionID = "thread-1";
    EXPECT_FALSE(canQueueAnswer(notUUID));
    EXPECT_FALSE(canReplyToAsyncQuestion(notUUID));
    auto claude = codex;
    claude.provider = CodingProvider::claude;
    EXPECT_FALSE(canQueueAnswer(claude));
    EXPECT_FALSE(canReplyToAsyncQuestion(claude));
}

// MARK: - A scripted app-server, end to end

TEST(MonitorAppServer, AScriptedServersRequestsReachTheRowsAndTheAnswersReachTheServer) {
    RegistryHarness h;
    // A home of its own keeps the server process away from the Codex folder of whoever runs the
    // test.
    testsupport::TempDir home;
    auto stopper = std::make_shared<ThreadPoolExecutor>(1, "test stopper");
    auto connection = CodexAppServerConnection::open(appservertest::fakeCodex(),
                                                     {{"CODEX_HOME", home.path().string()}, {"LANG", "C.UTF-8"}},
                                                     {.requests = h.requests, .executor = stopper});
    // The monitor starts before the server is told to ask anything. With the presentation still
    // off the requests would be declined instead of becoming rows.
    auto& m = h.started();
    // The server asks two things at once; its answer to this request comes after both.
    const Json emit{{"lines",
                     {{{"id", 41}, {"method", "item/commandExecution/requestApproval"}, {"params", approvalParams()}},
                      {{"id", "q-42"}, {"method", "item/tool/requestUserInput"}, {"params", questionParams()}}}}};
    // Returns when the server has answered, and by then both requests are with the registry;
    // draining the queue then turns them into rows.
    connection->request("fake/emit", emit, 30);
    h.queue->drain();

    ASSERT_EQ(m.appServerRequestOrder().size(), 2u);
    const std::string approvalRow = m.appServerRequestOrder()[0];
    const std::string questionRow = m.appServerRequestOrder()[1];
    EXPECT_EQ(m.pendingAppServerRequests().at(approvalRow).request.kind, Kind::commandApproval);
    EXPECT_EQ(m.latestAttentionRowID(), approvalRow);
    EXPECT_EQ(h.sounds->plays.size(), 1u);
    ASSERT_EQ(h.push->pushes.size(), 1u);
    EXPECT_EQ(h.push->pushes[0].detail, "rm -rf build\n目录：/work/p\n原因：clean the build");

    m.decideAppServerRequest(approvalRow, false);
    // The list is kept in a local, so the ids stay usable after the submit has removed the row.
    const auto questions = m.pendingAppServerRequests().at(questionRow).questions();
    m.selectAppServerOption(questionRow, questions[0].id, "Python");
    m.setAppServerCustomAnswer(questionRow, questions[1].id, "Zed");
    m.submitAppServerAnswers(questionRow);
    EXPECT_TRUE(h.notices.empty());
    // Both rows are gone without another drain, as the model removes a row once its reply is
    // accepted.
    EXPECT_TRUE(m.pendingAppServerRequests().empty());

    std::vector<Json> answers;
    const Json received = appservertest::received(*connection);
    // The server's record also holds the client's requests, which carry a method. The lines
    // without one are the replies.
    for (const Json& line : received["lines"])
        if (line.is_object() && !line.contains("method")) answers.push_back(line);
    ASSERT_EQ(answers.size(), 2u);
    // The replies stand in the order in which they were sent, the decision before the answers.
    EXPECT_EQ(answers[0], (Json{{"id", 41}, {"result", {{"decision", "decline"}}}}));
    EXPECT_EQ(
        answers[1],
        (Json{{"id", "q-42"},
              {"result", {{"answers", {{"language", {{"answers", {"Python"}}}}, {"name", {{"answers", {"Zed"}}}}}}}}}));
    // The connection is stopped and waited for while its home folder still exists; the folder goes
    // when the test returns.
    connection->stop();
    connection->waitUntilEnded();
    m.stop();
}
