// The island's and the cards' faces of the real monitor model, fed by waiting hooks and a
// scripted app-server registry: what they read is what the monitor holds, and every
// decision reaches the agent only while it names the request the monitor still shows.
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Island/IslandCardServices.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;
using AgentHookAdapter::ApprovalDecision;

namespace {

const std::string sid = "s1";
const std::string row = claudeRow(sid);

// A registry driven by hand: a test fills `held` and reads back what was answered. Assigning
// `held` does not call `changed`, so the tests follow it with refreshAppServerRequests() to make
// the model read the new list.
class HeldRequests final : public AppServerRequestRegistry {
public:
    std::vector<CodexAppServerPendingRequest> held;
    std::vector<std::string> answered;
    std::vector<bool> presentation;
    std::function<void()> changed;
    void setPresentationEnabled(bool enabled) override { presentation.push_back(enabled); }
    Subscription observeChanges(std::function<void()> callback) override {
        // One slot, so a later observer replaces an earlier one. The cancel action captures the
        // registry by raw pointer, which means the registry must still exist when the subscription
        // ends.
        changed = std::move(callback);
        return Subscription([this] { changed = nullptr; });
    }
    std::vector<CodexAppServerPendingRequest> pendingRequests() const override { return held; }
    bool respondApproval(const std::string& id, bool allow) override {
        // Recorded before the id is looked up, and for unknown ids too. An empty `answered`
        // therefore proves that a decision was stopped before it got here, not that the registry
        // ignored it.
        answered.push_back(id + (allow ? " allow" : " deny"));
        std::erase_if(held, [&](const auto& request) { return request.id == id; });
        return true;
    }
};

// Requests differ by id alone and share one thread, so a test can look a request up by
// "019a-thread" or by the row built from its id, as "A" gives "app-server:A".
CodexAppServerPendingRequest commandRequest(const std::string& id) {
    return CodexAppServerPendingRequest{.id = id,
                                        .threadID = "019a-thread",
                                        .method = "item/commandExecution/requestApproval",
                                        .kind = CodexAppServerPendingRequest::Kind::commandApproval,
                                        .command = "make deploy",
                                        .rawParams = "{}",
                                        .receivedAt = base()};
}

// One monitor model seen through two faces, so a change made by one can be read through the other.
// Members are destroyed in reverse order: the faces and the borrowed model pointer go before the
// harness that owns the model.
struct MonitorFace : ::testing::Test {
    Harness h;
    std::shared_ptr<HeldRequests> registry = std::make_shared<HeldRequests>();
    std::shared_ptr<CodexMonitorModel> model;
    std::shared_ptr<MonitorModelIslandMonitor> island;
    std::unique_ptr<MonitorModelCardMonitor> cards;

    void SetUp() override {
        // Set before h.make(), since the model is built from these dependencies.
        h.customize = [this](MonitorDependencies& d) {
            d.services.appServerRequests = registry;
            d.services.cards.planBlocks = [](const std::string& text) { return std::any(PlanMarkdown::blocks(text)); };
            // The optional is unwrapped before it is stored, so the std::any holds the preview
            // itself or nothing. A std::any gives its value back only as the exact type put in, so
            // storing the optional would break a reader that casts to the preview.
            d.services.cards.preview = [](const std::string& tool, const Json& input) -> std::any {
                if (auto preview = ToolPreview::make(tool, input)) return *preview;
                return {};
            };
        };
        // The model stays the harness's; the faces only borrow it.
        model = std::shared_ptr<CodexMonitorModel>(&h.make(), [](CodexMonitorModel*) {});
        model->start();
        h.finishReads();
        island = std::make_shared<MonitorModelIslandMonitor>(model, registry);
        cards = std::make_unique<MonitorModelCardMonitor>(model);
    }
    void TearDown() override { model->stop(); }

    // Delivers one hook payload and returns the id the monitor gave its request, which the
    // decisions below must name. The payload needs a string "session_id", because the row is
    // derived from it.
    std::string hold(const Json& payload, WaitingHook& hook) {
        model->receive(message(CodingProvider::claude, payload), hook.responder);
        h.finishReads();
        const std::string r = claudeRow(payload.at("session_id").get<std::string>());
        // A request behind an earlier one on its row is in the queue, and the newest is at the
        // back. Without a queue the new request is the head itself; at() throws if the monitor
        // held nothing, which fails the test at once.
        if (auto queue = model->queuedApprovals().find(r); queue != model->queuedApprovals().end())
            return queue->second.back().id;
        return model->pendingApprovals().at(r).id;
    }
};

}  // namespace

