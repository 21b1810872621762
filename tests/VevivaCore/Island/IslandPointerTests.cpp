#include "IslandHarness.h"

using namespace islandtest;

TEST(IslandPointer, HoverExpandsAfterAFifteenthAndCollapsesAfterSixtyFiveHundredths) {
    Rig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();
    std::vector<bool> forms;
    auto watch = island.expanded.changes([&](bool e) { forms.push_back(e); });

    rig.advance(0.02);
    rig.pointerAt(700, 12);  // onto the compact strip
    rig.advance(0.03);       // the tick at 0.05 sees it enter
    EXPECT_TRUE(island.isPointerInside());
    EXPECT_TRUE(island.hoverArmed());
    EXPECT_FALSE(island.expanded());
    rig.advance(0.10);
    EXPECT_FALSE(island.expanded());
    rig.advance(0.05);  // 0.15 after entering
    EXPECT_TRUE(island.expanded());
    EXPECT_FALSE(island.hoverArmed());
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::expand), 1);

    rig.pointerAt(700, 400);  // below the expanded island
    rig.advance(0.05);        // the tick that sees it leave
    EXPECT_FALSE(island.isPointerInside());
    rig.advance(0.60);
    EXPECT_TRUE(island.expanded());
    rig.advance(0.05);  // 0.65 after leaving
    EXPECT_FALSE(island.expanded());
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::collapse), 1);
    EXPECT_EQ(forms, (std::vector<bool>{true, false}));
}

// Reading the pointer is a round trip to the display server, slow on a busy machine: the hover's
// delay counts from when the pointer was seen arriving, not from when the reading came back.
TEST(IslandPointer, AHoverCountsItsDelayFromThePointersArrivalNotFromASlowReading) {
    // The rig's pointer, each reading of which takes `slowness` of the clock.
    struct SlowPointer final : desktop::PointerSource {
        Rig& rig;
        double slowness = 0;
        explicit SlowPointer(Rig& r) : rig(r) {}
        desktop::PointerSample sample() const override {
            rig.clock->advance(slowness);
            return rig.mouse->sample();
        }
    };
    Rig rig;
    auto pointer = std::make_shared<SlowPointer>(rig);
    auto dependencies = rig.dependencies();
    dependencies.pointer = pointer;
    rig.mouse->moveTo({10, 800});
    rig.island = std::make_unique<CodexIslandController>(rig.monitor, dependencies);
    auto& island = *rig.island;
    island.setVisible(true);
    rig.queue->drain();

    rig.pointerAt(700, 12);
    pointer->slowness = 0.02;
    rig.panel->simulatePointerCrossing();
    pointer->slowness = 0;
    ASSERT_TRUE(island.hoverArmed());
    rig.advance(0.15 - 0.02 - 0.002);
    EXPECT_FALSE(island.expanded()) << "before the delay";
    rig.advance(0.004);
    EXPECT_TRUE(island.expanded()) << "0.15 after the pointer came";
}

TEST(IslandPointer, CrossingThePanelSamplesAtOnceAndTheBandAboveCounts) {
    Rig rig;
    auto& island = rig.start();
    rig.pointerAt(700, -1);  // pushed against the top edge, above the strip
    rig.panel->simulatePointerCrossing();
    EXPECT_TRUE(island.isPointerInside());
    rig.pointerAt(700, 40);  // below the strip: out
    rig.panel->simulatePointerCrossing();
    EXPECT_FALSE(island.isPointerInside());
}

