// Publication: what the list shows, the archive it releases, running-since times, the
// newest attention row, and which fields are announced.
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;

namespace {

// A harness whose readers give whatever the test puts in `codex` and `claude`.
struct Listing : Harness {
    // Read when a pass runs, so a test can change them between passes.
    std::vector<CodingSession> codex, claude;
    // The readers capture `this`, so a Listing has to stay where it was made; a copy would still
    // read the vectors of the first object.
    Listing() {
        fake.codex = [this](const fs::path&) { return CodexSessionSnapshot{codex, {}}; };
        fake.claudeLive = [this](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            return CodexSessionSnapshot{claude, {}};
        };
    }
};

// The two ids differ in the last character, so A sorts before B. The equal-times case of the
// attention test depends on it.
const std::string publishedThreadA = "01a26e64-1475-79c0-860a-00000000000a";
const std::string publishedThreadB = "01a26e64-1475-79c0-860a-00000000000b";

}  // namespace

TEST(MonitorPublication, TheListKeepsTheMonitorsOrderWithoutHiddenAndScratchSessions) {
    Listing h;
    // Here old-done falls to its age, scratch to its /tmp folder although it runs, and idle to its
    // status although it was active a second ago. The run from five hours ago stays, so age does
    // not remove a running session.
    h.codex = {session(CodingProvider::codex, "old-done", CodingSessionStatus::completed, base() - 3h),
               session(CodingProvider::codex, "running", CodingSessionStatus::running, base() - 5h),
               session(CodingProvider::codex, "scratch", CodingSessionStatus::running, base() - 1s, "/tmp/x"),
               session(CodingProvider::codex, "idle", CodingSessionStatus::idle, base() - 1s)};
    // Given as b before a with equal times, so the expected order can't come from the reader.
    h.claude = {session(CodingProvider::claude, "b", CodingSessionStatus::completed, base() - 10min),
                session(CodingProvider::claude, "a", CodingSessionStatus::completed, base() - 10min)};
    auto& m = h.make();
    h.pass();
    // Latest activity first, equal times by id; older than two hours unread-free finished
    // sessions and idle Codex sessions are not listed.
    EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:a", "claude:b", "running"}));
    EXPECT_EQ(m.availableProviders(), (std::set<CodingProvider>{CodingProvider::codex, CodingProvider::claude}));
}

TEST(MonitorPublication, TheAutoArchiveLimitAndReadTimes) {
    Listing h;
    // Last active at 07:50 but read at 08:00. With a limit of 30 minutes the end is 08:30, counted
    // from the reading; counted from the activity it would have been 08:20.
    h.codex = {session(CodingProvider::codex, "failed", CodingSessionStatus::failed, at("2026-12-13T07:50:00Z"))};
    // Stored values are seeded before make(), so that the model finds them when it starts.
    h.defaults->seed("taskReadAt", Json{{"failed", monitorsettings::dateValue(at("2026-12-13T08:00:00Z"))}});
    h.defaults->seed("autoArchiveMinutes", 30);
    auto& m = h.make();
    h.pass();
    EXPECT_EQ(h.listed().size(), 1u);
    h.clock->set(at("2026-12-13T08:30:00Z"));
    m.publishActivityState();
    // Exactly 30 minutes after the reading is still inside the limit; the session leaves one
    // second later.
    EXPECT_EQ(h.listed().size(), 1u);
    h.clock->set(at("2026-12-13T08:30:01Z"));
    m.publishActivityState();
    EXPECT_TRUE(h.listed().empty());
    // No limit of its own: a session read at some time stays.
    m.autoArchiveMinutes.set(0);
    // Changing the limit is enough to bring the session back, with no pass or publish in between.
    EXPECT_EQ(h.listed().size(), 1u);
    h.clock->set(at("2026-12-14T08:00:00Z"));
    m.publishActivityState();
    // A day later the session is far past the two-hour age that hides other finished sessions, yet
    // its read time keeps it listed.
    EXPECT_EQ(h.listed().size(), 1u);
}

