/*
 * Checks how the island controller picks, orders, announces and puts away the requests that wait
 * for the user. A test fills the rig's fake monitor with sessions and requests, starts the
 * controller and, for later changes, mostly calls publish to make it sync again. Time is moved by
 * rig.advance and posted work is run by rig.queue->drain, so reminder periods and terminal checks
 * can be tested to a fraction of a second. Results are read from the controller's own values and
 * from what the fake sounds, composer, panel, focus check and monitor recorded.
 */
#include "IslandHarness.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

using namespace islandtest;

namespace {

// The provider shapes the row key: sessions made with the default provider are found under
// "claude:A" and the like, while a Codex session is found under its bare id, such as "Q".
CodingSession codexWaiting(std::string id, std::vector<CodexQuestion> questions) {
    auto s = session(std::move(id), CodingSessionStatus::waiting, CodingProvider::codex);
    s.codexQuestions = std::move(questions);
    return s;
}

// Keeps the order it is given, so comparing the result checks the order of the rows as well as
// which ones are there.
std::vector<std::string> ids(const std::vector<CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

// One waiting Claude Code session whose agent's terminal the island asks about.
void oneWaitingWithItsAgent(Rig& rig) {
    // The PID is filed under "claude:A", the same key the approval gets later; that shared key
    // lets the controller find which agent to ask about when the request arrives.
    rig.monitor->list = {session("A", CodingSessionStatus::waiting)};
    rig.monitor->hookPIDs["claude:A"] = 4242;
}

// Its request comes in, blocking the agent.
void itsRequestComes(Rig& rig) {
    // The blocked count is set by hand beside the approval, and publish comes last so that a
    // single sync sees both changes together.
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.monitor->blocked = 1;
    rig.publish();
}

}  // namespace

TEST(IslandAttention, IdentitiesOfRequestRows) {
    Rig rig;
    auto& m = *rig.monitor;
    m.server["R"] = serverRequest("S1", "T-server");
    m.serverOrder = {"R"};
    m.approvals["claude:H"] = hook("H1");
    // A hook request and a desktop approval on one row: the hook request names it.
    m.approvals["BOTH"] = hook("H2");
    m.desktop["BOTH"] = {.threadID = "T-both", .presentationIdentity = "P-both"};
    // The row key, the thread ID and the presentation identity all differ here, so the expected
    // "desktop:P1" can only come from the last one. The thread ID serves to find other requests
    // for the same thread, as the next two rows show.
    m.desktop["D"] = {.threadID = "T-desk", .presentationIdentity = "P1"};
    // A desktop approval whose thread also has an app-server request, or a hook request.
    m.desktop["D-server"] = {.threadID = "T-server", .presentationIdentity = "P2"};
    m.desktop["D-hook"] = {.threadID = "claude:H", .presentationIdentity = "P3"};
    auto questions = codexWaiting("Q", {CodexQuestion("Which?", std::vector<std::string>{"a", "b"})});
    auto plan = session("P", CodingSessionStatus::waiting, CodingProvider::codex);
    plan.codexPlan = CodexPlan{"turn-7", "the plan"};
    // A waiting session whose thread has an app-server question: only the request stands for it.
    auto asked = codexWaiting("T-asked", {CodexQuestion("Why?", std::vector<std::string>{"x"})});
    m.server["R2"] = serverRequest("S2", "T-asked", Kind::userInput);
    m.serverOrder.push_back("R2");
    m.list = {questions, plan, asked, session("idle")};
    // No publish follows: identities can be asked for as soon as the controller is made from the
    // monitor's state.
    auto& island = rig.make();

    EXPECT_EQ(island.attentionIdentity("R"), "server:S1");
    EXPECT_EQ(island.attentionIdentity("claude:H"), "hook:H1");
    EXPECT_EQ(island.attentionIdentity("BOTH"), "hook:H2");
    EXPECT_EQ(island.attentionIdentity("D"), "desktop:P1");
    // These two desktop rows get no identity because R and claude:H already stand for their
    // threads. With an identity of their own, one request would be queued twice.
    EXPECT_EQ(island.attentionIdentity("D-server"), std::nullopt);
    EXPECT_EQ(island.attentionIdentity("D-hook"), std::nullopt);
    // The expected value comes from the session itself, so this checks that the prompt ID is the
    // identity chosen, not how it is spelled.
    EXPECT_EQ(island.attentionIdentity("Q"), questions.codexPromptID());
    EXPECT_EQ(island.attentionIdentity("P"), "plan:turn-7");
    EXPECT_EQ(island.attentionIdentity("T-asked"), std::nullopt);
    // A listed session that waits for nothing and a row nobody knows give the same empty answer,
    // so callers need not tell them apart.
    EXPECT_EQ(island.attentionIdentity("claude:idle"), std::nullopt);
    EXPECT_EQ(island.attentionIdentity("nothing"), std::nullopt);
}

TEST(IslandAttention, KeysFollowRequestOrderThenTheMonitorsOrderThenLeftoverRows) {
    Rig rig;
    auto& m = *rig.monitor;
    // With automatic opening off the island stays compact, which leaves the order of the queue as
    // the one thing under test.
    m.autoExpand = false;
    m.server["R"] = serverRequest("S1", "T1");
    m.serverOrder = {"R"};
    m.desktop["D"] = {.threadID = "T2", .presentationIdentity = "P1"};
    m.desktopOrder = {"D"};
    // B is listed before A, against string order, so claude:B reaching the head before claude:A
    // shows that the monitor's order decides for listed sessions.
    m.list = {session("B", CodingSessionStatus::waiting), session("A", CodingSessionStatus::waiting)};
    m.approvals["claude:B"] = hook("HB");
    m.approvals["claude:A"] = hook("HA");
    // Hook rows without a listed session come last, in plain string order.
    m.approvals["zz"] = hook("HZ");
    m.approvals["aa"] = hook("HY");
    auto& island = rig.start();
    // The six are R, D, claude:B, claude:A, aa and zz, in that order.
    EXPECT_EQ(island.attentionQueueCount(), 6);
    EXPECT_EQ(island.attentionKey(), key("R", "server:S1"));
    // Answering the head moves the next key up.
    m.server.clear();
    m.serverOrder.clear();
    rig.publish();
    EXPECT_EQ(island.attentionKey(), key("D", "desktop:P1"));
    m.desktop.clear();
    m.desktopOrder.clear();
    rig.publish();
    EXPECT_EQ(island.attentionKey(), key("claude:B", "hook:HB"));
    // Both listed rows go in one sync, so the head moves from claude:B straight past claude:A to
    // aa, the smaller of the two leftover keys.
    m.approvals.erase("claude:B");
    m.approvals.erase("claude:A");
    rig.publish();
    EXPECT_EQ(island.attentionKey(), key("aa", "hook:HY"));
}

TEST(IslandAttention, TheFirstSyncAfterStartTreatsEveryRequestAsNew) {
    for (bool autoExpand : {true, false}) {
        SCOPED_TRACE(autoExpand ? "opens by itself" : "stays compact");
        Rig rig;
        rig.monitor->autoExpand = autoExpand;
        rig.monitor->approvals["a"] = hook("H1");
        rig.monitor->approvals["b"] = hook("H2");
        rig.monitor->blocked = 2;
        auto& island = rig.start();
        EXPECT_EQ(island.attentionKey(), key("a", "hook:H1"));
        EXPECT_EQ(island.attentionQueueCount(), 2);
        // Two requests are new in this sync, yet the card sound plays once: it announces the new
        // head, not each request.
        EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::card), 1);
        EXPECT_EQ(island.expanded(), autoExpand);
        EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::expand), autoExpand ? 1 : 0);
        EXPECT_TRUE(island.blocked());
        // The nudge only comes while the island stays compact.
        EXPECT_EQ(island.attentionNudge(), autoExpand ? 0 : 1);
    }
}