TEST(IslandPointer, PassThroughMatrix) {
    struct Case {
        const char* name;
        bool expanded;
        desktop::Point pointer;
        bool pocketOverIsland;
        bool speaking;
        std::optional<Rect> bubble;  // panel content coordinates
        bool takesClick;
        bool inside;
    };
    const Case cases[] = {
        {"compact, on the strip", false, {700, 10}, false, false, {}, true, true},
        {"compact, beside the strip", false, {500, 10}, false, false, {}, false, false},
        {"compact, under the pocket's bar", false, {700, 10}, true, false, {}, false, false},
        {"compact, on the speaking bubble", false, {700, 60}, false, true, {}, true, false},
        {"compact, below the speaking bubble", false, {700, 120}, false, true, {}, false, false},
        {"expanded, on the island", true, {700, 200}, false, false, {}, true, true},
        {"expanded, below it", true, {700, 300}, false, false, {}, false, false},
        {"expanded, on a bubble beside it", true, {370, 150}, false, false, Rect{0, 100, 100, 100}, true, true},
        {"expanded, under the pocket's bar", true, {700, 200}, true, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.monitor->speaking = c.speaking;
        auto& island = rig.start();
        if (c.expanded) rig.expand();
        ASSERT_EQ(island.expanded(), c.expanded);
        if (c.bubble) island.setResultBubbleRect(c.bubble);
        if (c.pocketOverIsland) rig.claims = {Rect{380, 0, 680, 300}};
        rig.pointerAt(c.pointer.x, c.pointer.y);
        rig.advance(0.05);
        EXPECT_EQ(rig.panel->takesClickAt(c.pointer), c.takesClick);
        EXPECT_EQ(island.isPointerInside(), c.inside);
        // A click beside the island goes through whatever the pointer did last.
        EXPECT_FALSE(rig.panel->takesClickAt({1070, 600}));
    }
}

TEST(IslandPointer, ThePointerIsPublishedOnlyWhereViewsNeedIt) {
    Rig rig;
    auto& island = rig.start();
    rig.pointerAt(700, 10);
    rig.advance(0.05);
    EXPECT_FALSE(island.pointer());  // compact
    rig.advance(0.15);
    ASSERT_TRUE(island.expanded());
    EXPECT_EQ(island.pointer(), (Point{700 - 364, 10}));
    rig.pointerAt(710, 20);
    rig.advance(0.05);
    EXPECT_EQ(island.pointer(), (Point{710 - 364, 20}));
    rig.pointerAt(710, 500);
    rig.advance(0.05);
    EXPECT_FALSE(island.pointer());

    // While compact, over the speaking bubble under the strip.
    rig.advance(1);
    ASSERT_FALSE(island.expanded());
    rig.monitor->speaking = true;
    EXPECT_EQ(island.speakingBubbleFrame(), (Rect{500, 38, 440, 64}));
    rig.pointerAt(600, 50);
    rig.advance(0.05);
    EXPECT_EQ(island.pointer(), (Point{600 - 364, 50}));
    rig.expand();
    EXPECT_FALSE(island.speakingBubbleFrame());
}

TEST(IslandPointer, AWaitingRequestHoldsTheIslandOpenAndNeverArms) {
    Rig rig;
    rig.monitor->list = {session("A", CodingSessionStatus::waiting)};
    rig.monitor->approvals["claude:A"] = hook("H1");
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded());
    rig.pointerAt(700, 100);
    rig.advance(0.1);
    EXPECT_TRUE(island.isPointerInside());
    EXPECT_FALSE(island.hoverArmed());
    rig.pointerAt(700, 700);
    rig.advance(2);
    EXPECT_TRUE(island.expanded());

    // Not held, a compact island arms on entry.
    rig.monitor->approvals.clear();
    rig.publish();
    rig.advance(1);
    ASSERT_FALSE(island.expanded());
    rig.pointerAt(700, 10);
    rig.advance(0.05);
    EXPECT_TRUE(island.hoverArmed());
}

