/*
 * Tests the bubble the island opens for a finished session's result or its produced files, driven
 * through the controller with the rig's clock, mouse, executor and queue. Entering a row starts a
 * wait that ends in a bubble, and leaving starts a shorter wait that takes it away. A session with
 * a transcript shows its preview first; the read happens when the executor is run and its result
 * arrives when the queue is drained, so the tests call runAll before drain.
 */
#include "IslandHarness.h"

using namespace islandtest;

namespace {

CodingSession finished(std::string id, std::optional<std::string> transcript = std::nullopt) {
    auto s = session(std::move(id), CodingSessionStatus::completed);
    s.rolloutPath = std::move(transcript);
    return s;
}

// The sessions are initialised members, so they exist before the constructor body lists them. The
// island is started and expanded here because the tests need open rows to hover.
struct BubbleRig : Rig {
    CodingSession a = finished("A"), b = finished("B");
    BubbleRig() {
        monitor->list = {a, b};
        start();
        expand();
    }
    std::optional<std::string> shownKey() const {
        const auto& bubble = island->resultBubble();
        return bubble ? std::optional(bubble->key) : std::nullopt;
    }
};

}  // namespace

TEST(IslandResultBubble, ShowsWhereThePointerRestsForThreeTenths) {
    BubbleRig rig;
    auto& island = *rig.island;
    // Passing quickly over two rows, resting on the second.
    island.resultHeadline(rig.a, true);
    rig.advance(0.1);
    island.resultHeadline(rig.a, false);
    island.resultHeadline(rig.b, true);
    // The wait counts from entering B. This is already 0.39 after entering A, so a wait carried
    // over from A would have ended by now.
    rig.advance(0.29);
    EXPECT_FALSE(rig.shownKey());
    rig.advance(0.01);
    EXPECT_EQ(rig.shownKey(), "result:claude:B");
    const auto& bubble = *island.resultBubble();
    EXPECT_EQ(bubble.reply, rig.b.preview);
    EXPECT_FALSE(bubble.loading);  // no transcript: the preview at once
    EXPECT_EQ(rig.executor->pendingCount(), 0u);
    // Opening the bubble marks its session as read; A, left after 0.1, is not marked.
    EXPECT_EQ(rig.monitor->marked, std::vector<std::string>{"claude:B"});

    // Resting on it again publishes nothing.
    int changes = 0;
    auto watch = island.resultBubble.changes([&](const auto&) { ++changes; });
    island.resultHeadline(rig.b, false);
    island.resultHeadline(rig.b, true);
    // Long enough for both the 0.25 hide wait and the 0.3 show wait, so either one left running
    // would be counted as a change.
    rig.advance(0.5);
    EXPECT_EQ(changes, 0);
}

TEST(IslandResultBubble, MovingOntoTheBubbleKeepsItAndLeavingItHidesIt) {
    BubbleRig rig;
    auto& island = *rig.island;
    island.resultHeadline(rig.a, true);
    rig.advance(0.3);
    island.setResultBubbleRect(Rect{0, 60, 200, 150});
    island.resultHeadline(rig.a, false);
    rig.advance(0.1);
    // Comes 0.1 into the 0.25 hide wait and cancels it, so the pointer can cross from the row to
    // the bubble.
    island.setResultBubbleHovered(true);
    rig.advance(1);
    EXPECT_EQ(rig.shownKey(), "result:claude:A");

    // While the pointer is over the open bubble a row beneath does not take it.
    rig.pointerAt(364 + 50, 100);
    // The content starts at x 364 on screen, so the pointer is at (50, 100) in content
    // coordinates, inside the rectangle set above (0 to 200 across, 60 to 210 down).
    island.resultHeadline(rig.b, true);
    rig.advance(1);
    EXPECT_EQ(rig.shownKey(), "result:claude:A");

    island.setResultBubbleHovered(false);
    // The hide follows the hover report, not the mouse, which still rests inside the rectangle.
    rig.advance(0.24);
    EXPECT_TRUE(rig.shownKey());
    rig.advance(0.01);
    EXPECT_FALSE(rig.shownKey());
}

TEST(IslandResultBubble, AHeldButtonKeepsItOpenUntilReleased) {
    BubbleRig rig;
    auto& island = *rig.island;
    island.resultHeadline(rig.a, true);
    rig.advance(0.3);
    rig.mouse->setPressedButtons(desktop::mousebuttons::left);
    island.resultHeadline(rig.a, false);
    // Eight times the usual hide wait: only the held button keeps the bubble open.
    rig.advance(2);
    EXPECT_TRUE(rig.shownKey());
    rig.mouse->setPressedButtons(0);
    rig.advance(0.25);
    EXPECT_FALSE(rig.shownKey());
}