// Which archived sessions come back, and what is stored then.
TEST(MonitorPublication, ArchiveRelease) {
    const Date archivedAt = base() - 10min;
    // `before` runs on the new model ahead of its first pass, and `listed` tells whether the
    // archived session is expected back.
    struct Case {
        std::string name;
        CodingSession session;
        std::function<void(CodexMonitorModel&)> before;
        bool listed;
    };
    auto pending = [](CodexMonitorModel& m) {
        m.pendingApprovals.set({{publishedThreadA, openRequest(publishedThreadA, "r1")}});
    };
    // The request is matched by its threadID, not by its key: otherThread below uses the same key
    // with thread B and must release nothing.
    auto appServer = [](CodexMonitorModel& m) {
        m.pendingAppServerRequests.set(
            {{"app-server:7", PendingAppServerRequest(CodexAppServerPendingRequest{
                                  .id = "7", .threadID = publishedThreadA, .receivedAt = base()})}});
    };
    auto otherThread = [](CodexMonitorModel& m) {
        m.pendingAppServerRequests.set(
            {{"app-server:7", PendingAppServerRequest(CodexAppServerPendingRequest{
                                  .id = "7", .threadID = publishedThreadB, .receivedAt = base()})}});
    };
    // The limit is strict: activity at the archive time itself leaves the session archived, one
    // millisecond later brings it back. A running or waiting session returns even if its last
    // activity is a minute older than the archiving, and so does a finished one with a request
    // open.
    const std::vector<Case> cases{
        {"finished at its archive time",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::completed, archivedAt),
         {},
         false},
        {"finished before",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::failed, archivedAt - 1min),
         {},
         false},
        {"activity after archiving",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::completed, archivedAt + 1ms),
         {},
         true},
        {"running again",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::running, archivedAt - 1min),
         {},
         true},
        {"waiting again",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::waiting, archivedAt - 1min),
         {},
         true},
        {"a hook request waits",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::completed, archivedAt), pending, true},
        {"an app-server request waits",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::completed, archivedAt), appServer, true},
        {"a request of another thread",
         session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::completed, archivedAt), otherThread, false},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so that stored values and write counts don't carry over.
        Listing h;
        h.codex = {c.session};
        // The second entry belongs to a session that no reader returns, to check that a release
        // takes out just the one entry.
        h.defaults->seed("archivedTasks", Json{{publishedThreadA, monitorsettings::dateValue(archivedAt)},
                                               {"claude:elsewhere", monitorsettings::dateValue(archivedAt)}});
        auto& m = h.make();
        // The pass decides about the release, so the request has to be there before it.
        if (c.before) c.before(m);
        h.pass();
        EXPECT_EQ(h.listed().size(), c.listed ? 1u : 0u) << c.name;
        // A session is either listed or archived here, so this count is the opposite of the one
        // above.
        EXPECT_EQ(m.archived().count(publishedThreadA), c.listed ? 0u : 1u) << c.name;
        // Sessions the monitor no longer lists keep their entries.
        EXPECT_EQ(m.archived().count("claude:elsewhere"), 1u) << c.name;
        if (c.listed) {
            // A release is also stored, and what is stored still has the unrelated entry.
            EXPECT_EQ(h.defaults->value("archivedTasks"),
                      Json({{"claude:elsewhere", monitorsettings::dateValue(archivedAt)}}))
                << c.name;
        } else {
            // When nothing is released the setting must not be written at all, not even with the
            // same value.
            EXPECT_EQ(h.defaults->writesOf("archivedTasks"), 0) << c.name;
        }
    }
}

TEST(MonitorPublication, RunningSinceKeepsTheStartOfAnUninterruptedRun) {
    using S = CodingSessionStatus;
    const Date t1 = base() - 50min, t2 = base() - 40min, t3 = base() - 30min;
    struct Step {
        S status;
        Date last;
        std::optional<Date> since;
    };
    // The second step moves the activity from t1 to t2 but the run still starts at t1. Waiting or
    // finishing removes the entry, so the next run starts at its own activity time and does not
    // pick up the old start.
    const std::vector<Step> steps{
        {S::running, t1, t1},
        {S::running, t2, t1},
        {S::waiting, t2, std::nullopt},
        {S::running, t3, t3},
        {S::completed, t3, std::nullopt},
        {S::running, t3 + 1s, t3 + 1s},
    };
    // One model serves all the steps, because the start of a run is carried over from one pass to
    // the next.
    Listing h;
    auto& m = h.make();
    for (const auto& step : steps) {
        // Thread B is finished in each step and must never get an entry.
        h.codex = {session(CodingProvider::codex, publishedThreadA, step.status, step.last),
                   session(CodingProvider::codex, publishedThreadB, S::completed, step.last)};
        h.pass();
        std::map<std::string, Date> expected;
        if (step.since) expected[publishedThreadA] = *step.since;
        EXPECT_EQ(m.runningSince(), expected);
    }
    // The pure rule: an entry per running session, its earlier start when there is one.
    auto a = session(CodingProvider::claude, "a", S::running, t2);
    auto b = session(CodingProvider::codex, "b", S::running, t3);
    auto c = session(CodingProvider::codex, "c", S::idle, t3);
    // a keeps the earlier t1 over its own t2, and b has no earlier entry and takes its activity
    // time t3. c has an entry but is idle, and "gone" is not among the sessions, so both are
    // dropped.
    EXPECT_EQ(CodexMonitorModel::runningSince({a, b, c}, {{"claude:a", t1}, {"c", t1}, {"gone", t1}}),
              (std::map<std::string, Date>{{"claude:a", t1}, {"b", t3}}));
}