TEST(IslandAttention, ANewHeadPlaysTheCardSoundAndOpensAndLaterOnesWaitBehindIt) {
    Rig rig;
    rig.monitor->list = {session("A", CodingSessionStatus::waiting), session("B", CodingSessionStatus::waiting)};
    auto& island = rig.start();
    // Both sessions are already waiting, but waiting alone opens nothing; a request has to come in
    // for one of them.
    ASSERT_FALSE(island.expanded());
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.publish();
    EXPECT_TRUE(island.expanded());
    EXPECT_EQ(rig.sounds->played,
              (std::vector<IslandInterfaceSound>{IslandInterfaceSound::card, IslandInterfaceSound::expand}));

    rig.monitor->approvals["claude:B"] = hook("H2");
    rig.publish();
    // The second request queues behind the first: the count rises to 2 while the head, and with it
    // the number of card sounds, stays as it was.
    EXPECT_EQ(island.attentionKey(), key("claude:A", "hook:H1"));
    EXPECT_EQ(island.attentionQueueCount(), 2);
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::card), 1);

    // Two syncs without news: no sound, no published change.
    int changes = 0;
    // The callbacks hold a reference to the counter, which is declared before the two handles and
    // so outlives them. The counter is compared before the answer below really changes the key.
    auto a = island.attentionKey.changes([&](const auto&) { ++changes; });
    auto b = island.expanded.changes([&](const auto&) { ++changes; });
    rig.publish();
    rig.publish();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(rig.sounds->played.size(), 2u);

    // Answered: the next card comes up, no new card sound.
    rig.monitor->approvals.erase("claude:A");
    rig.publish();
    EXPECT_EQ(island.attentionKey(), key("claude:B", "hook:H2"));
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::card), 1);
    EXPECT_TRUE(island.expanded());
    // None left: the island lets itself collapse.
    rig.monitor->approvals.clear();
    rig.publish();
    EXPECT_FALSE(island.attentionKey());
    EXPECT_FALSE(island.expanded());
}

