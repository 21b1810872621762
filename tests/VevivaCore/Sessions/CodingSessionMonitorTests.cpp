/*
 * Drives CodingSessionMonitor through refreshes, where a refresh maps providers to a snapshot or
 * an unavailable read, and checks the merged list, unread ids, diagnostics and read error
 * afterwards. The order of apply calls matters: a provider's first snapshot seeds its tracker from
 * the restored ids, and later ones are compared with its last good list to find fresh news. One
 * test goes through refresh with injected readers and a manual clock instead of apply. The last
 * test covers AttentionCycle, which takes its whole input as arguments.
 */
#include "VevivaCore/Sessions/CodingSessionMonitor.h"

#include "tests/VevivaCore/Sessions/LiveListTestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using livelist::at;
using livelist::ids;
using P = CodingProvider;
using S = CodingSessionStatus;
using Reads = std::map<CodingProvider, CodingProviderRead>;

namespace {

// The default folder lies outside the temporary folders, so a session made here is not dropped as
// scratch unless a test passes such a folder.
CodingSession make(P provider, std::string id, S status, double activity = 0, std::string cwd = "/home/me/p") {
    return livelist::session(provider, std::move(id), status, activity, std::move(cwd));
}

CodingProviderRead snap(std::vector<CodingSession> sessions, std::vector<std::string> diagnostics = {}) {
    return CodingProviderRead::snapshot({.sessions = std::move(sessions), .diagnostics = std::move(diagnostics)});
}

const std::string noSessions = "尚未找到 Codex 或 Claude Code 的本地会话。";

}  // namespace

TEST(CodingSessionMonitor, NewMonitorReportsNoSessionsFound) {
    CodingSessionMonitor monitor({"x"});
    // An empty map is a refresh in which no provider was read. It brings no news, but the read
    // error still has to say that no sessions were found.
    EXPECT_TRUE(monitor.apply({}, at(0)).empty());
    EXPECT_EQ(monitor.readError(), noSessions);
    EXPECT_TRUE(monitor.sessions().empty());
    EXPECT_TRUE(monitor.unreadIDs().empty());  // restored ids show only through a tracker
    EXPECT_TRUE(monitor.diagnostics().empty());
    EXPECT_EQ(monitor.issue(P::codex), std::nullopt);
}

TEST(CodingSessionMonitor, FirstSnapshotSeedsTrackerWithRestoredIdentities) {
    // Four restored ids meet four fates. "a" is finished and becomes unread, "b" is running again
    // and does not, "claude:c" waits for Claude's own snapshot, and "gone" is in no list and stays
    // hidden.
    CodingSessionMonitor monitor({"a", "b", "claude:c", "gone"});
    auto fresh = monitor.apply(
        {{P::codex, snap({make(P::codex, "a", S::completed, 100), make(P::codex, "b", S::running, 100)})}}, at(50));
    // A first snapshot has no earlier list to compare with, so it yields no news even though "a"
    // is finished.
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(monitor.unreadIDs(), std::set<std::string>{"a"});
    // Claude's tracker is seeded from the whole restored set on its own first snapshot.
    monitor.apply({{P::claude, snap({make(P::claude, "c", S::waiting)})}}, at(60));
    EXPECT_EQ(monitor.unreadIDs(), (std::set<std::string>{"a", "claude:c"}));
    EXPECT_EQ(monitor.availableProviders(), (std::set<CodingProvider>{P::codex, P::claude}));
    EXPECT_EQ(monitor.readError(), std::nullopt);
}

TEST(CodingSessionMonitor, DropsOtherProvidersAndScratchSessions) {
    CodingSessionMonitor monitor;
    // Claude's snapshot also carries a Codex session and two sessions in temporary folders. Only
    // "claude:a" passes both filters.
    monitor.apply({{P::claude, snap({make(P::claude, "a", S::running), make(P::codex, "b", S::running),
                                     make(P::claude, "t", S::running, 0, "/tmp"),
                                     make(P::claude, "v", S::running, 0, "/private/var/folders/x/y")})}},
                  at(0));
    EXPECT_EQ(ids(monitor.sessions()), std::vector<std::string>{"claude:a"});
}