TEST_F(MonitorFace, TheIslandReadsTheHeldRequestAndItsDecisionReachesOnlyThatRequest) {
    WaitingHook first(true), second;
    const std::string seen = hold(bash(sid, "echo seen"), first);
    auto shown = island->pendingApproval(row);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, seen);
    EXPECT_EQ(shown->request.tool, "Bash");
    EXPECT_TRUE(shown->canDecide);
    EXPECT_EQ(island->pendingApprovalRowIDs(), std::vector<std::string>{row});

    // The agent gives up and asks again: the card the user saw now names a stale request.
    first.goAway();
    // The departure has to be handled before the next request arrives, so that the newer one
    // becomes the row's head instead of lining up behind a request whose agent has left.
    h.queue->drain();
    const std::string newer = hold(bash(sid, "rm -rf build"), second);
    // Row and decision are valid here and the id alone is stale. Were a decision matched by row,
    // this would approve "rm -rf build" on the strength of a card that showed "echo seen".
    island->decide(row, seen, ApprovalDecision::allowOnce);
    cards->decide(row, seen, ApprovalDecision::allowOnce);
    EXPECT_TRUE(second.waiting());

    island->decide(row, newer, ApprovalDecision::deny);
    // Built by hand rather than read from the monitor, so the reply is checked against an
    // independent description of the second request.
    const auto request = AgentHookPermissionRequest{.provider = CodingProvider::claude,
                                                    .sessionID = sid,
                                                    .rowID = row,
                                                    .tool = "Bash",
                                                    .input = R"({"command":"rm -rf build"})",
                                                    .event = "PermissionRequest"};
    EXPECT_EQ(second.take(), AgentHookAdapter::decisionOutput(request, ApprovalDecision::deny));
    h.queue->drain();
    EXPECT_FALSE(island->pendingApproval(row));
}

TEST_F(MonitorFace, AttentionChangesAreAnnouncedOnlyAfterTheObservationStartsAndUntilItEnds) {
    int changes = 0;
    auto observation = island->observeAttention([&] { ++changes; });
    EXPECT_EQ(changes, 0) << "the values held at the start are not changes";
    WaitingHook hook;
    hold(bash(sid, "ls"), hook);
    // At least one, because the number of notifications a single request causes is left open.
    EXPECT_GE(changes, 1);

    observation.reset();
    const int before = changes;
    WaitingHook other;
    // Another session gives another row, so this is a fresh attention change that a live
    // observation would have reported.
    hold(bash("s2", "pwd"), other);
    EXPECT_EQ(changes, before);
}

TEST_F(MonitorFace, QuestionsArePagedAndAnsweredThroughTheRequestShown) {
    WaitingHook hook;
    const std::string id = hold(questions(sid, Json::array({oneQuestion("Which language?", {"Python", "Go"}),
                                                            oneQuestion("Extras?", {"Logging", "Colors"}, true)})),
                                hook);
    auto shown = island->pendingApproval(row);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->questions.size(), 2u);
    EXPECT_EQ(shown->questions[1].text, "Extras?");
    EXPECT_TRUE(shown->questions[1].multiSelect);

    // The right row and question with the wrong request id: nothing may be stored, or an old card
    // could fill in answers for a newer request.
    island->answer(row, "another request", shown->questions[0], "Go");
    EXPECT_TRUE(island->pendingApproval(row)->answers.empty());
    // One answer goes through each face. Both show up in the same pending approval, since the
    // answers are kept by the monitor and not by the face that took them.
    island->answer(row, id, shown->questions[0], "Python");
    cards->answer(row, id, cardQuestion(shown->questions[1]), "Colors");
    const auto answered = island->pendingApproval(row);
    EXPECT_EQ(answered->answers.at("Which language?"), std::vector<std::string>{"Python"});
    EXPECT_EQ(answered->answers.at("Extras?"), std::vector<std::string>{"Colors"});

    island->submitAnswers(row, id);
    const auto reply = hook.reply();
    ASSERT_TRUE(reply);
    const auto object = json::parseObject(*reply);
    ASSERT_TRUE(object);
    // Answers are held as lists keyed by the question's text but sent as plain strings: {"Python"}
    // leaves as "Python", for the multi-select question as well.
    EXPECT_EQ(object->at("hookSpecificOutput").at("updatedInput").at("answers"),
              (Json{{"Which language?", "Python"}, {"Extras?", "Colors"}}));
}