TEST(IslandAttention, ACollapsedRequestStaysPutAwayUntilANewerOneArrives) {
    Rig rig;
    rig.monitor->approvals["a"] = hook("H1");
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded());
    // A collapse by the user marks the current head as put away. The sync and the second that
    // follow must not open the island again for that same request.
    island.collapseByUser();
    EXPECT_FALSE(island.expanded());
    rig.monitor->list = {session("X")};
    rig.publish();
    rig.advance(1);
    EXPECT_FALSE(island.expanded());
    EXPECT_FALSE(island.holdsOpen());

    // Forget the sounds of the first opening, so that the comparison below holds just what the
    // newer request causes.
    rig.sounds->played.clear();
    rig.monitor->approvals["b"] = hook("H2");
    rig.publish();
    // Request a is still there and sorts before b, so b can only become the head because a
    // put-away request gives way to one that is not.
    EXPECT_EQ(island.attentionKey(), key("b", "hook:H2"));
    EXPECT_EQ(rig.sounds->played,
              (std::vector<IslandInterfaceSound>{IslandInterfaceSound::card, IslandInterfaceSound::expand}));
    EXPECT_TRUE(island.expanded());

    // Bringing the put-away request forward clears its mark.
    island.promoteAttention("a", "hook:H1");
    EXPECT_EQ(island.attentionKey(), key("a", "hook:H1"));
    EXPECT_TRUE(island.holdsOpen());
    EXPECT_TRUE(rig.panel->keyState().current());
}