// The newest session whose own prompt is new asks for attention; the island hears when
// prompts appear or all go away.
TEST(MonitorPublication, NewestAttentionRowAndApprovalsCallback) {
    // `row` is the expected attention row, where "kept" means the pass left it alone. `calls`
    // holds the values the callback was given in order, and is empty when it must not be called.
    struct Case {
        std::string name;
        std::vector<CodingSession> before, after;
        bool hookRequest;
        std::optional<std::string> row;
        std::vector<bool> calls;
    };
    const Date t = base() - 1min;
    // A running session without a prompt of its own.
    const auto quiet = [](const std::string& id, Date last) {
        return session(CodingProvider::codex, id, CodingSessionStatus::running, last);
    };
    // The callback reports the change between no prompts and some. A second question in place of
    // the first therefore moves the row without a call, and a prompt that goes while a hook
    // request waits makes no call either, since something is still open.
    const std::vector<Case> cases{
        {"a prompt appears", {quiet(publishedThreadA, t)}, {asking(publishedThreadA, t)}, false, publishedThreadA, {true}},
        {"two appear: the later wins",
         {},
         {asking(publishedThreadA, t - 1s), asking(publishedThreadB, t)},
         false,
         publishedThreadB,
         {true}},
        {"equal times: the first listed wins",
         {},
         {asking(publishedThreadB, t), asking(publishedThreadA, t)},
         false,
         publishedThreadA,
         {true}},
        {"the same prompt again", {asking(publishedThreadA, t)}, {asking(publishedThreadA, t)}, false, "kept", {}},
        {"another question is new",
         {asking(publishedThreadA, t, "One?")},
         {asking(publishedThreadA, t, "Two?")},
         false,
         publishedThreadA,
         {}},
        {"the last prompt goes", {asking(publishedThreadA, t)}, {quiet(publishedThreadA, t)}, false, "kept", {false}},
        {"the last prompt goes while a hook request waits",
         {asking(publishedThreadA, t)},
         {quiet(publishedThreadA, t)},
         true,
         "kept",
         {}},
    };
    for (const auto& c : cases) {
        Listing h;
        auto& m = h.make();
        h.codex = c.before;
        // The first pass sets the starting state. The callback is attached after it, so calls for
        // that state are not recorded.
        h.pass();
        std::vector<bool> calls;
        m.onApprovalsChanged = [&](bool any) { calls.push_back(any); };
        // A marker that is no session id, set after the first pass because that pass may choose a
        // row itself.
        m.latestAttentionRowID.set("kept");
        if (c.hookRequest) m.pendingApprovals.set({{"claude:x", openRequest("claude:x", "r")}});
        h.codex = c.after;
        h.pass();
        EXPECT_EQ(m.latestAttentionRowID(), c.row) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST(MonitorPublication, FieldsWithoutNewsAreNotAnnounced) {
    Listing h;
    h.codex = {session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::running, base() - 1min)};
    // The reader fails the same way on each pass, so the error fields are tested against a failure
    // that repeats and not just against empty values.
    h.fake.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&) -> CodexSessionSnapshot {
        throw std::runtime_error("no listing");
    };
    auto& m = h.make();
    // A request waits, another behind it, both still open.
    auto shown = openRequest("claude:s", "shown");
    auto behind = openRequest("claude:s", "behind");
    // The model gets copies, but they share the responder with the local variables; that is how
    // the test can close a request later.
    m.pendingApprovals.set({{"claude:s", shown}});
    m.queuedApprovals.set({{"claude:s", {behind}}});
    // Runs before anything is watched, so the first filling of the fields is not counted.
    h.pass();
    std::map<std::string, int> announced;
    // Declared after the counters and so destroyed before them, which means no callback can
    // outlive the map it writes to.
    Subscriptions watching;
    // Generic because the fields hold different types. The zero is written after subscribing, so
    // each name has an entry even if its field is never announced.
    auto count = [&](auto& field, const std::string& name) {
        watching += field.subscribe([&announced, name](const auto&) { ++announced[name]; });
        announced[name] = 0;
    };
    count(m.sessions, "sessions");
    count(m.unreadIDs, "unread");
    count(m.diagnostics, "diagnostics");
    count(m.readError, "readError");
    count(m.availableProviders, "available");
    count(m.providerIssues, "issues");
    count(m.pendingApprovals, "pending");
    count(m.queuedApprovals, "queued");
    h.pass();
    EXPECT_EQ(announced, (std::map<std::string, int>{{"sessions", 0},
                                                     {"unread", 0},
                                                     {"diagnostics", 0},
                                                     {"readError", 0},
                                                     {"available", 0},
                                                     {"issues", 0},
                                                     {"pending", 0},
                                                     {"queued", 0}}));
    EXPECT_EQ(h.summarizer->updates.size(), 2u);  // handed the same list again

    h.codex[0].lastActivityAt += 1s;
    h.pass();
    // One second of new activity is news for the session list but not for the diagnostics.
    EXPECT_EQ(announced["sessions"], 1);
    EXPECT_EQ(announced["diagnostics"], 0);

    // The shown request closes: the one behind moves up, announced.
    shown.responder->respond(std::nullopt);
    h.pass();
    // At least one announcement is asked for, not an exact number, since a pass may set the field
    // more than once.
    EXPECT_GE(announced["pending"], 1);
    EXPECT_GE(announced["queued"], 1);
    ASSERT_EQ(m.pendingApprovals().count("claude:s"), 1u);
    EXPECT_EQ(m.pendingApprovals().at("claude:s").id, "behind");
    EXPECT_TRUE(m.queuedApprovals().empty());
}

