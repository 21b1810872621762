// The island's Codex answer routes over the real clients, against scripted peers: a control
// socket daemon, the desktop app's IPC socket, and the question panel's accessibility tree.
#include "VevivaCore/Island/SystemCodexAnswerClients.h"

#include "VevivaCore/CodexDesktop/CodexQuestionPanelSync.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/CodexAppServer/DaemonPeer.h"
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace veviva;
using daemonpeer::Side;
using desktoppeer::FramedConnection;
using desktoppeer::FramedPeer;
using testsupport::TempDir;
using Error = CodexDesktopIPCError;
using Receipt = CodexAnswerClients::Receipt;
using Failure = CodexAnswerClients::Failure;
namespace fs = std::filesystem;

namespace {

// A well-formed thread id. The control-socket route refuses text such as "not-a-thread" before it
// connects.
const std::string thread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Shared by the daemon's item, the desktop turn and the draft, so the questions the client finds
// in a peer are the ones the draft answers.
const Json questions = Json::parse(R"([
    {"id":"scope","header":"Scope","question":"Which folder?","options":[
        {"label":"src","description":"sources only"},{"label":"all","description":"everything"}]}])");

// Parses the shared questions as asked by item-ask and picks "src" for the single question. The
// peers call it too, so the reply they show is built from the same input as the draft being
// delivered.
CodexAnswerDraft answeredDraft() {
    CodexAnswerDraft draft(CodexSessionReader::parseQuestions(questions, std::string("item-ask")));
    draft.select(draft.questions()[0].id, "src");
    return draft;
}

// The item that stands for the user's answer once it is in the turn. The reply text is
// dereferenced without a check, so pass a draft that has its answers.
Json userReply(const CodexAnswerDraft& draft) {
    return {{"type", "userMessage"},
            {"id", "item-reply"},
            {"content", Json::array({{{"type", "text"}, {"text", *draft.asyncReplyText()}}})}};
}

// A running app-server's control socket with one thread whose turn asks the questions. The
// reply shows among the turn's items once steered, unless `replyShows` is false.
struct ControlSocketDaemon {
    fs::path home;
    std::string turnStatus = "inProgress";
    // The turn id that turn/steer reports. A value other than the listed turn-1 makes the client
    // return an unconfirmed submission.
    std::string steeredTurn = "turn-1";
    bool replyShows = true;
    std::optional<std::string> rawAnswerTo;  // a method answered with a frame that is no JSON

    // Guards methods, which the script appends to while serving a connection and steers() reads
    // from the test.
    std::mutex mutex;
    std::vector<std::string> methods;

    // The returned script captures this, so the daemon must outlive the peer that runs it. The
    // tests declare the fixture before the peer, which destroys the peer first.
    FramedPeer::Script script() {
        return [this](FramedConnection& connection) {
            Side side(connection);
            side.handshake();
            // Belongs to one connection: a later connection starts without the reply among its
            // items even if an earlier one steered.
            bool steered = false;
            while (auto request = side.readRequest()) {
                const std::string method = (*request)["method"];
                {
                    // Held just for the append, so no reply is sent with the lock taken.
                    std::lock_guard lock(mutex);
                    methods.push_back(method);
                }
                // An empty optional never equals a string, so by default no method takes this
                // branch. After the bad frame the loop goes on reading, which leaves it to the
                // client to give up.
                if (rawAnswerTo == method) {
                    side.sendRaw(daemonpeer::textFrame("not json"));
                    continue;
                }
                // Methods without a case below are answered with an empty object rather than an
                // error.
                Json result = Json::object();
                if (method == "initialize") result = {{"codexHome", home.string()}};
                if (method == "thread/read") result = {{"thread", {{"id", thread}}}};
                if (method == "thread/turns/list")
                    result = {{"data", Json::array({{{"id", "turn-1"}, {"status", turnStatus}}})}};
                // The question item comes first; after a steer the reply follows it under the same
                // turn. The null cursor says there is no further page.
                if (method == "thread/items/list") {
                    Json data = Json::array({{{"turnId", "turn-1"},
                                              {"item",
                                               {{"type", "agentMessage"},
                                                {"id", "item-ask"},
                                                {"text", "A question."},
                                                {"questions", questions}}}}});
                    if (steered && replyShows) data.push_back({{"turnId", "turn-1"}, {"item", userReply(answeredDraft())}});
                    result = {{"data", data}, {"nextCursor", nullptr}};
                }
                if (method == "turn/steer") {
                    steered = true;
                    result = {{"turnId", steeredTurn}};
                }
                side.reply(*request, result);
            }
        };
    }