TEST(IslandAttention, SmartSuppressionWaitsForTheTerminalCheck) {
    struct Case {
        const char* name;
        std::optional<bool> inFront;  // none: no answer within the limit
        bool opens;
    };
    const Case cases[] = {{"terminal in front", true, false},
                          {"another tab in front", false, true},
                          {"no answer in time", std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        oneWaitingWithItsAgent(rig);
        auto& island = rig.start();
        itsRequestComes(rig);
        // The head and its sound come at once; opening waits for the check.
        EXPECT_EQ(island.attentionKey(), key("claude:A", "hook:H1"));
        EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::card), 1);
        EXPECT_FALSE(island.expanded());
        EXPECT_EQ(island.attentionNudge(), 1);
        EXPECT_TRUE(island.openPending()) << "the island opens unless the check says otherwise";
        ASSERT_EQ(rig.focus->pending.size(), 1u);
        // The question is about 4242, the PID filed under the request's own row key.
        EXPECT_EQ(rig.focus->pending.front().first, 4242);
        rig.advance(0.5);
        EXPECT_FALSE(island.expanded());
        if (c.inFront) {
            // The answer has to be followed by a drain, so that work it posted to the queue has
            // run before the island's state is read.
            rig.focus->answerNext(*c.inFront);
            rig.queue->drain();
        } else {
            // Half a second has passed already, so this stops 0.1 s short of the limit: 0.5 +
            // limit - 0.6. The 0.2 s after it ends 0.1 s past the limit, where the island opens
            // without an answer.
            rig.advance(AgentTerminalFocus::answerLimit - 0.6);
            EXPECT_FALSE(island.expanded()) << "a slow answer is still awaited";
            rig.advance(0.2);
        }
        EXPECT_EQ(island.expanded(), c.opens);
        EXPECT_FALSE(island.openPending()) << "open, or compact for good";
        // An answer after the limit changes nothing.
        if (!c.inFront) {
            // In time, this answer would have kept the island compact. After the limit the
            // decision is made, and the open island must not close because of it.
            rig.focus->answerNext(true);
            rig.queue->drain();
            EXPECT_TRUE(island.expanded());
        }
    }
}

// A request whose island could not open anyway leaves nothing pending while its check is out.
TEST(IslandAttention, AnOpeningIsPendingOnlyWhereTheCheckIsAllThatHoldsTheIslandCompact) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> before;  // with the island started, before the request
        bool pending;
    };
    // In the three cases after the first something other than the check decides, so openPending
    // has to be false although a check is still sent out.
    const Case cases[] = {
        {"the island opens for requests", [](Rig&) {}, true},
        {"requests never open the island", [](Rig& rig) { rig.monitor->autoExpand = false; }, false},
        {"the new-task panel shows", [](Rig& rig) { rig.island->setNewTaskVisible(true); }, false},
        {"the island is open already", [](Rig& rig) { rig.expand(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        oneWaitingWithItsAgent(rig);
        auto& island = rig.start();
        c.before(rig);
        // Lets work queued by the case's own set-up finish first, so that openPending is judged
        // for the request alone.
        rig.queue->drain();
        itsRequestComes(rig);
        ASSERT_EQ(rig.focus->pending.size(), 1u) << "its check is out";
        EXPECT_EQ(island.openPending(), c.pending);
        // Put away by the user while its check is out: nothing opens for it any more.
        if (c.pending) {
            island.collapseByUser();
            EXPECT_FALSE(island.openPending());
        }
        // An answer of false means that the terminal is not in front, which is the answer that
        // lets a pending island open. Whatever the case, nothing may be left pending once it is
        // in.
        rig.focus->answerNext(false);
        rig.queue->drain();
        EXPECT_FALSE(island.openPending());
    }
}

TEST(IslandAttention, WithoutAutoExpandARequestNeverOpensTheIsland) {
    Rig rig;
    rig.monitor->autoExpand = false;
    auto& island = rig.start();
    rig.monitor->approvals["a"] = hook("H1");
    rig.monitor->blocked = 1;
    rig.publish();
    EXPECT_FALSE(island.expanded());
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::card), 1);
    EXPECT_EQ(island.attentionNudge(), 1);
    // The reminder does not depend on automatic opening: a compact island with a blocked agent
    // raises its alarm after 60 s.
    rig.advance(60);
    EXPECT_EQ(island.attentionAlarm(), 1);
}