TEST(IslandPointer, EnteringFreezesTheFirstTwelveInTheMonitorsOrder) {
    Rig rig;
    for (int i = 0; i < 15; ++i) rig.monitor->list.push_back(session("S" + std::to_string(100 + i)));
    auto& island = rig.start();
    rig.pointerAt(700, 10);
    rig.advance(0.05);
    ASSERT_TRUE(island.frozenIDs());
    ASSERT_EQ(island.frozenIDs()->size(), 12u);
    EXPECT_EQ(island.frozenIDs()->front(), "claude:S100");
    EXPECT_EQ(island.frozenIDs()->back(), "claude:S111");

    Rig empty;
    auto& none = empty.start();
    empty.pointerAt(700, 10);
    empty.advance(0.05);
    ASSERT_TRUE(none.frozenIDs());
    EXPECT_TRUE(none.frozenIDs()->empty());
}

TEST(IslandPointer, LosingTheKeyboardCollapsesOnlyWithThePointerAway) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    rig.expand();
    ASSERT_TRUE(island.keyboardActive());
    island.moveKeyboardSelection(1);
    ASSERT_TRUE(island.keyboardRowID());
    rig.panel->loseKeyToAnotherWindow();
    EXPECT_FALSE(island.keyboardActive());
    EXPECT_FALSE(island.keyboardRowID());
    EXPECT_FALSE(island.expanded());

    rig.expand();
    island.moveKeyboardSelection(1);
    rig.pointerAt(700, 100);
    rig.advance(0.05);
    rig.panel->loseKeyToAnotherWindow();
    EXPECT_FALSE(island.keyboardRowID());
    EXPECT_TRUE(island.expanded());
}

// A row's context menu is the island's: while it is open the island stays open wherever the
// pointer goes (onto the menu, past the island, off our windows); once it closes, a pointer
// away collapses the island as a leave does.
TEST(IslandPointer, ARowMenuHoldsTheIslandOpenUntilItCloses) {
    Rig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();
    rig.pointerAt(700, 12);  // onto the strip: the island opens
    rig.advance(0.2);
    ASSERT_TRUE(island.expanded());
    rig.pointerAt(700, 100);  // onto a row of the open island
    rig.advance(0.05);
    island.setMenuOpen(true);
    rig.pointerAt(700, 700);  // the menu reaches below the island
    rig.advance(2);
    rig.mouse->leave();  // and past our windows
    rig.advance(2);
    EXPECT_TRUE(island.expanded());
    EXPECT_TRUE(island.isPointerInside());

    island.setMenuOpen(false);
    EXPECT_FALSE(island.isPointerInside()) << "the pointer is looked at again at once";
    rig.advance(0.6);
    EXPECT_TRUE(island.expanded());
    rig.advance(0.05);
    EXPECT_FALSE(island.expanded());
}

TEST(IslandPointer, TheNewTaskButtonCollapsesUnderThePointerUntilItLeaves) {
    Rig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();
    rig.pointerAt(700, 12);  // onto the compact strip
    rig.advance(0.2);
    ASSERT_TRUE(island.expanded());
    island.collapseForNewTask();
    EXPECT_FALSE(island.expanded());
    // The pointer is still there: no hover opens it again until it has left.
    rig.advance(1.0);
    EXPECT_FALSE(island.expanded());
    EXPECT_FALSE(island.hoverArmed());
    rig.pointerAt(700, 400);
    rig.advance(0.1);
    rig.pointerAt(700, 12);
    rig.advance(0.2);
    EXPECT_TRUE(island.expanded());
}