    // Counts the steer requests received over all connections of this daemon, so a test that
    // delivers twice sees the sum.
    int steers() {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(methods.begin(), methods.end(), "turn/steer"));
    }
};

// Member order matters: home is built from root, and socket from home. The pause hook does
// nothing, so waits between the client's attempts cost the test no time.
struct ControlSocketFixture {
    TempDir root;
    fs::path home = root.path() / "codex";
    fs::path socket = home / "app-server-control" / "app-server-control.sock";
    ControlSocketDaemon daemon;
    SystemCodexAnswerClients clients{{.controlSocket = {.pause = [](double) {}}}};

    ControlSocketFixture() {
        // Just the home directory is made here. With no peer listening on the socket the route
        // reports itself unavailable, which the tests check first.
        fs::create_directories(home);
        daemon.home = home;
    }
};

// Returns the failure held by a delivery. A receipt instead records a non-fatal test failure and
// gives back a default Failure, so the caller's comparison still runs.
Failure failureOf(const CodexAnswerClients::Delivery& delivery) {
    if (const auto* failure = std::get_if<Failure>(&delivery)) return *failure;
    ADD_FAILURE() << "delivered";
    return {};
}

}  // namespace

TEST(SystemCodexAnswerClients, ControlSocketAnswerIsSteeredAndConfirmed) {
    ControlSocketFixture f;
    EXPECT_FALSE(f.clients.controlSocketAvailable(f.home));
    FramedPeer peer(f.socket, f.daemon.script());
    // Same home directory as above; the listening peer is what turns the answer to true.
    EXPECT_TRUE(f.clients.controlSocketAvailable(f.home));

    auto delivery = f.clients.replyThroughControlSocket(f.home, thread, answeredDraft(), 15);
    // The message after << is evaluated only when the assertion fails, so failureOf does not
    // report a failure of its own for a good delivery.
    ASSERT_TRUE(std::holds_alternative<Receipt>(delivery)) << failureOf(delivery).description;
    // The turn id is the one the daemon listed as in progress. The last field is true because the
    // reply turned up in the items list after the steer.
    EXPECT_EQ(std::get<Receipt>(delivery), (Receipt{thread, "turn-1", true}));
    // Looking for the reply must not send the answer again, hence exactly one steer.
    EXPECT_EQ(f.daemon.steers(), 1);

    // Steered, but the reply never shows among the turn's items: delivered, not confirmed.
    f.daemon.replyShows = false;
    delivery = f.clients.replyThroughControlSocket(f.home, thread, answeredDraft(), 15);
    ASSERT_TRUE(std::holds_alternative<Receipt>(delivery));
    EXPECT_EQ(std::get<Receipt>(delivery), (Receipt{thread, "turn-1", false}));
}