TEST(IslandAttention, RemindersNudgeAndAlarmWhileCompact) {
    Rig rig;
    rig.monitor->autoExpand = false;
    auto& island = rig.start();
    rig.monitor->approvals["a"] = hook("H1");
    rig.monitor->blocked = 1;
    rig.publish();
    EXPECT_EQ(island.attentionNudge(), 1);
    // The period starts with the sync that raised the count from 0 to 1: no alarm at 59.9 s, the
    // first one at 60 s.
    rig.advance(59.9);
    EXPECT_EQ(island.attentionAlarm(), 0);
    rig.advance(0.1);
    EXPECT_EQ(island.attentionAlarm(), 1);
    EXPECT_EQ(rig.monitor->reminders, 1);

    // 1 to 2 nudges and starts the period again.
    rig.advance(30);
    // The count rises 30 s into the second period. Had the period not started again, the alarm
    // would come after 30 of the next 59 seconds, and the count of 1 checked there would already
    // be 2.
    rig.monitor->blocked = 2;
    rig.publish();
    EXPECT_EQ(island.attentionNudge(), 2);
    rig.advance(59);
    EXPECT_EQ(island.attentionAlarm(), 1);
    rig.advance(1);
    EXPECT_EQ(island.attentionAlarm(), 2);

    // 2 to 1: nothing; the period keeps its phase.
    rig.advance(10);
    // 10 s before the drop and 50 s after it add up to one period. Had the drop restarted it, the
    // alarm count would still be 2 at the end.
    rig.monitor->blocked = 1;
    rig.publish();
    EXPECT_EQ(island.attentionNudge(), 2);
    rig.advance(50);
    EXPECT_EQ(island.attentionAlarm(), 3);

    // A tick while expanded does nothing; the collapse starts a full period.
    rig.expand();
    rig.advance(60);
    EXPECT_EQ(island.attentionAlarm(), 3);
    // The collapse now falls in the middle of the old period. With the old phase kept, an alarm
    // would come 30 s after the collapse; a count still at 3 after 59 s shows that a full period
    // started there.
    rig.advance(30);
    island.collapseByUser();
    rig.advance(59);
    EXPECT_EQ(island.attentionAlarm(), 3);
    rig.advance(1);
    EXPECT_EQ(island.attentionAlarm(), 4);

    // 1 to 0: not blocked, no more ticks.
    rig.monitor->blocked = 0;
    rig.publish();
    EXPECT_FALSE(island.blocked());
    rig.advance(300);
    EXPECT_EQ(island.attentionAlarm(), 4);
    // The monitor was told once for each of the four alarms, and for none of the nudges.
    EXPECT_EQ(rig.monitor->reminders, 4);
}

TEST(IslandAttention, HidingStopsTheReminderAndTheNextShowNudgesAgain) {
    Rig rig;
    rig.monitor->autoExpand = false;
    rig.monitor->approvals["a"] = hook("H1");
    rig.monitor->blocked = 1;
    auto& island = rig.start();
    EXPECT_EQ(island.attentionNudge(), 1);
    island.setVisible(false);
    EXPECT_EQ(rig.composer->closes, 1);  // whose sync must not bring the reminder back
    // Read after the hide, so the later check measures only what showing the island adds. The 120
    // s in between would be two alarms if the reminder were still running.
    const int nudges = island.attentionNudge();
    rig.advance(120);
    EXPECT_EQ(island.attentionAlarm(), 0);
    EXPECT_EQ(rig.monitor->reminders, 0);
    island.setVisible(true);
    EXPECT_EQ(island.attentionNudge(), nudges + 1);
    // Showing starts a full period as well; the time spent hidden does not count towards it.
    rig.advance(60);
    EXPECT_EQ(island.attentionAlarm(), 1);
}

