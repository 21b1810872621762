// The island controller over the real monitor model (simulated desktop, manual queue): a
// request the monitor holds heads the island, the next-request button walks the waiting
// rows, and the card built from the snapshot answers exactly its own agent.
#include "VevivaCore/Island/IslandCardServices.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace veviva;
using AgentHookAdapter::ApprovalDecision;

namespace {

struct IslandOverMonitor : ::testing::Test {
    monitortest::Harness h;
    islandtest::Rig rig;
    std::shared_ptr<CodexMonitorModel> model;
    std::unique_ptr<CodexIslandController> island;
    std::unique_ptr<MonitorModelCardMonitor> cards;
    std::unique_ptr<IslandCardController> controller;

    void SetUp() override {
        model = std::shared_ptr<CodexMonitorModel>(&h.make(), [](CodexMonitorModel*) {});
        model->start();
        h.finishReads();
        auto d = rig.dependencies();
        // One main thread: the island's work runs on the monitor's queue.
        d.mainQueue = h.queue;
        d.clock = h.clock;
        d.executor = h.executor;
        rig.mouse->moveTo({10, 800});
        island = std::make_unique<CodexIslandController>(std::make_shared<MonitorModelIslandMonitor>(model), d);
        island->setVisible(true);
        h.queue->drain();
        cards = std::make_unique<MonitorModelCardMonitor>(model);
        controller = std::make_unique<IslandCardController>(*island, model, rig.clipboard);
    }
    void TearDown() override {
        island->stop();
        model->stop();
    }
    void hold(const std::string& session, const std::string& command, monitortest::WaitingHook& hook) {
        model->receive(monitortest::message(CodingProvider::claude, monitortest::bash(session, command)), hook.responder);
        h.finishReads();
    }
};

}  // namespace

TEST_F(IslandOverMonitor, TheNextRequestButtonWalksTheWaitingRowsAndTheCardAnswersItsOwnAgent) {
    monitortest::WaitingHook first, second;
    hold("s1", "echo one", first);
    hold("s2", "echo two", second);
    const auto head = island->attentionRowID();
    ASSERT_TRUE(head);
    EXPECT_EQ(island->attentionQueueCount(), 2);

    controller->showNextRequest();
    h.queue->drain();
    const auto next = island->attentionRowID();
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *head);
    controller->showNextRequest();
    h.queue->drain();
    EXPECT_EQ(island->attentionRowID(), head) << "past the last row the first comes up again";

    // The card of the row at the head names its own request; allowing it answers that agent only.
    const auto shown = AttentionCardLists::build(attentionSnapshot(*model, island.get()), *head);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, AttentionCardKind::hookPermission);
    cards->decide(shown[0].row, shown[0].requestID, ApprovalDecision::allowOnce);
    auto& answered = *head == "claude:s1" ? first : second;
    auto& waiting = *head == "claude:s1" ? second : first;
    const auto taken = answered.take();
    h.finishReads();
    ASSERT_TRUE(taken);
    EXPECT_NE(taken->find("allow"), std::string::npos);
    EXPECT_TRUE(waiting.waiting());
    EXPECT_EQ(island->attentionRowID(), std::optional<std::string>(*head == "claude:s1" ? "claude:s2" : "claude:s1"));
}

TEST_F(IslandOverMonitor, CopiedTextGoesToTheClipboardAndFocusAsksThePanelForTheKeyboard) {
    controller->copyText("make deploy");
    EXPECT_EQ(rig.clipboard->text(), std::optional<std::string>("make deploy"));
    ASSERT_TRUE(rig.panel);
    controller->focusInput();
    EXPECT_TRUE(rig.panel->keyState().current());
}

// A hook request whose session no reader lists (its transcript not read yet): the card's
// terminal chord asks the monitor to bring that agent forward, and where the monitor knows no
// terminal for it the user is told so, as a row's jump tells them. The request keeps waiting.
TEST_F(IslandOverMonitor, TheTerminalChordOnACardWhoseSessionNoReaderListsTellsWhyNoTerminalCame) {
    std::vector<std::string> notices;
    model->onNotice = [&](const std::string& text, const std::optional<CodingSession>&) { notices.push_back(text); };
    monitortest::WaitingHook waiting;
    hold("s1", "echo one", waiting);
    ASSERT_EQ(island->attentionRowID(), std::optional<std::string>("claude:s1"));
    ASSERT_TRUE(h.listed().empty()) << "no reader lists the session";
    island->expandFromKeyboard();
    h.queue->advance(1);
    ASSERT_TRUE(island->expanded());

    EXPECT_TRUE(rig.hotKeys->press(17, HotKey::control)) << "the card offers the chord";
    rig.hotKeys->release(17, HotKey::control);
    h.finishReads();
    ASSERT_EQ(notices.size(), 1u) << "the chord did nothing the user could see";
    EXPECT_NE(notices[0].find("Claude Code"), std::string::npos) << notices[0];
    EXPECT_TRUE(island->expanded()) << "nothing came forward: the card stays";
    EXPECT_TRUE(waiting.waiting());
}