TEST(SystemCodexAnswerClients, ControlSocketFailuresComeBackAsTheirOutcome) {
    struct Case {
        const char* why;
        std::function<void(ControlSocketDaemon&)> change;
        Failure expected;
        int steers;
    };
    // The flag in each expected Failure goes with the steer count: false where nothing was
    // steered, true where the answer may have gone out. In the second case the list names turn-1
    // but the steer returns turn-2, so the client has sent the answer once and still cannot call
    // it delivered.
    const std::vector<Case> cases{
        {"the turn ended",
         [](ControlSocketDaemon& d) { d.turnStatus = "completed"; },
         {false, Error::staleApproval().what()},
         0},
        {"steered into another turn",
         [](ControlSocketDaemon& d) { d.steeredTurn = "turn-2"; },
         {true, Error::submissionUnconfirmed().what()},
         1},
        {"a message that is no JSON",
         [](ControlSocketDaemon& d) { d.rawAnswerTo = "thread/read"; },
         {false, Error::incompatibleProtocol().what()},
         0},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case keeps one case's change and its recorded methods out of
        // the next. The change is made before the peer starts serving.
        ControlSocketFixture f;
        c.change(f.daemon);
        FramedPeer peer(f.socket, f.daemon.script());
        EXPECT_EQ(failureOf(f.clients.replyThroughControlSocket(f.home, thread, answeredDraft(), 15)), c.expected) << c.why;
        // Wait for the connection to end before counting, so that a request still being read is
        // not missed.
        peer.waitForEnded(1);
        EXPECT_EQ(f.daemon.steers(), c.steers) << c.why;
    }

    // No socket, a thread id that is none, and a draft without its answers: nothing is sent.
    ControlSocketFixture f;
    // No peer has been started for this fixture yet, so there is nothing to connect to.
    EXPECT_EQ(failureOf(f.clients.replyThroughControlSocket(f.home, thread, answeredDraft(), 15)),
              (Failure{false, Error::endpointUnavailable().what()}));
    // From here the socket is served, so the next two failures come from the arguments and not
    // from a missing endpoint.
    FramedPeer peer(f.socket, f.daemon.script());
    EXPECT_EQ(failureOf(f.clients.replyThroughControlSocket(f.home, "not-a-thread", answeredDraft(), 15)),
              (Failure{false, Error::invalidThreadID().what()}));
    // The same questions with no option selected.
    const CodexAnswerDraft unanswered(answeredDraft().questions());
    EXPECT_EQ(failureOf(f.clients.replyThroughControlSocket(f.home, thread, unanswered, 15)),
              (Failure{false, Error::unavailableDecision().what()}));
    // No connection at all shows that the thread id and the draft are both checked before the
    // socket is opened.
    EXPECT_EQ(peer.connections(), 0);
}

// MARK: the desktop app

namespace {

const std::string desktopThread = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string owner = "0000000a-0000-4000-8000-00000000000a";

// The turn holds the question and, if answered, the reply as well. Its status stays inProgress
// either way, so the presence of the reply is the one thing that differs between the two states.
Json desktopTurn(bool answered) {
    Json items = Json::array({{{"id", "item-ask"}, {"type", "agentMessage"}, {"questions", questions}}});
    if (answered) items.push_back(userReply(answeredDraft()));
    return {{"turnId", "turn-7"}, {"status", "inProgress"}, {"items", items}};
}

// The harness is a base class and so is constructed before the members, which lets clients take
// its socket path.
struct DesktopFixture : desktoppeer::DesktopAppHarness {
    SystemCodexAnswerClients clients{{.desktopSocketURL = socket}};

    DesktopFixture() {
        setTurn(false);
        // Every routed request is accepted with turn-7, but the thread's items are left alone. The
        // reply appears only when a test calls setTurn(true), which keeps delivery and
        // confirmation apart.
        app.onRoutedRequest = [](const Json& request) {
            return desktoppeer::FakeDesktopApp::confirmed(request, Json{{"result", {{"turnId", "turn-7"}}}});
        };
    }
    // Replaces the whole thread entry, owner included, so a test can change the owner while the
    // turn stays the same.
    void setTurn(bool answered, const std::string& ownerID = owner) {
        Json state = desktoppeer::state(desktopThread, Json::array(), Json::array({desktopTurn(answered)}));
        state["cwd"] = "/work/project";
        app.threads[desktopThread] = {ownerID, state};
    }
};

}  // namespace

TEST(SystemCodexAnswerClients, DesktopAnswerIsSteeredThenConfirmedForItsOwner) {
    DesktopFixture f;
    const auto draft = answeredDraft();
    auto delivery = f.clients.replyThroughDesktop(desktopThread, draft, 10);
    ASSERT_TRUE(std::holds_alternative<Receipt>(delivery)) << failureOf(delivery).description;
    const auto receipt = std::get<Receipt>(delivery);
    // The desktop route returns its receipt unconfirmed. Confirmation is a separate call that
    // takes this receipt and the draft.
    EXPECT_EQ(receipt, (Receipt{desktopThread, "turn-7", false}));
    EXPECT_EQ(f.app.receivedWithMethod("thread-follower-steer-turn").size(), 1u);

    // Not yet among the turn's items; then shown; then the thread has another owner.
    EXPECT_FALSE(f.clients.desktopReplyConfirmed(receipt, draft, 2));
    f.setTurn(true);
    EXPECT_TRUE(f.clients.desktopReplyConfirmed(receipt, draft, 2));
    // The reply is still among the items; the changed owner alone makes the confirmation fail.
    f.setTurn(true, "0000000b-0000-4000-8000-00000000000b");
    EXPECT_FALSE(f.clients.desktopReplyConfirmed(receipt, draft, 2));

    // A receipt this object never delivered is not confirmed, and the app is not asked.
    f.setTurn(true);
    f.settle();
    // Baseline for the check below: an equal count afterwards shows that the receipt for turn-8
    // was turned down without opening a new connection.
    const int connections = f.peer->connections();
    EXPECT_FALSE(f.clients.desktopReplyConfirmed(Receipt{desktopThread, "turn-8", false}, draft, 2));
    EXPECT_EQ(f.peer->connections(), connections);
}