TEST(IslandAttention, TheComposerAndTheNewTaskPanelTakeTheIslandAwayFromARequest) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B", CodingSessionStatus::waiting)};
    rig.monitor->approvals["claude:B"] = hook("H1");
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded());
    // A has no request, so its conversation goes to the composer and the island gives way,
    // although B's request is still unanswered.
    island.openConversation(rig.monitor->list[0]);
    EXPECT_EQ(rig.composer->shown, std::vector<std::string>{"claude:A"});
    EXPECT_TRUE(island.conversationVisible());
    EXPECT_FALSE(island.expanded());
    // Closing is enough to bring the island back for B's request: no publish is needed in between.
    // Hiding the new-task panel further down works the same way.
    rig.composer->close();
    EXPECT_FALSE(island.conversationVisible());
    EXPECT_TRUE(island.expanded());

    island.setNewTaskVisible(true);
    EXPECT_FALSE(island.expanded());
    island.setNewTaskVisible(false);
    EXPECT_TRUE(island.expanded());
}

TEST(IslandAttention, TheFrozenOrderHoldsWhileThePointerIsInsideAndThawsAfterLeaving) {
    Rig rig;
    rig.monitor->list = {session("A"), session("B"), session("C")};
    auto& island = rig.start();
    // For the rig, y = 10 lies inside the island and y = 700 outside. The short advance after each
    // move gives the controller time to notice where the pointer is.
    rig.pointerAt(700, 10);
    rig.advance(0.05);
    ASSERT_EQ(island.frozenIDs(), (std::vector<std::string>{"claude:A", "claude:B", "claude:C"}));

    // A new session that needs the user comes after the frozen ones; a session that ended goes.
    rig.monitor->list = {session("D", CodingSessionStatus::waiting), session("C"), session("A")};
    rig.publish();
    // The monitor now lists D, C, A, yet A and C keep their frozen places. B is gone, and D goes
    // last although it is waiting and first in the monitor's list.
    EXPECT_EQ(ids(island.displayedSessions()), (std::vector<std::string>{"claude:A", "claude:C", "claude:D"}));

    // Out and back within 0.35 s: still frozen, from a fresh freeze.
    rig.pointerAt(700, 700);
    rig.advance(0.05);
    rig.advance(0.2);
    rig.pointerAt(700, 10);
    rig.advance(0.05);
    rig.advance(0.2);
    // D, C, A is the monitor's order at the time of the return, so the first freeze of A, B, C was
    // replaced, not resumed.
    EXPECT_EQ(island.frozenIDs(), (std::vector<std::string>{"claude:D", "claude:C", "claude:A"}));

    rig.monitor->list = {session("A"), session("C"), session("D")};
    rig.pointerAt(700, 700);
    rig.advance(0.05);
    // Counted from when the leaving is noticed, the freeze still holds at 0.3 s and ends at 0.35
    // s. After that the rows follow the monitor's current order, A, C, D.
    rig.advance(0.3);
    EXPECT_TRUE(island.frozenIDs());
    rig.advance(0.05);
    EXPECT_FALSE(island.frozenIDs());
    EXPECT_EQ(ids(island.displayedSessions()), (std::vector<std::string>{"claude:A", "claude:C", "claude:D"}));
}

TEST(IslandAttention, TheListShowsTwelveWithoutTheHeadCardsSession) {
    Rig rig;
    // S10 to S22 make thirteen sessions, one more than is shown, so S21 is the last one displayed
    // and S22 is cut off.
    for (int i = 0; i < 13; ++i) rig.monitor->list.push_back(session("S" + std::to_string(10 + i)));
    rig.monitor->list[1].status = CodingSessionStatus::waiting;
    rig.monitor->approvals["claude:S11"] = hook("H1");
    auto& island = rig.start();
    EXPECT_EQ(island.displayedSessions().size(), 12u);
    EXPECT_EQ(island.displayedSessions().back().id(), "claude:S21");
    const auto listed = ids(island.listedSessions());
    // The head card's session is taken out after the cut to twelve: eleven rows remain, and S22
    // does not move up to fill the gap.
    EXPECT_EQ(listed.size(), 11u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "claude:S11"), 0);
    rig.monitor->approvals.clear();
    rig.publish();
    EXPECT_EQ(island.listedSessions().size(), 12u);
}