TEST(IslandResultBubble, TheFinalReplyIsReadOffTheMainThreadAndReplacesThePreview) {
    struct Case {
        const char* name;
        std::optional<std::string> message;
        std::string reply;
    };
    const Case cases[] = {{"a reply", "## Done\nAll tests pass.", "## Done\nAll tests pass."},
                          {"no assistant message", std::nullopt, "preview of T"},
                          {"an empty one", "", "preview of T"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BubbleRig rig;
        rig.digests->message = c.message;
        const auto s = finished("T", "/sessions/t.jsonl");
        rig.island->showResultBubble(s);
        // The preview is up before the executor has run anything. A null or empty message ends the
        // loading but keeps that preview.
        ASSERT_TRUE(rig.island->resultBubble()->loading);
        EXPECT_EQ(rig.island->resultBubble()->reply, s.preview);
        rig.executor->runAll();
        rig.queue->drain();
        ASSERT_EQ(rig.digests->reads.size(), 1u);
        EXPECT_EQ(rig.digests->reads[0], (std::pair<std::string, std::size_t>{"/sessions/t.jsonl", 256000}));
        EXPECT_FALSE(rig.island->resultBubble()->loading);
        EXPECT_EQ(rig.island->resultBubble()->reply, c.reply);
    }
}

TEST(IslandResultBubble, ALateReadNeverRevivesOrOverwritesABubble) {
    BubbleRig rig;
    rig.digests->message = "late";
    rig.island->showResultBubble(finished("T", "/t.jsonl"));
    // The read is already queued when the bubble goes, so its result comes back with nothing to
    // update and must not open a bubble.
    rig.island->hideResultBubble();
    rig.executor->runAll();
    rig.queue->drain();
    EXPECT_FALSE(rig.shownKey());

    rig.island->showResultBubble(finished("T", "/t.jsonl"));
    // Here another bubble has taken the place, and the reply for T must not replace it.
    rig.island->showFilesBubble(rig.a);
    rig.executor->runAll();
    rig.queue->drain();
    EXPECT_EQ(rig.shownKey(), "files:claude:A");
    // Collapsing takes the bubble away too.
    rig.island->collapseByUser();
    EXPECT_FALSE(rig.shownKey());
}

TEST(IslandResultBubble, SummaryOnlyWithoutPreviewsAndFilesFromTheMonitor) {
    BubbleRig rig;
    rig.monitor->summaries["claude:A"] = "完成了重构";
    rig.monitor->icons["claude:A"] = "checkmark";
    rig.monitor->producedFiles["claude:A"] = {"/work/out.txt"};
    rig.island->showResultBubble(rig.a);
    // With previews on, the stored summary stays out of the bubble; with them off, the same
    // session's bubble carries it.
    EXPECT_FALSE(rig.island->resultBubble()->summary);
    EXPECT_EQ(rig.island->resultBubble()->symbol, "checkmark");
    rig.island->hideResultBubble();
    rig.monitor->previews = false;
    rig.island->showResultBubble(rig.a);
    EXPECT_EQ(rig.island->resultBubble()->summary, "完成了重构");

    // The files chip toggles its own bubble and does not mark the session read.
    rig.monitor->marked.clear();
    rig.island->toggleFilesBubble(rig.a);
    EXPECT_EQ(rig.shownKey(), "files:claude:A");
    EXPECT_EQ(rig.island->resultBubble()->files, std::vector<std::filesystem::path>{"/work/out.txt"});
    EXPECT_TRUE(rig.monitor->marked.empty());
    // The key names the kind as well as the session; toggling the one already shown closes it.
    rig.island->toggleFilesBubble(rig.a);
    EXPECT_FALSE(rig.shownKey());
    rig.island->toggleResultBubble(rig.b);
    EXPECT_EQ(rig.shownKey(), "result:claude:B");
    rig.island->toggleResultBubble(rig.b);
    EXPECT_FALSE(rig.shownKey());
}

TEST(IslandResultBubble, TheTranscriptReaderFindsTheFinalReplyInARealRollout) {
    Rig rig;
    // The reply expected below is the text of this fixture, so the two must change together.
    const auto rollout = std::filesystem::path(ZADADIZU_FIXTURES) /
                         "codex/artifacts/rollout-2026-12-13T11-26-37-01a26f27-9f44-7931-893c-8ef07582bcca.jsonl";
    const auto done = finished("T", rollout.string());
    const auto missing = finished("M", (std::filesystem::path(ZADADIZU_FIXTURES) / "no-such.jsonl").string());
    rig.monitor->list = {done, missing};
    auto dependencies = rig.dependencies();
    dependencies.digests = std::make_shared<TranscriptDigests>();
    // Built by hand because the real reader has to be in the dependencies before the controller is
    // constructed; the other tests use the rig's preset message.
    rig.island = std::make_unique<CodexIslandController>(rig.monitor, dependencies);
    rig.island->setVisible(true);
    rig.expand();

    rig.island->showResultBubble(done);
    rig.executor->runAll();
    rig.queue->drain();
    EXPECT_EQ(rig.island->resultBubble()->reply,
              "Added `notes.md` and updated /tmp/rec-codex/proj/readme.md; the design is at "
              "https://example.com/design/v2/overview.pdf.");
    EXPECT_FALSE(rig.island->resultBubble()->loading);

    // A transcript that cannot be read leaves the preview.
    rig.island->showResultBubble(missing);
    rig.executor->runAll();
    rig.queue->drain();
    EXPECT_EQ(rig.island->resultBubble()->reply, missing.preview);
    EXPECT_FALSE(rig.island->resultBubble()->loading);
}