TEST(MonitorPublication, ClosedHookRequestsLeaveAndTheNextOpenOneMovesUp) {
    Listing h;
    auto& m = h.make();
    auto current = openRequest("claude:s", "current");
    auto gone = openRequest("claude:s", "gone");
    auto next = openRequest("claude:s", "next");
    auto last = openRequest("claude:s", "last");
    auto alone = openRequest("claude:t", "alone");
    // The first row has a shown request with three behind it. The second row has a queue but
    // nothing shown, so its request must move up without another one closing first.
    m.pendingApprovals.set({{"claude:s", current}});
    m.queuedApprovals.set({{"claude:s", {gone, next, last}}, {"claude:t", {alone}}});
    current.responder->respond(std::nullopt);  // the agent was interrupted
    gone.responder->respond(std::nullopt);

    // No reader pass is needed: publishing alone removes closed requests.
    m.publishActivityState();
    ASSERT_EQ(m.pendingApprovals().size(), 2u);
    // "current" is closed and "gone" closed while it was queued, so it is skipped and "next" is
    // the first still open.
    EXPECT_EQ(m.pendingApprovals().at("claude:s").id, "next");
    EXPECT_EQ(m.pendingApprovals().at("claude:t").id, "alone");
    // The queue of the second row ran empty when its one request moved up, and its entry goes with
    // it instead of staying as an empty list.
    ASSERT_EQ(m.queuedApprovals().size(), 1u);
    ASSERT_EQ(m.queuedApprovals().at("claude:s").size(), 1u);
    EXPECT_EQ(m.queuedApprovals().at("claude:s")[0].id, "last");

    next.responder->respond(std::nullopt);
    last.responder->respond(std::nullopt);
    m.publishActivityState();
    // With no open request left the row loses its entry. "alone" was never closed, so the check
    // looks at this row and not at the whole map.
    EXPECT_EQ(m.pendingApprovals().count("claude:s"), 0u);
    EXPECT_TRUE(m.queuedApprovals().empty());
}

