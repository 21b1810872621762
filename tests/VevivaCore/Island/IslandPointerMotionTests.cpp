// A pointer source that reports motion: at rest the island polls nothing and a move wakes
// it; while the hover needs time (entering, leaving, the island open) it samples as before.
#include "IslandHarness.h"

using namespace islandtest;

namespace {

struct MotionRig : Rig {
    MotionRig() { mouse->setReportsMotion(true); }
    // Shown as the shell does, the pointer far away; `resting`: the sampling at rest.
    CodexIslandController& start(double resting = 0) {
        mouse->moveTo({10, 800});
        auto d = dependencies();
        d.restingPointerInterval = resting;
        island = std::make_unique<CodexIslandController>(monitor, d);
        island->setVisible(true);
        queue->drain();
        return *island;
    }
    // Samples taken while the queue runs `seconds` with the pointer still.
    int samplesOver(double seconds) {
        const int before = mouse->sampleCount();
        advance(seconds);
        return mouse->sampleCount() - before;
    }
};

}  // namespace

TEST(IslandPointerMotion, AtRestNothingIsPolledAndAMoveOntoTheStripExpandsAsBefore) {
    MotionRig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();
    rig.advance(0.1);  // a tick armed before the first sample runs out
    EXPECT_EQ(rig.queue->timedCount(), 0u) << "a timer still runs at rest";
    EXPECT_EQ(rig.samplesOver(5), 0);

    rig.pointerAt(700, 12);  // onto the compact strip: the first move after a pause is sampled at once
    EXPECT_TRUE(island.isPointerInside());
    EXPECT_TRUE(island.hoverArmed());
    // The pointer holds still on the strip; it opens 0.15 s after it arrived, not at a later tick.
    rig.advance(0.149);
    EXPECT_FALSE(island.expanded());
    rig.advance(0.001);
    EXPECT_TRUE(island.expanded());
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::expand), 1);

    rig.pointerAt(700, 400);  // below the open island
    rig.advance(0.05);
    EXPECT_FALSE(island.isPointerInside());
    rig.advance(0.60);
    EXPECT_TRUE(island.expanded());
    rig.advance(0.05);
    EXPECT_FALSE(island.expanded());

    // Collapsed with the pointer away: back at rest.
    rig.advance(0.1);
    EXPECT_EQ(rig.queue->timedCount(), 0u);
    EXPECT_EQ(rig.samplesOver(5), 0);
}

TEST(IslandPointerMotion, MovesElsewhereGiveOneSampleEachIntervalAndNoPolling) {
    MotionRig rig;
    auto& island = rig.start();
    rig.advance(0.1);
    const int before = rig.mouse->sampleCount();
    for (int step = 0; step < 10; ++step) rig.pointerAt(100 + step, 600);  // one quick run of moves
    EXPECT_EQ(rig.mouse->sampleCount() - before, 1) << "the first move at once";
    rig.advance(CodexIslandController::motionSampleDelay);
    EXPECT_EQ(rig.mouse->sampleCount() - before, 2) << "the rest of the run in one more";
    EXPECT_FALSE(island.isPointerInside());
    rig.advance(0.1);
    EXPECT_EQ(rig.queue->timedCount(), 0u);
}

TEST(IslandPointerMotion, AnIslandOpenedWithoutThePointerIsPolledUntilItCloses) {
    MotionRig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();
    rig.advance(0.1);
    rig.expand();
    ASSERT_TRUE(island.expanded());
    EXPECT_GE(rig.samplesOver(0.5), 9);  // every 50 ms, as before

    // The pointer comes and goes without moving through a report: polling sees both.
    rig.mouse->setReportsMotion(false);
    rig.pointerAt(700, 200);
    rig.advance(0.05);
    EXPECT_TRUE(island.isPointerInside());
    rig.pointerAt(700, 600);
    rig.mouse->setReportsMotion(true);
    rig.advance(0.75);
    EXPECT_FALSE(island.expanded());
    rig.advance(0.1);
    EXPECT_EQ(rig.samplesOver(2), 0);
}

// A waiting request keeps the island open however the pointer goes: with the pointer away
// nothing is polled, a move onto the card is sampled at once, and once answered the island
// closes and rests.
TEST(IslandPointerMotion, AnIslandHeldOpenByARequestRestsUntilThePointerComes) {
    MotionRig rig;
    rig.monitor->list = {session("A")};
    rig.monitor->approvals["A"] = hook("H1");
    rig.monitor->blocked = 1;
    auto& island = rig.start(1.0);
    rig.advance(0.1);
    ASSERT_TRUE(island.expanded());
    ASSERT_TRUE(island.holdsOpen());
    EXPECT_EQ(rig.samplesOver(3), 3) << "only the resting sample";

    rig.pointerAt(700, 200);
    EXPECT_TRUE(island.isPointerInside());
    EXPECT_GE(rig.samplesOver(0.5), 9) << "polled while the pointer is on it";
    rig.pointerAt(700, 700);
    rig.advance(0.1);
    EXPECT_FALSE(island.isPointerInside());
    EXPECT_TRUE(island.expanded());
    rig.advance(1);
    EXPECT_LE(rig.samplesOver(3), 3);

    rig.monitor->approvals.clear();
    rig.monitor->blocked = 0;
    rig.publish();
    rig.advance(1);
    EXPECT_FALSE(island.expanded());
    EXPECT_LE(rig.samplesOver(3), 3);
}

TEST(IslandPointerMotion, OnlyAShownIslandObservesTheSource) {
    MotionRig rig;
    auto& island = rig.start();
    EXPECT_EQ(rig.mouse->motionObserverCount(), 1u);
    rig.monitor->enabled = false;
    island.setVisible(false);
    EXPECT_EQ(rig.mouse->motionObserverCount(), 0u);
    rig.pointerAt(700, 12);
    rig.advance(1);
    EXPECT_FALSE(island.isPointerInside());
    rig.monitor->enabled = true;
    island.setVisible(true);
    rig.queue->drain();
    EXPECT_EQ(rig.mouse->motionObserverCount(), 1u);
    EXPECT_TRUE(island.isPointerInside()) << "showing samples the pointer at once";
    island.stop();
    EXPECT_EQ(rig.mouse->motionObserverCount(), 0u);
}

TEST(IslandPointerMotion, AWarpedPointerIsCaughtByTheRestingSample) {
    MotionRig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start(1.0);
    rig.advance(0.1);
    EXPECT_EQ(rig.samplesOver(3), 3) << "once a second at rest";

    // Another program puts the pointer on the strip: no motion is reported.
    rig.mouse->setReportsMotion(false);
    rig.pointerAt(700, 12);
    rig.mouse->setReportsMotion(true);
    rig.advance(0.8);  // the next resting sample is due a second after the last
    EXPECT_FALSE(island.isPointerInside());
    rig.advance(0.2);
    EXPECT_TRUE(island.isPointerInside());
    rig.advance(0.15);  // then the hover is polled as always
    EXPECT_TRUE(island.expanded());
}