TEST(IslandAttention, OpeningASessionPutsItsRequestAway) {
    Rig rig;
    rig.monitor->list = {session("A", CodingSessionStatus::waiting), session("B", CodingSessionStatus::waiting)};
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.monitor->approvals["claude:B"] = hook("H2");
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded());

    // The monitor could not open it: nothing changes.
    rig.monitor->openSucceeds = false;
    // A failed open must neither collapse the island nor put a request away, or the user would
    // lose sight of a request without having reached its session.
    island.open(rig.monitor->list[1]);
    EXPECT_TRUE(island.expanded());
    rig.monitor->openSucceeds = true;

    // Opening B marks B's request put away as well as the head.
    island.open(rig.monitor->list[1]);
    EXPECT_FALSE(island.expanded());
    // With A answered, B's request becomes the head. It would normally open the island, but its
    // mark from the open above keeps it compact.
    rig.monitor->approvals.erase("claude:A");
    rig.publish();
    EXPECT_EQ(island.attentionKey(), key("claude:B", "hook:H2"));
    EXPECT_FALSE(island.expanded());
}

TEST(IslandAttention, ConversationOnAWaitingSessionShowsItsCard) {
    Rig rig;
    rig.monitor->autoExpand = false;
    rig.monitor->list = {session("A", CodingSessionStatus::waiting), session("B", CodingSessionStatus::waiting)};
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.monitor->approvals["claude:B"] = hook("H2");
    auto& island = rig.start();
    // B's card is moved ahead of A's and the island opens even with automatic opening off, because
    // this is a direct wish of the user. The composer stays unused, since B has a request to show
    // instead of a conversation.
    island.openConversation(rig.monitor->list[1]);
    EXPECT_EQ(island.attentionKey(), key("claude:B", "hook:H2"));
    EXPECT_TRUE(island.expanded());
    EXPECT_TRUE(rig.composer->shown.empty());

    // The composer's own "show the request" does the same.
    rig.composer->showAttention(rig.monitor->list[0]);
    EXPECT_EQ(island.attentionKey(), key("claude:A", "hook:H1"));
}

TEST(IslandAttention, ADesktopApprovalWithoutASessionOpensThroughAPlaceholder) {
    Rig rig;
    // No listed session has thread T9, so the session handed to the monitor is built from the
    // approval: the thread ID becomes its session ID and the time received its last activity.
    rig.monitor->desktop["D"] = {.threadID = "T9", .receivedAt = at(50), .presentationIdentity = "P1"};
    rig.monitor->desktopOrder = {"D"};
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded());
    island.openDesktopApproval("D");
    ASSERT_EQ(rig.monitor->opened.size(), 1u);
    const auto& opened = rig.monitor->opened[0];
    EXPECT_EQ(opened.sessionID, "T9");
    EXPECT_EQ(opened.provider, CodingProvider::codex);
    EXPECT_EQ(opened.title, "Codex 待审批任务");
    EXPECT_EQ(opened.source, "desktop");
    EXPECT_EQ(opened.status, CodingSessionStatus::waiting);
    EXPECT_EQ(opened.statusDetail, "等待审批");
    EXPECT_EQ(opened.lastActivityAt, at(50));
    EXPECT_FALSE(island.expanded());
    // A listed thread is opened as itself, marked as the desktop app's.
    auto listed = session("T9", CodingSessionStatus::waiting, CodingProvider::codex);
    rig.monitor->list = {listed};
    // This time T9 is listed, so its own title is kept in place of the placeholder's, while the
    // source still reads "desktop".
    island.openDesktopApproval("D");
    EXPECT_EQ(rig.monitor->opened[1].title, listed.title);
    EXPECT_EQ(rig.monitor->opened[1].source, "desktop");
    // A row without an approval opens nothing, so the count stays at 2.
    island.openDesktopApproval("missing");
    EXPECT_EQ(rig.monitor->opened.size(), 2u);
}

