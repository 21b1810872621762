#include "IslandHarness.h"

using namespace islandtest;

namespace {

// Counts every notification of every published field of the controller.
struct PublishedCounter {
    explicit PublishedCounter(CodexIslandController& c) {
        auto count = [this](const char* name) { return [this, name](const auto&) { fired.push_back(name); }; };
        bag += c.expanded.changes(count("expanded"));
        bag += c.isPointerInside.changes(count("isPointerInside"));
        bag += c.hoverArmed.changes(count("hoverArmed"));
        bag += c.attentionNudge.changes(count("attentionNudge"));
        bag += c.attentionAlarm.changes(count("attentionAlarm"));
        bag += c.blocked.changes(count("blocked"));
        bag += c.notchHeight.changes(count("notchHeight"));
        bag += c.notchWidth.changes(count("notchWidth"));
        bag += c.compactSize.changes(count("compactSize"));
        bag += c.expandedSize.changes(count("expandedSize"));
        bag += c.panelHeight.changes(count("panelHeight"));
        bag += c.keyboardActive.changes(count("keyboardActive"));
        bag += c.codexDrafts.changes(count("codexDrafts"));
        bag += c.codexSubmissions.changes(count("codexSubmissions"));
        bag += c.frozenIDs.changes(count("frozenIDs"));
        bag += c.pointer.changes(count("pointer"));
        bag += c.attentionKey.changes(count("attentionKey"));
        bag += c.attentionQueueCount.changes(count("attentionQueueCount"));
        bag += c.questionSteps.changes(count("questionSteps"));
        bag += c.showsKeycaps.changes(count("showsKeycaps"));
        bag += c.resultBubble.changes(count("resultBubble"));
        bag += c.keyboardRowID.changes(count("keyboardRowID"));
    }
    Subscriptions bag;
    std::vector<std::string> fired;
};

}  // namespace

TEST(IslandLifecycle, CreationSyncsNothingAndChangesCoalesceIntoOneSync) {
    Rig rig;
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.monitor->list = {session("A", CodingSessionStatus::waiting)};
    auto& island = rig.make();
    rig.queue->drain();
    // The values the monitor held at subscription are no change.
    EXPECT_FALSE(island.attentionKey());
    EXPECT_TRUE(rig.sounds->played.empty());
    EXPECT_EQ(rig.monitor->observers(), 1u);

    island.setVisible(true);
    rig.queue->drain();
    ASSERT_EQ(island.attentionKey(), key("claude:A", "hook:H1"));

    // Two changes in one turn: one sync (its card sound once).
    rig.monitor->approvals["claude:B"] = hook("H2");
    rig.monitor->changed();
    rig.monitor->changed();
    rig.monitor->approvalsChanged();
    EXPECT_EQ(rig.queue->pendingCount(), 1u);
    rig.queue->drain();
    EXPECT_EQ(island.attentionQueueCount(), 2);

    // A direct sync makes the pending one void.
    rig.monitor->changed();
    island.syncAttention();
    const int reads = rig.monitor->orderedReads;
    rig.queue->drain();
    EXPECT_EQ(rig.monitor->orderedReads, reads);
}

TEST(IslandLifecycle, ShowsOnlyOnAScreenWithoutAFullScreenSpaceAndFollowsTheSpace) {
    Rig rig;
    rig.fullScreen->setFullScreen("SIM-0001-1", true);
    auto& island = rig.make();
    island.setVisible(true);
    EXPECT_FALSE(island.isPanelVisible());

    // The display leaves its full-screen space: the island shows without another call.
    rig.fullScreen->setFullScreen("SIM-0001-1", false);
    ASSERT_TRUE(rig.panel);
    EXPECT_TRUE(rig.panel->isVisible());
    EXPECT_EQ(rig.panel->frame(), (desktop::Rect{364, 0, 712, 612}));
    EXPECT_EQ(island.compactFrame(), Rig::compact);
    EXPECT_EQ(island.expandedFrame(), Rig::expandedFrame);

    // And hides again when it enters one.
    rig.fullScreen->setFullScreen("SIM-0001-1", true);
    EXPECT_FALSE(rig.panel->isVisible());
    EXPECT_EQ(rig.panel->input(), desktop::PanelInput::ignoring());
}

TEST(IslandLifecycle, ShowingTwiceMakesOnePanelAndOneSamplerAndRegistersTheChordsAgain) {
    Rig rig;
    rig.monitor->approvals["claude:A"] = hook("H1");
    auto& island = rig.start();
    rig.expand();
    ASSERT_EQ(rig.hotKeys->registeredCount(), 3u);  // Y, N, T
    int notchWrites = 0;
    auto counting = island.notchHeight.changes([&](double) { ++notchWrites; });
    // Another program takes one of the chords between the two shows.
    rig.hotKeys->occupy(17, HotKey::control);
    island.setVisible(true);
    rig.queue->drain();
    EXPECT_EQ(rig.panelsMade, 1);
    EXPECT_EQ(rig.panel->frameChanges(), 1);
    EXPECT_EQ(notchWrites, 1);  // the layout pass ran again
    // The card chords were registered anew (the taken one is now missing).
    EXPECT_EQ(rig.hotKeys->registeredCount(), 2u);
    const int before = rig.mouse->sampleCount();
    rig.advance(0.05);
    EXPECT_EQ(rig.mouse->sampleCount() - before, 1);
}