TEST(CodingSessionMonitor, UnavailableReadsAndIssues) {
    CodingSessionMonitor monitor;
    // With the flag set to true, as for "A", the message shows in issue but stays out of
    // diagnostics. With false, as for "B", it shows in both.
    monitor.apply({{P::codex, CodingProviderRead::unavailable("A", true)},
                   {P::claude, CodingProviderRead::unavailable("B", false)},
                   {P::gemini, snap({}, {"x", "y"})}},
                  at(0));
    EXPECT_EQ(monitor.issue(P::codex), "A");
    EXPECT_EQ(monitor.issue(P::claude), "B");
    // A provider that was read reports its first diagnostic as its issue, so "y" appears only in
    // the full diagnostics list.
    EXPECT_EQ(monitor.issue(P::gemini), "x");
    EXPECT_EQ(monitor.issue(P::cursor), std::nullopt);
    EXPECT_EQ(monitor.diagnostics(), (std::vector<std::string>{"B", "x", "y"}));
    EXPECT_EQ(monitor.readError(), std::nullopt);  // gemini is available

    // Without Gemini no provider is available, so the read error returns. It joins the messages
    // with a newline, and "A" is included because "B" is a real failure.
    monitor.reset(P::gemini);
    EXPECT_EQ(monitor.readError(), "A\nB");
    // An empty snapshot still counts as a successful read, and one available provider is enough to
    // clear the read error.
    monitor.apply({{P::cursor, snap({})}}, at(1));
    EXPECT_EQ(monitor.readError(), std::nullopt);

    // No agent installed at all: nothing failed, so there is no read error (each provider
    // still tells why in its issue); a failure to read an installed one is an error again.
    CodingSessionMonitor fresh;
    fresh.apply(
        {{P::codex, CodingProviderRead::unavailable("A", true)}, {P::claude, CodingProviderRead::unavailable("C", true)}},
        at(0));
    EXPECT_EQ(fresh.readError(), std::nullopt);
    EXPECT_EQ(fresh.issue(P::codex), "A");
    // One real failure is enough to bring back the error for both providers, so the text is "A\nD"
    // and not "D" alone.
    fresh.apply({{P::claude, CodingProviderRead::unavailable("D", false)}}, at(1));
    EXPECT_EQ(fresh.readError(), "A\nD");
    fresh.apply({{P::claude, CodingProviderRead::unavailable("C", true)}}, at(2));
    EXPECT_EQ(fresh.readError(), std::nullopt);
}

TEST(CodingSessionMonitor, FailedReadHidesSessionsAndMarksThenComparesWithLastGoodList) {
    CodingSessionMonitor monitor;
    monitor.apply({{P::codex, snap({make(P::codex, "a", S::running, 0)})}}, at(0));
    // Going from running to completed between two good snapshots is what makes "a" both fresh and
    // unread.
    auto fresh = monitor.apply({{P::codex, snap({make(P::codex, "a", S::completed, 5)})}}, at(10));
    EXPECT_EQ(ids(fresh), std::vector<std::string>{"a"});
    EXPECT_EQ(monitor.unreadIDs(), std::set<std::string>{"a"});

    // A failed read hides the provider's sessions and its unread ids, and takes it out of the
    // available set.
    monitor.apply({{P::codex, CodingProviderRead::unavailable("down", false)}}, at(20));
    EXPECT_TRUE(monitor.sessions().empty());
    EXPECT_TRUE(monitor.unreadIDs().empty());
    EXPECT_FALSE(monitor.availableProviders().contains(P::codex));

    // The comparison is with the good list from second 10, where "a" was already completed, and
    // not with the empty list shown during the failure. Otherwise the same completion would be
    // announced twice. The unread mark does not return either.
    EXPECT_TRUE(monitor.apply({{P::codex, snap({make(P::codex, "a", S::completed, 5)})}}, at(30)).empty());
    EXPECT_TRUE(monitor.unreadIDs().empty());
    EXPECT_EQ(monitor.issue(P::codex), std::nullopt);
}

TEST(CodingSessionMonitor, ProviderMissingFromARefreshStaysAsItWas) {
    CodingSessionMonitor monitor;
    monitor.apply({{P::codex, snap({make(P::codex, "a", S::running)}, {"note"})},
                   {P::claude, CodingProviderRead::unavailable("B", false)}},
                  at(0));
    // Only Gemini is in this refresh. Codex keeps its sessions and note and Claude keeps its
    // failure, because absence from the map is not a failed read.
    monitor.apply({{P::gemini, snap({})}}, at(10));
    EXPECT_EQ(ids(monitor.sessions()), std::vector<std::string>{"a"});
    EXPECT_EQ(monitor.diagnostics(), (std::vector<std::string>{"note", "B"}));
    EXPECT_EQ(monitor.issue(P::claude), "B");
}

TEST(CodingSessionMonitor, OrdersOfFreshNewsAndOfTheList) {
    CodingSessionMonitor monitor;
    // All four sessions start as running, so the next refresh gives four changes whose order can
    // be checked.
    monitor.apply({{P::codex, snap({make(P::codex, "z", S::running), make(P::codex, "b", S::running)})},
                   {P::claude, snap({make(P::claude, "a", S::running), make(P::claude, "w", S::running)})}},
                  at(0));
    auto fresh =
        monitor.apply({{P::codex, snap({make(P::codex, "z", S::completed, 90), make(P::codex, "b", S::completed, 50)})},
                       {P::claude, snap({make(P::claude, "a", S::waiting, 20), make(P::claude, "w", S::completed, 50)})}},
                      at(100));
    // Waiting first despite older activity; then latest first; equal times by identity ("b" < "claude:w").
    EXPECT_EQ(ids(fresh), (std::vector<std::string>{"claude:a", "z", "b", "claude:w"}));
    // The list itself ignores status: latest first, ties by identity.
    EXPECT_EQ(ids(monitor.sessions()), (std::vector<std::string>{"z", "b", "claude:w", "claude:a"}));
}