TEST(IslandAttention, WhereNoTerminalCanBeAskedARequestOpensTheIslandAtOnce) {
    terminaltest::Surroundings world;
    Rig rig;
    // The rig's fake check is dropped and a real TerminalFocusCheck goes into the dependencies.
    // The controller is therefore built by hand below, from those dependencies, instead of through
    // start.
    rig.focus = nullptr;
    auto deps = rig.dependencies();
    auto services = world.services();
    services.scripts = std::make_shared<UnavailableScriptRunner>();
    // No window system says which window is in front either.
    services.applications = nullptr;
    deps.terminalFocus =
        std::make_shared<TerminalFocusCheck>(std::make_shared<const TerminalServices>(services), rig.executor, rig.queue);
    // Neither scripts nor a window system can answer here. That has to be known up front, since a
    // check that could never be answered would only delay the opening.
    EXPECT_FALSE(deps.terminalFocus->canTell());
    rig.monitor->list = {session("A", CodingSessionStatus::waiting)};
    rig.monitor->hookPIDs["claude:A"] = terminaltest::agentPID;
    rig.island = std::make_unique<CodexIslandController>(rig.monitor, deps);
    rig.island->setVisible(true);
    rig.monitor->approvals["claude:A"] = hook("H1");
    rig.publish();
    EXPECT_TRUE(rig.island->expanded()) << "opened in the sync that found the request, no check waited for";
    EXPECT_EQ(rig.executor->runAll(), 0) << "nothing was sent off to check";
}

TEST(IslandAttention, TheTerminalControlsCheckKeepsARequestFromTheFrontTabQuiet) {
    for (bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "its tab in front" : "another tab in front");
        terminaltest::Surroundings world;
        // The terminal device ties the agent to its tab. The script reports the front tab's
        // device: /dev/pts/5 matches the agent's, /dev/pts/9 does not.
        world.processes->add({.info = {.pid = terminaltest::agentPID, .parentPID = 200, .ttyPath = "/dev/pts/5"}});
        world.applications->setRunning({DesktopApplication{.pid = 100,
                                                           .bundleIdentifier = "com.apple.Terminal",
                                                           .localizedName = "Terminal",
                                                           .bundlePath = "/Applications/Terminal.app"}});
        world.applications->setFrontmost(100);
        world.scripts->setPermitted({"com.apple.Terminal"});
        world.scripts->setHandler([inFront](const std::string&) {
            return std::optional<ScriptOutcome>({.text = inFront ? "/dev/pts/5" : "/dev/pts/9"});
        });
        Rig rig;
        rig.focus = nullptr;
        auto deps = rig.dependencies();
        deps.terminalFocus = std::make_shared<TerminalFocusCheck>(std::make_shared<const TerminalServices>(world.services()),
                                                                  rig.executor, rig.queue);
        rig.monitor->list = {session("A", CodingSessionStatus::waiting)};
        rig.monitor->hookPIDs["claude:A"] = terminaltest::agentPID;
        rig.island = std::make_unique<CodexIslandController>(rig.monitor, deps);
        rig.island->setVisible(true);
        rig.monitor->approvals["claude:A"] = hook("H1");
        rig.publish();
        // Compact in both cases, since the check has been asked for but not yet run.
        EXPECT_FALSE(rig.island->expanded());
        // The order matters: the executor runs the check first, then the queue brings its answer
        // to the controller. Drained before the check has run, the queue would not hold the answer
        // yet.
        rig.executor->runAll();
        rig.queue->drain();
        EXPECT_EQ(rig.island->expanded(), !inFront);
    }
}