TEST_F(MonitorFace, DecideAllAnswersWhatTheCardCountedWhileItsHeadIsCurrent) {
    WaitingHook head, queued;
    const std::string headID = hold(bash(sid, "echo one"), head);
    hold(bash(sid, "echo two"), queued);
    // The count takes in the head and the queue: one shown plus one waiting behind it.
    ASSERT_EQ(model->pendingApprovalCount(row), 2);

    cards->decideAll(row, "a request no longer at the head", true);
    EXPECT_TRUE(head.waiting());
    EXPECT_TRUE(queued.waiting());

    // The head's id stands for the whole row, so this single call answers "echo two" as well,
    // though its id is never passed.
    cards->decideAll(row, headID, true);
    EXPECT_FALSE(head.waiting());
    EXPECT_FALSE(queued.waiting());
    EXPECT_NE(head.reply(), std::optional<std::string>(""));
    EXPECT_NE(queued.reply(), std::optional<std::string>(""));
}

TEST_F(MonitorFace, AppServerDecisionsNameTheRequestTheRowShows) {
    registry->held = {commandRequest("A")};
    model->refreshAppServerRequests();
    const std::string server = "app-server:A";
    ASSERT_TRUE(island->pendingAppServerRequest(server));
    EXPECT_EQ(island->appServerRequestOrder(), std::vector<std::string>{server});
    EXPECT_TRUE(island->hasAppServerRequest("019a-thread", std::nullopt));

    // The row exists and shows "A", so the mismatched id is the sole reason for dropping this
    // decision. The next call differs in that id alone and gets through.
    island->decideAppServerRequest(server, "B", true);
    EXPECT_TRUE(registry->answered.empty());
    island->decideAppServerRequest(server, "A", true);
    EXPECT_EQ(registry->answered, std::vector<std::string>{"A allow"});

    EXPECT_TRUE(island->observesAppServerRequests());
    island->setAppServerPresentationEnabled(false);
    // The last entry is compared, so switches recorded earlier do not matter.
    EXPECT_EQ(registry->presentation.back(), false);
}

TEST_F(MonitorFace, TheCardSnapshotCarriesWhatTheMonitorMadeOfEachRequest) {
    WaitingHook permission, queued, planned;
    hold(bash(sid, "echo one"), permission);
    hold(bash(sid, "echo two"), queued);
    hold(plan("s3", "# Steps\n- build\n- test"), planned);
    registry->held = {commandRequest("A")};
    model->refreshAppServerRequests();

    // Taken once three hooks on two rows and one app-server request are held, so a single snapshot
    // covers a queue, a plan and a command approval.
    const AttentionSnapshot snapshot = attentionSnapshot(*model, nullptr);
    const auto& hook = snapshot.pendingApprovals.at(row);
    // The card stands for the head of its row: id and preview belong to "echo one", while the
    // count of 2 includes the queued "echo two".
    EXPECT_EQ(hook.id, model->pendingApprovals().at(row).id);
    EXPECT_EQ(hook.count, 2);
    EXPECT_TRUE(hook.canDecide);
    ASSERT_TRUE(hook.preview) << "the tool preview the monitor holds reaches the card";
    EXPECT_EQ(hook.preview, ToolPreview::make("Bash", Json{{"command", "echo one"}}));

    const auto& planCard = snapshot.pendingApprovals.at(claudeRow("s3"));
    EXPECT_TRUE(planCard.isPlan);
    // The blocks passed through the monitor as a std::any; equality shows they come out on the
    // card with type and content intact.
    EXPECT_EQ(planCard.planBlocks, PlanMarkdown::blocks("# Steps\n- build\n- test"));

    EXPECT_EQ(snapshot.appServerRequestOrder, std::vector<std::string>{"app-server:A"});
    EXPECT_EQ(snapshot.pendingAppServerRequests.at("app-server:A").threadID, "019a-thread");

    // Previews off: the card shows none.
    model->island.showPreviews.set(false);
    // A new snapshot is needed, because the one above is a value that keeps what it held when it
    // was taken.
    EXPECT_FALSE(attentionSnapshot(*model, nullptr).pendingApprovals.at(row).preview);

    // Uses the earlier snapshot, which `hook` refers into, so both sides of the id comparison come
    // from the same moment.
    const auto cardsOfRow = AttentionCardLists::build(snapshot, row);
    ASSERT_FALSE(cardsOfRow.empty());
    EXPECT_EQ(cardsOfRow.front().requestID, hook.id) << "the card names the request the monitor holds";
}