TEST(CodingSessionMonitor, MarkReadMarkAllReadAndReset) {
    CodingSessionMonitor monitor({"claude:r"});
    monitor.apply({{P::codex, snap({make(P::codex, "a", S::running), make(P::codex, "b", S::running)})},
                   {P::claude, snap({make(P::claude, "r", S::completed)})}},
                  at(0));
    // Failing and starting to wait both count as news. Claude is not in this refresh, so its
    // restored unread id stays.
    monitor.apply({{P::codex, snap({make(P::codex, "a", S::failed), make(P::codex, "b", S::waiting)})}}, at(10));
    EXPECT_EQ(monitor.unreadIDs(), (std::set<std::string>{"a", "b", "claude:r"}));

    // The session passed in is newly built and not taken from the monitor, so marking has to work
    // from its contents and not from object identity.
    monitor.markRead(make(P::codex, "a", S::failed));
    monitor.markRead(make(P::gemini, "q", S::failed));  // no tracker: nothing happens
    EXPECT_EQ(monitor.unreadIDs(), (std::set<std::string>{"b", "claude:r"}));

    // Resetting Claude drops its unread id and its availability but leaves the unread id of Codex
    // alone.
    monitor.reset(P::claude);
    EXPECT_EQ(monitor.unreadIDs(), std::set<std::string>{"b"});
    EXPECT_FALSE(monitor.availableProviders().contains(P::claude));
    monitor.reset(P::cursor);  // never read: harmless
    // A new tracker is seeded again from the restored set.
    monitor.apply({{P::claude, snap({make(P::claude, "r", S::completed)})}}, at(20));
    EXPECT_EQ(monitor.unreadIDs(), (std::set<std::string>{"b", "claude:r"}));

    monitor.markAllRead();
    EXPECT_TRUE(monitor.unreadIDs().empty());
}

TEST(CodingSessionMonitor, ReadersRunThroughTheInjectedInterface) {
    ManualClock clock(at(0));
    int codexCalls = 0;
    std::map<CodingProvider, CodingProviderReader> readers{
        {P::codex,
         [&] {
             // The counter makes the first answer running and later ones completed, so the second
             // refresh has a change to report. It is captured by reference and must outlive the
             // readers.
             ++codexCalls;
             return snap({make(P::codex, "a", codexCalls == 1 ? S::running : S::completed, 5)});
         }},
        {P::claude, []() -> CodingProviderRead { throw CodexSessionReaderError::unavailable("无法读取"); }},
        {P::gemini, []() -> CodingProviderRead { throw std::runtime_error("broken"); }},
        {P::cursor, CodingProviderReader{}},  // not read at all
    };
    CodingSessionMonitor monitor;
    EXPECT_TRUE(monitor.refresh(readers, clock).empty());
    // An exception from a reader does not leave refresh. Its message becomes the issue of that
    // provider, and the other providers are still read.
    EXPECT_EQ(monitor.issue(P::claude), "无法读取");
    EXPECT_EQ(monitor.issue(P::gemini), "broken");
    // An empty reader is skipped and not called, so Cursor has no issue, unlike the two readers
    // that throw.
    EXPECT_EQ(monitor.issue(P::cursor), std::nullopt);
    clock.advance(3);
    EXPECT_EQ(ids(monitor.refresh(readers, clock)), std::vector<std::string>{"a"});
    EXPECT_EQ(codexCalls, 2);
}

TEST(AttentionCycle, StepsAndWrapsAround) {
    const std::vector<std::string> abc{"a", "b", "c"};
    EXPECT_EQ(AttentionCycle::next("b", abc), "c");
    EXPECT_EQ(AttentionCycle::next("c", abc), "a");
    // A current id that is not in the list starts again at the first entry, as does having no
    // current id.
    EXPECT_EQ(AttentionCycle::next("x", abc), "a");
    EXPECT_EQ(AttentionCycle::next(std::nullopt, abc), "a");
    EXPECT_EQ(AttentionCycle::next("a", {}), std::nullopt);
    // With duplicates the first match counts. "a" is found at index 0, so the next is "b";
    // starting from the last "a" would wrap around to "a" and never reach "b".
    EXPECT_EQ(AttentionCycle::next("a", {"a", "b", "a"}), "b");
}