TEST(MonitorPublication, CodexTerminalSessionsTakeTheirHookRowsAgentProcess) {
    const Date started = base() - 1h;
    auto cli = session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::running, base());
    // Differs from the terminal session in its source alone, which is enough to keep the hook's
    // process away from it.
    auto desktop = cli;
    desktop.source = "vscode";
    auto owned = cli;
    owned.terminalProcessID = 11;
    auto claude = session(CodingProvider::claude, publishedThreadA, CodingSessionStatus::running, base());
    const HookTerminal known{.agentPID = 77, .agentStartedAt = started};
    // A process id without a start time. Ids are reused by the system, so the id alone does not
    // tell which process was meant, and it is not taken over.
    const HookTerminal unknownStart{.agentPID = 77};
    struct Case {
        CodingSession session;
        std::optional<HookTerminal> terminal;
        std::optional<int> pid;
    };
    // The hook's process goes to a Codex terminal session that has none and whose hook gave a
    // start time. The session that already names process 11 keeps it, and a Claude session is left
    // as it was.
    const std::vector<Case> cases{{cli, known, 77},
                                  {cli, unknownStart, std::nullopt},
                                  {cli, std::nullopt, std::nullopt},
                                  {desktop, known, std::nullopt},
                                  {owned, known, 11},
                                  {claude, known, std::nullopt}};
    for (const auto& c : cases) {
        auto result = CodexMonitorModel::withHookTerminal(c.session, c.terminal);
        EXPECT_EQ(result.terminalProcessID, c.pid);
        // The start time has to come along with the id; the rows that did not take process 77 have
        // none to compare.
        if (c.pid == 77) {
            EXPECT_EQ(result.terminalProcessStartedAt, started);
        }
    }
    // Publication attaches it by row id.
    Listing h;
    h.codex = {cli};
    auto& m = h.make();
    // Keyed by row id, which for Codex is the bare thread id, and set before the pass that
    // attaches it.
    m.hookTerminals.set({{publishedThreadA, known}});
    h.pass();
    ASSERT_EQ(m.sessions().size(), 1u);
    EXPECT_EQ(m.sessions()[0].terminalProcessID, 77);
}

TEST(MonitorPublication, TheSummariserIsMadeOnFirstUseAndHeldWeakly) {
    Listing h;
    h.codex = {session(CodingProvider::codex, publishedThreadA, CodingSessionStatus::running, base())};
    auto& m = h.make();
    // Building the model makes no summariser. The first pass does, and the second one uses it
    // again.
    EXPECT_EQ(h.summarizersMade, 0);
    h.pass();
    h.pass();
    EXPECT_EQ(h.summarizersMade, 1);
    EXPECT_EQ(h.summarizer->updates, (std::vector<std::vector<std::string>>{{publishedThreadA}, {publishedThreadA}}));
    // The test plays the summariser here: first the texts, then the icons, both by session id.
    h.summariesPublish({{publishedThreadA, "正在修复解析器"}}, {{publishedThreadA, "hammer"}});
    EXPECT_EQ(m.summaries(), (std::map<std::string, std::string>{{publishedThreadA, "正在修复解析器"}}));
    EXPECT_EQ(m.summaryIcons(), (std::map<std::string, std::string>{{publishedThreadA, "hammer"}}));
    // Copied out so that it can still be called after the model is destroyed, as a late summary
    // would be.
    auto publish = h.summariesPublish;
    h.model.reset();
    publish({{"x", "y"}}, {});  // the model is gone: nothing happens
}

TEST(MonitorPublication, DatedMarksOlderThanAWeekAreDroppedWhileRunning) {
    Listing h;
    // Six days old, one short of the limit, so the first pass must keep the mark and write
    // nothing.
    h.defaults->seed("archivedTasks", Json{{"claude:old", monitorsettings::dateValue(base() - 6 * 24h)}});
    h.defaults->seed("taskReadAt", Json{{"claude:old", monitorsettings::dateValue(base() - 6 * 24h)},
                                        {"claude:new", monitorsettings::dateValue(base())}});
    auto& m = h.make();
    h.pass();
    EXPECT_EQ(m.archived().size(), 1u);
    EXPECT_EQ(h.defaults->writesOf("archivedTasks"), 0);
    // Counted from base(), one more day brings the old marks to seven days, and the next publish
    // drops them without a new start.
    h.clock->advance(24 * 3600);
    m.publishActivityState();
    EXPECT_TRUE(m.archived().empty());
    // The newer mark is one day old by now and stays, so marks are judged one by one.
    EXPECT_EQ(m.readAt().size(), 1u);
    // Dropping the last entry stores an empty object; the key is not removed.
    EXPECT_EQ(h.defaults->value("archivedTasks"), Json::object());
    EXPECT_EQ(h.defaults->value("taskReadAt"), Json({{"claude:new", monitorsettings::dateValue(base())}}));
}
