/*
 * Checks how successive session lists turn into unread marks. Each `accept` compares its list with
 * the one before, returns the sessions it has just marked and updates `unreadIDs()`, so a session
 * can be unread without being in the latest result. The first list serves as a starting point and
 * marks nothing, which is why the tests make one call before the one they check. Known sessions
 * are judged by their change of status and activity, new ones by whether they were active after
 * the previous call.
 */
#include "VevivaCore/Sessions/CodexActivityTracker.h"

#include "tests/VevivaCore/Sessions/LiveListTestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using livelist::at;
using livelist::ids;
using S = CodingSessionStatus;

namespace {

// Builds a session whose activity is on the same scale as `at(...)`; the tests compare the two, so
// the numbers matter relative to each other.
CodingSession codex(std::string id, S status, double activity = 0) {
    return livelist::session(CodingProvider::codex, std::move(id), status, activity);
}

}  // namespace

// One session seen in two successive lists: is it marked by the second?
TEST(CodexActivityTracker, OutcomeOfAStatusChange) {
    struct Row {
        S before;
        S after;
        bool newer;
        bool marked;
    };
    // In these rows a change into waiting marks at either time, while waiting that goes on does
    // not. Completed or failed marks when it follows running, waiting, idle or unknown; after
    // completed, failed or interrupted it needs newer activity. A session that is now running,
    // interrupted, idle or unknown is not marked.
    const Row rows[] = {
        {S::waiting, S::waiting, false, false},     {S::waiting, S::waiting, true, false},
        {S::running, S::waiting, false, true},      {S::completed, S::waiting, false, true},
        {S::failed, S::waiting, true, true},        {S::interrupted, S::waiting, false, true},
        {S::idle, S::waiting, false, true},         {S::completed, S::completed, true, true},
        {S::failed, S::failed, true, true},         {S::interrupted, S::completed, true, true},
        {S::completed, S::completed, false, false}, {S::failed, S::failed, false, false},
        {S::completed, S::failed, false, false},    {S::failed, S::completed, false, false},
        {S::interrupted, S::failed, false, false},  {S::interrupted, S::completed, false, false},
        {S::running, S::completed, false, true},    {S::waiting, S::failed, false, true},
        {S::idle, S::completed, false, true},       {S::unknown, S::failed, false, true},
        {S::completed, S::running, true, false},    {S::waiting, S::interrupted, true, false},
        {S::completed, S::idle, true, false},       {S::failed, S::unknown, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.before)) + " -> " + std::string(rawValue(row.after)) +
                     (row.newer ? " newer" : " same time"));
        CodexActivityTracker tracker;
        tracker.accept({codex("a", row.before, 10)}, at(100));
        // Newer means later than the session's own earlier activity, 20 against 10. Both lie
        // before the previous call at 100, so comparing with that call instead would leave rows
        // such as completed to completed unmarked.
        auto result = tracker.accept({codex("a", row.after, row.newer ? 20 : 10)}, at(120));
        EXPECT_EQ(ids(result), row.marked ? std::vector<std::string>{"a"} : std::vector<std::string>{});
        EXPECT_EQ(tracker.unreadIDs().contains("a"), row.marked);
    }
}

TEST(CodexActivityTracker, NotableSessionKeepsItsUnreadStateWhenNotMarkedAgain) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0)}, at(0));
    EXPECT_EQ(ids(tracker.accept({codex("a", S::completed, 0)}, at(10))), std::vector<std::string>{"a"});
    // Unchanged next time: not part of the result, still unread.
    EXPECT_TRUE(tracker.accept({codex("a", S::completed, 0)}, at(20)).empty());
    EXPECT_EQ(tracker.unreadIDs(), std::set<std::string>{"a"});
}

TEST(CodexActivityTracker, FirstListOnlyRecordsAndTrimsSeed) {
    CodexActivityTracker tracker({"a", "b", "c"});
    EXPECT_EQ(tracker.unreadIDs(), (std::set<std::string>{"a", "b", "c"}));
    // The seed is trimmed to what still deserves a mark: "a" is completed and keeps its own, "b"
    // is running and "c" is absent, so both lose theirs. Activity at 1000 adds no mark, as there
    // is no earlier list to compare with.
    auto result = tracker.accept({codex("a", S::completed, 1000), codex("b", S::running, 1000)}, at(0));
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(tracker.unreadIDs(), std::set<std::string>{"a"});
}

TEST(CodexActivityTracker, NewSessionMarkedOnlyWhenActiveAfterLastList) {
    CodexActivityTracker tracker;
    // An empty list counts as the first one, so the next call does judge its sessions. The limit
    // is strict: activity at 100 is not after the call at 100, while 101 in the second tracker is.
    tracker.accept({}, at(100));
    EXPECT_TRUE(tracker.accept({codex("a", S::completed, 100)}, at(110)).empty());

    CodexActivityTracker later;
    later.accept({}, at(100));
    EXPECT_EQ(ids(later.accept({codex("a", S::completed, 101)}, at(110))), std::vector<std::string>{"a"});
}