TEST(IslandLifecycle, HidingWhileExpandedIsQuietAndDropsTheFrozenOrder) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    rig.pointerAt(600, 10);
    rig.advance(0.2);
    ASSERT_TRUE(island.expanded());
    ASSERT_TRUE(island.frozenIDs());
    rig.sounds->played.clear();

    island.setVisible(false);
    EXPECT_FALSE(island.expanded());
    EXPECT_FALSE(island.isPointerInside());
    EXPECT_TRUE(rig.sounds->played.empty());  // no collapse sound
    EXPECT_FALSE(rig.panel->isVisible());
    EXPECT_EQ(rig.panel->input(), desktop::PanelInput::ignoring());
    EXPECT_EQ(rig.composer->closes, 1);
    // The frozen order goes with the island, not on the next show.
    EXPECT_FALSE(island.frozenIDs());
    // The sampler stopped.
    const int before = rig.mouse->sampleCount();
    rig.advance(1);
    EXPECT_EQ(rig.mouse->sampleCount(), before);
}

TEST(IslandLifecycle, ScreenChangesRefreshTheDisplaysAndFollowTheChosenDisplay) {
    Rig rig;
    rig.monitor->observesRegistry = true;
    rig.monitor->screenID = "SIM-0001-1";
    auto& island = rig.start();
    ASSERT_TRUE(rig.panel->isVisible());

    // The chosen display is unplugged: the list is refreshed on the next turn, the island hides.
    auto other = desktop::SimulatedScreens::defaultScreen();
    other.id = "OTHER";
    other.name = "Other";
    rig.screens->setScreens({other});
    EXPECT_TRUE(rig.panel->isVisible());
    rig.queue->drain();
    EXPECT_FALSE(rig.panel->isVisible());
    ASSERT_EQ(rig.monitor->displaysSet.size(), 1u);
    EXPECT_EQ(rig.monitor->displaysSet[0], (std::vector<IslandDisplayOption>{{"OTHER", "Other · 系统主屏幕", false}}));
    // Nowhere to show: the app-server requests are presented only when the remote is on.
    EXPECT_EQ(rig.monitor->presentation, std::vector<bool>{false});

    // It comes back with the display.
    rig.screens->setScreens({other, desktop::SimulatedScreens::defaultScreen()});
    rig.queue->drain();
    EXPECT_TRUE(rig.panel->isVisible());
    EXPECT_EQ(rig.monitor->presentation, (std::vector<bool>{false, true}));
    EXPECT_EQ(island.compactFrame(), Rig::compact);
}

TEST(IslandLifecycle, StopEndsEveryObservation) {
    Rig rig;
    rig.monitor->approvals["claude:A"] = hook("H1");
    auto& island = rig.start();
    rig.expand();
    ASSERT_GT(rig.hotKeys->registeredCount(), 0u);
    island.stop();
    EXPECT_EQ(rig.hotKeys->registeredCount(), 0u);
    EXPECT_TRUE(rig.panel->isClosed());
    EXPECT_EQ(rig.monitor->observers(), 0u);
    EXPECT_FALSE(island.panel());

    // Screen and space changes, monitor changes and keys reach nothing any more.
    rig.fullScreen->setFullScreen("SIM-0001-1", true);
    rig.fullScreen->setFullScreen("SIM-0001-1", false);
    rig.screens->setScreens({desktop::SimulatedScreens::defaultScreen()});
    rig.monitor->approvalsChanged();
    rig.queue->drain();
    EXPECT_EQ(rig.panelsMade, 1);
    EXPECT_FALSE(island.handleKeyDown({.keyCode = 53}));
}

TEST(IslandLifecycle, AMinuteAtRestAssignsNoPublishedField) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B", CodingSessionStatus::waiting)};
    rig.monitor->approvals["claude:B"] = hook("H1");
    rig.monitor->blocked = 1;
    auto& island = rig.start();
    // Pointer resting on the island, expanded and settled, a card shown.
    rig.pointerAt(600, 100);
    rig.advance(2);
    ASSERT_TRUE(island.expanded());
    ASSERT_TRUE(island.pointer());
    PublishedCounter counter(island);
    const int samples = rig.mouse->sampleCount();
    rig.advance(59);  // the reminder does not fire while expanded
    EXPECT_GE(rig.mouse->sampleCount() - samples, 1000);
    EXPECT_EQ(counter.fired, std::vector<std::string>{});

    // And compact, the pointer away, nothing waiting.
    Rig quiet;
    quiet.monitor->list = {session("A")};
    auto& compact = quiet.start();
    quiet.advance(1);
    PublishedCounter still(compact);
    quiet.advance(60);
    EXPECT_EQ(still.fired, std::vector<std::string>{});
}