// The panel takes clicks where the island draws at every moment, whatever the pointer did
// before: a click that comes with the pointer's arrival lands on the island, a click beside
// it goes through. What the views report they draw (a frame of a morph) replaces the
// outline of the form, and without a compositor it is also the window's shape.
TEST(IslandPointer, ClicksLandWhereTheIslandDrawsWhateverTheHoverState) {
    Rig rig;
    rig.monitor->list = {session("A")};
    auto& island = rig.start();  // the pointer far away, never sampled on the island
    EXPECT_FALSE(island.isPointerInside());
    EXPECT_TRUE(rig.panel->takesClickAt({720, 15})) << "the strip";
    EXPECT_FALSE(rig.panel->takesClickAt({560, 25})) << "under the strip's left ear";
    EXPECT_FALSE(rig.panel->takesClickAt({720, 200})) << "where the open island would be";
    ASSERT_TRUE(rig.panel->visibleRegion());
    EXPECT_EQ(*rig.panel->visibleRegion(), island.clickRegion()) << "the window is cut to the strip before any view draws";

    rig.expand();  // from the keyboard: the pointer stays away
    EXPECT_FALSE(island.isPointerInside());
    EXPECT_TRUE(rig.panel->takesClickAt({720, 200}));
    EXPECT_FALSE(rig.panel->takesClickAt({720, 300})) << "below the open island";

    // A frame of a morph, as the root view reports it (content coordinates).
    const Region frame{.polygons = {{{200, 0}, {500, 0}, {500, 100}, {200, 100}}}};
    island.setDrawnRegion(frame);
    EXPECT_EQ(rig.panel->visibleRegion(), std::optional(frame));
    EXPECT_TRUE(rig.panel->takesClickAt({364 + 300, 50}));
    EXPECT_FALSE(rig.panel->takesClickAt({364 + 300, 150}));

    // Under the pocket's open bar nothing is taken.
    rig.claims = {Rect{500, 0, 400, 300}};
    rig.pointerAt(700, 50);
    rig.advance(0.05);
    EXPECT_FALSE(rig.panel->takesClickAt({700, 50}));
    rig.claims.clear();
    rig.advance(0.05);
    EXPECT_TRUE(rig.panel->takesClickAt({700, 50}));
}

// A click on the compact strip opens the island and gives it the keyboard; putting it away
// hands the keyboard back.
TEST(IslandPointer, AClickOnTheStripOpensTheIslandWithTheKeyboard) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    island.compactPressed();
    EXPECT_TRUE(island.expanded());
    EXPECT_TRUE(rig.panel->keyState().current());
    EXPECT_TRUE(island.keyboardActive());
    rig.advance(2);
    EXPECT_TRUE(island.expanded()) << "the pointer away does not close what a click opened";
    EXPECT_TRUE(island.handleKeyDown({.keyCode = 125}));  // Down
    EXPECT_EQ(island.keyboardRowID(), std::optional<std::string>("claude:A"));
    EXPECT_TRUE(island.handleKeyDown({.keyCode = 53}));  // Escape
    EXPECT_FALSE(island.expanded());
    EXPECT_FALSE(rig.panel->keyState().current());
    EXPECT_EQ(rig.panel->handBackCount(), 1);
}

// Where a click does not take the keyboard (a Wayland compositor's Xwayland window), a click on
// the strip or a row's card only opens the island: the keyboard stays with the user's window and
// nothing is handed back. Keys still take it: the island opened from the keyboard has it.
TEST(IslandPointer, WhereAClickTakesNoKeyboardTheIslandOpensWithoutIt) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B")};
    auto& island = rig.start();
    rig.panel->setTakesKeyboardOnClick(false);
    island.compactPressed();
    EXPECT_TRUE(island.expanded());
    EXPECT_FALSE(rig.panel->keyState().current());
    EXPECT_TRUE(island.handleKeyDown({.keyCode = 53}));  // Escape, heard in another window of ours
    EXPECT_FALSE(island.expanded());
    EXPECT_EQ(rig.panel->handBackCount(), 0);
    island.expandFromKeyboard();
    EXPECT_TRUE(rig.panel->keyState().current());
    EXPECT_TRUE(island.handleKeyDown({.keyCode = 53}));
    EXPECT_FALSE(rig.panel->keyState().current());

    // A request's card brought to the head by a click, and by a key.
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.publish();
    ASSERT_TRUE(island.attentionKey());
    island.promoteAttention("claude:A", "hook:H1", true);
    EXPECT_FALSE(rig.panel->keyState().current());
    island.promoteAttention("claude:A", "hook:H1");
    EXPECT_TRUE(rig.panel->keyState().current());
}