TEST(SystemCodexAnswerClients, DesktopRouteWithoutTheAppIsUnavailable) {
    // No desktop app runs (as on Linux): the route answers with its unavailable text.
    TempDir dir;
    // Nothing listens at this path, and its ipc directory was never created.
    SystemCodexAnswerClients clients{{.desktopSocketURL = dir.path() / "ipc" / "ipc.sock"}};
    EXPECT_EQ(failureOf(clients.replyThroughDesktop(desktopThread, answeredDraft(), 10)),
              (Failure{false, "Codex 桌面连接不可用，请在原客户端处理。"}));

    // A stale turn sends nothing.
    DesktopFixture f;
    // The turn is still in progress, but the reply is already among its items, so this draft
    // counts as stale and is refused before any steer.
    f.setTurn(true);
    EXPECT_EQ(failureOf(f.clients.replyThroughDesktop(desktopThread, answeredDraft(), 10)),
              (Failure{false, Error::staleApproval().what()}));
    EXPECT_TRUE(f.app.receivedWithMethod("thread-follower-steer-turn").empty());
}

// MARK: the question panel

TEST(SystemCodexAnswerClients, PanelDismissalRunsOnTheCallersThread) {
    using CodexQuestionPanelSync::reasons::cancelled;
    using CodexQuestionPanelSync::reasons::noPermission;
    using CodexQuestionPanelSync::reasons::notShown;
    using CodexQuestionPanelSync::reasons::notRunning;
    // Both the desktop thread and the answered draft stay the same below; the outcomes differ
    // through the tree, the app locator and the limit.
    const auto draft = answeredDraft();

    // This system's tree is never trusted.
    EXPECT_EQ(SystemCodexAnswerClients().dismissAnsweredPanel(desktopThread, draft),
              (CodexAnswerClients::PanelOutcome{false, noPermission}));

    // The options hold shared pointers, so changes made to the tree and the locator further down
    // are seen by each client built later from the same options.
    auto tree = std::make_shared<SimulatedAccessibilityTree>();
    auto locator = std::make_shared<SimulatedCodexDesktopAppLocator>();
    // The passes and their limit are measured on this clock, not on real time.
    auto clock = std::make_shared<ManualClock>(dateFromSeconds(1000));
    SystemCodexAnswerClients::Options options{.tree = tree, .locator = locator, .clock = clock};
    EXPECT_EQ(SystemCodexAnswerClients(options).dismissAnsweredPanel(desktopThread, draft),
              (CodexAnswerClients::PanelOutcome{false, notRunning}));

    // The app runs but shows no panel: every timed pass runs here, and the last one's reason comes back.
    tree->add(1, {.role = "AXApplication"});
    // Process 77 links the two fakes: the locator reports it as running and the tree maps it to
    // element 1. That moves the outcome on from notRunning.
    tree->setApplication(77, 1);
    locator->setRunning({{.process = {.pid = 77}}});
    EXPECT_EQ(SystemCodexAnswerClients(options).dismissAnsweredPanel(desktopThread, draft),
              (CodexAnswerClients::PanelOutcome{false, notShown}));

    // Past its limit the run is cancelled.
    options.panelLimit = 0.3;
    // Nothing but the limit has changed since notShown, so it is the time running out before the
    // last pass that gives cancelled.
    EXPECT_EQ(SystemCodexAnswerClients(options).dismissAnsweredPanel(desktopThread, draft),
              (CodexAnswerClients::PanelOutcome{false, cancelled}));
}