TEST(CodexActivityTracker, UnreadSessionThatRunsAgainLosesItsMarkAndRegainsIt) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0)}, at(0));
    tracker.accept({codex("a", S::completed, 0)}, at(10));
    ASSERT_TRUE(tracker.unreadIDs().contains("a"));
    // The mark goes although the activity time is unchanged, since the status alone decides here.
    // Completing again from running then marks anew, also without newer activity.
    EXPECT_TRUE(tracker.accept({codex("a", S::running, 0)}, at(20)).empty());
    EXPECT_TRUE(tracker.unreadIDs().empty());
    EXPECT_EQ(ids(tracker.accept({codex("a", S::completed, 0)}, at(30))), std::vector<std::string>{"a"});
}

TEST(CodexActivityTracker, SessionThatLeavesAndComesBackCountsAsNew) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0)}, at(0));
    tracker.accept({codex("a", S::completed, 5)}, at(10));
    ASSERT_TRUE(tracker.unreadIDs().contains("a"));
    tracker.accept({}, at(20));  // gone: mark dropped, record forgotten
    EXPECT_TRUE(tracker.unreadIDs().empty());
    // Back with activity not later than the call before its return: not marked.
    EXPECT_TRUE(tracker.accept({codex("a", S::completed, 20)}, at(30)).empty());
    // This second absence moves the time of the previous call to 40, so activity at 41 makes the
    // returning session count as new and active.
    tracker.accept({}, at(40));
    EXPECT_EQ(ids(tracker.accept({codex("a", S::completed, 41)}, at(50))), std::vector<std::string>{"a"});
}

TEST(CodexActivityTracker, EmptyListForgetsEverything) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0)}, at(0));
    tracker.accept({codex("a", S::waiting, 0)}, at(10));
    ASSERT_FALSE(tracker.unreadIDs().empty());
    EXPECT_TRUE(tracker.accept({}, at(20)).empty());
    EXPECT_TRUE(tracker.unreadIDs().empty());
    // `previous` is empty too: the same waiting session is new now and dated before the last call.
    EXPECT_TRUE(tracker.accept({codex("a", S::waiting, 0)}, at(30)).empty());
}

TEST(CodexActivityTracker, ReadMarksStayReadUntilANewChange) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0), codex("b", S::running, 0)}, at(0));
    tracker.accept({codex("a", S::completed, 0), codex("b", S::failed, 0)}, at(10));
    tracker.markRead("a");
    // An id without a mark is accepted and changes nothing.
    tracker.markRead("nobody");
    EXPECT_EQ(tracker.unreadIDs(), std::set<std::string>{"b"});
    // Calls at 20, 30 and 40 repeat the same list: "a" stays read because nothing changed, and "b"
    // keeps its mark without being marked again.
    for (int i = 2; i < 5; ++i) tracker.accept({codex("a", S::completed, 0), codex("b", S::failed, 0)}, at(10 * i));
    EXPECT_EQ(tracker.unreadIDs(), std::set<std::string>{"b"});
    tracker.markAllRead();
    EXPECT_TRUE(tracker.unreadIDs().empty());
    // Here "a" is still completed but its activity went from 0 to 60, which marks it; "b" has the
    // same status and time as before and stays read.
    EXPECT_EQ(ids(tracker.accept({codex("a", S::completed, 60), codex("b", S::failed, 0)}, at(60))),
              std::vector<std::string>{"a"});
}

TEST(CodexActivityTracker, ReadFailureClearsMarksAndKeepsTheLastGoodList) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0)}, at(0));
    tracker.accept({codex("a", S::completed, 0)}, at(10));
    // Drops the marks but not the list from 10, so the next list is compared with that one and the
    // unchanged "a" is not marked again.
    tracker.readFailed();
    EXPECT_TRUE(tracker.unreadIDs().empty());
    EXPECT_TRUE(tracker.accept({codex("a", S::completed, 0)}, at(20)).empty());
    EXPECT_TRUE(tracker.unreadIDs().empty());
}

TEST(CodexActivityTracker, ResultPutsWaitingAndFailedFirstThenLatestThenIdentity) {
    CodexActivityTracker tracker;
    tracker.accept(
        {codex("c", S::running, 0), codex("b", S::running, 0), codex("a", S::running, 0), codex("d", S::running, 0)}, at(0));
    auto result = tracker.accept(
        {codex("c", S::completed, 90), codex("b", S::waiting, 50), codex("a", S::failed, 50), codex("d", S::waiting, 70)},
        at(100));
    // Waiting and failed share one rank: "d" leads with activity 70, then "a" and "b" tie at 50
    // and go by id, although one failed and the other waits. The completed "c" comes last in spite
    // of the latest activity, 90.
    EXPECT_EQ(ids(result), (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(CodexActivityTracker, DuplicateIdentityInOneListDoesNotFail) {
    CodexActivityTracker tracker;
    tracker.accept({codex("a", S::running, 0), codex("a", S::completed, 0)}, at(0));
    tracker.accept({codex("a", S::completed, 5), codex("a", S::running, 5)}, at(10));
    // Leaves open which of the two entries for "a" counts; what must hold is that the calls get
    // through and the id is marked at most once.
    EXPECT_LE(tracker.unreadIDs().size(), 1u);
}
