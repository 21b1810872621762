// The refresh cycle: coalesced passes, stale results dropped, timers, the failure texts of
// one provider's read, and the choice of a data folder.
#include "Platform/Log.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;

namespace {

// The session id is built from the folder's last path component, so a test can tell which home was
// read: a folder named chosen gives chosen-thread. The default activity time lies 30 seconds
// before the harness's base time.
CodexSessionSnapshot codexIn(const fs::path& home, Date last = base() - 30s) {
    return {{session(CodingProvider::codex, home.filename().string() + "-thread", CodingSessionStatus::running, last)}, {}};
}

}  // namespace

// Eleven refresh calls end in two passes: the first call starts the reads, and the ten made while
// those are in flight fold into a single follow-up.
TEST(MonitorRefresh, CallsDuringAReadGiveExactlyOneFollowUpPass) {
    Harness h;
    h.defaults->seed("islandShowUsage", false);  // no usage read beside the session reads
    auto& m = h.make();
    // onChange counts applied passes, not provider reads: two reads finish in a pass, yet the
    // count goes up by one.
    int changes = 0;
    m.onChange = [&] { ++changes; };
    m.refresh();
    EXPECT_EQ(h.executor->pendingCount(), 2u);  // Codex and Claude Code, side by side
    for (int i = 0; i < 10; ++i) m.refresh();
    EXPECT_EQ(h.executor->pendingCount(), 2u);

    h.finishReads();  // the first result applies and starts the one follow-up
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(h.executor->pendingCount(), 2u);
    h.finishReads();
    EXPECT_EQ(changes, 2);
    // The follow-up clears the request that started it. If it did not, a third pair of reads would
    // be waiting here.
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    EXPECT_EQ(h.queue->pendingCount(), 0u);
    EXPECT_EQ(h.fake.codexReads, 2);
    EXPECT_EQ(h.fake.claudeLiveReads, 2);
    // Both providers' readers are asked for at most 40 sessions in the first pass and in the
    // follow-up alike.
    for (int limit : h.fake.limits) EXPECT_EQ(limit, 40);
}

TEST(MonitorRefresh, TheFirstLoadIndicatorShowsOnlyForAnEmptyList) {
    Harness h;
    h.fake.codex = [](const fs::path& home) { return codexIn(home); };
    auto& m = h.make();
    std::vector<bool> shown;
    // Subscribing delivers the current value at once, which is the leading false in the expected
    // list. The first load adds true and false; a second load that showed the indicator would add
    // another such pair.
    auto stream = m.isRefreshing.subscribe([&](const bool& value) { shown.push_back(value); });
    m.refresh();
    EXPECT_TRUE(m.isRefreshing());
    h.finishReads();
    EXPECT_FALSE(m.isRefreshing());
    ASSERT_EQ(m.sessions().size(), 1u);
    h.pass();  // the list is not empty: no flicker
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
}

TEST(MonitorRefresh, LastRefreshIsTheTimeAResultWasApplied) {
    Harness h;
    auto& m = h.make();
    m.refresh();
    // Only the reads run here. Their result waits on the main queue until the drain, so the clock
    // can move in between: the pass starts at base, is applied 2.5 seconds later, and the later
    // time is the one recorded.
    h.executor->runAll();
    h.clock->advance(2.5);
    EXPECT_EQ(m.lastRefresh(), std::nullopt);
    h.queue->drain();
    EXPECT_EQ(m.lastRefresh(), base() + 2500ms);
}

// A stopped monitor must ignore a result that was already on its way: no sessions, no refresh
// time, no change callback, and no follow-up started by the dropped result.
TEST(MonitorRefresh, StopDropsTheReadInFlight) {
    Harness h;
    h.fake.codex = [](const fs::path& home) { return codexIn(home); };
    auto& m = h.make();
    int changes = 0;
    m.onChange = [&] { ++changes; };
    m.start();
    EXPECT_TRUE(m.isRefreshing());
    m.refresh();  // a follow-up is asked for
    m.stop();
    EXPECT_FALSE(m.isRefreshing());
    EXPECT_FALSE(m.isStarted());
    h.finishReads();
    EXPECT_EQ(m.lastRefresh(), std::nullopt);
    EXPECT_TRUE(m.sessions().empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    // Stopped, no timer fires; a refresh still runs a pass, and the follow-up asked for
    // before the stop comes after it.
    h.queue->advance(10);
    // Ten seconds cover three of the three-second refresh intervals, so a timer that outlived the
    // stop would have queued reads by now.
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    h.pass();
    EXPECT_EQ(changes, 1);
    // This finishes the follow-up requested before the stop. The request survived it and was taken
    // up once the new pass had been applied, which makes the second change.
    h.finishReads();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(m.sessions().size(), 1u);
}

// Results belong to the folder they were read from. Changing the folder clears the list, starts
// new reads without waiting for the old ones, and makes the old result void when it arrives.
TEST(MonitorRefresh, ChoosingAFolderDropsTheOldReadAndReadsTheNewOne) {
    Harness h;
    h.fake.codex = [](const fs::path& home) { return codexIn(home); };
    fs::create_directories(h.dir / "chosen");
    auto& m = h.make();
    h.pass();
    ASSERT_EQ(h.listed(), std::vector<std::string>{"codex-thread"});
    const auto firstRefresh = m.lastRefresh();

    m.refresh();  // the read of the old folder is in flight
    h.folders->answer = h.dir / "chosen";
    // Moving the clock makes the two refresh times differ: if the stale result were applied,
    // lastRefresh would become base plus one second instead of staying at the first pass's time.
    h.clock->advance(1);
    m.selectHome(CodingProvider::codex);
    ASSERT_EQ(h.folders->asked.size(), 1u);
    // The dialog opens at the folder in use before the choice, so the expected start folder is the
    // harness's own Codex home and not the chosen one.
    EXPECT_EQ(h.folders->asked[0],
              (FolderChoice{"选择 Codex 数据目录", "通常是用户目录中的 .codex。Zadadizu 只读取会话，不修改工具配置。",
                            h.codexHome()}));
    EXPECT_EQ(m.codexHome(), h.dir / "chosen");
    // The choice is also written to the defaults, as a plain path string.
    EXPECT_EQ(h.defaults->value("codexMonitorHome"), Json((h.dir / "chosen").string()));
    EXPECT_TRUE(m.sessions().empty());          // the old folder's sessions go at once
    EXPECT_EQ(h.executor->pendingCount(), 4u);  // the old read and the new one

    // The executor holds the two old reads ahead of the two new ones, so running two tasks
    // completes the old pass alone.
    h.executor->runNext();
    h.executor->runNext();
    h.queue->drain();  // the old result arrives and is dropped
    EXPECT_TRUE(m.sessions().empty());
    EXPECT_EQ(m.lastRefresh(), firstRefresh);

    h.finishReads();
    EXPECT_EQ(h.listed(), std::vector<std::string>{"chosen-thread"});
    EXPECT_EQ(m.lastRefresh(), base() + 1s);
}

// No answer is set on the folder chooser, which stands for a cancelled dialog. The read in flight
// must go on and still be applied, since its folder is still the right one.
TEST(MonitorRefresh, ACancelledChoiceChangesNothing) {
    Harness h;
    h.fake.codex = [](const fs::path& home) { return codexIn(home); };
    auto& m = h.make();
    h.pass();
    m.refresh();
    m.selectHome(CodingProvider::claude);
    ASSERT_EQ(h.folders->asked.size(), 1u);
    EXPECT_EQ(h.folders->asked[0].title, "选择 Claude Code 数据目录");
    EXPECT_EQ(h.folders->asked[0].message, "通常是用户目录中的 .claude。Zadadizu 只读取会话，不修改工具配置。");
    EXPECT_EQ(h.folders->asked[0].startFolder, h.claudeHome());
    // Two reads, not four: cancelling starts no new pass beside the one in flight.
    EXPECT_EQ(h.executor->pendingCount(), 2u);
    h.finishReads();
    EXPECT_EQ(h.listed(), std::vector<std::string>{"codex-thread"});
    // Nothing is stored, so the Claude Code home is still the default one and not a folder the
    // user chose.
    EXPECT_EQ(h.defaults->value("claudeMonitorHome"), std::nullopt);
}

TEST(MonitorRefresh, StartingTwiceMakesOneTimerOfEachKind) {
    Harness h;
    h.defaults->seed("islandShowUsage", false);  // no usage read beside the session reads
    auto& m = h.make();
    m.start();
    m.start();
    EXPECT_EQ(h.registry->observers, 1);
    EXPECT_EQ(h.executor->pendingCount(), 2u);
    h.finishReads();
    EXPECT_EQ(h.fake.codexReads, 1);
    h.queue->advance(3.0);
    EXPECT_EQ(h.executor->pendingCount(), 2u);  // one tick, one pass
    h.finishReads();
    h.queue->advance(2.9);
    // This also catches a doubled timer or a doubled first refresh: either would have asked for a
    // follow-up during a read, and its two reads would be pending now. The next tick is due 3.0
    // seconds after the last, hence 2.9 and then 0.1.
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    h.queue->advance(0.1);
    EXPECT_EQ(h.executor->pendingCount(), 2u);
    // The stop comes while the last tick's reads are in flight, and the registry observer must go
    // all the same.
    m.stop();
    EXPECT_EQ(h.registry->observers, 0);
    m.start();  // started again, observing again
    EXPECT_EQ(h.registry->observers, 1);
    m.stop();
}

// Reads can outlive the model that asked for them. Their results arrive here after it is
// destroyed, and so does the time at which its timers would have fired; neither may touch the
// freed object. Reaching the end without a crash is the check.
TEST(MonitorRefresh, TheModelGoneBeforeItsResultChangesNothing) {
    Harness h;
    h.make().start();
    h.model->stop();
    h.model->refresh();
    h.model.reset();
    h.finishReads();
    h.queue->advance(10);
    SUCCEED();
}

// What one provider's read gives, for every way it can end.
TEST(MonitorRefresh, OneProvidersReadAndItsTexts) {
    testsupport::TempDir dir;
    const fs::path present = dir.path(), missing = dir / "missing";
    ManualClock clock(base());
    // One finished and one running session: when the live listing fails, the first can still be
    // shown, while nothing confirms that the second is still active.
    const CodexSessionSnapshot history{
        {session(CodingProvider::claude, "done", CodingSessionStatus::completed, base() - 60s),
         session(CodingProvider::claude, "busy", CodingSessionStatus::running, base() - 10s)},
        {"transcript note"}};
    const std::string liveFailure = ClaudeAgentStateReaderError::timedOut().what();
    const std::string note =
        "Claude Code 实时状态暂不可用，已隐藏无法确认的活跃会话；保留有明确结束记录的近期会话。" + liveFailure;

    // One row of the table. The flag in an expected unavailable result means the provider counts
    // as absent: it is true only when the folder does not exist and configured is false, so a
    // chosen folder that is missing is reported as a failure.
    struct Case {
        std::string name;
        CodingProvider provider;
        fs::path home;
        bool configured;
        std::function<void(MonitorReaders&)> script;
        CodingProviderRead expected;
    };
    auto codexFails = [](MonitorReaders& r) {
        r.codex = [](const fs::path&, int, Date) -> CodexSessionSnapshot {
            throw CodexSessionReaderError::unavailable("未找到 Codex 会话数据。");
        };
    };
    auto liveFails = [&](MonitorReaders& r) {
        r.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&, int, Date) -> CodexSessionSnapshot {
            throw ClaudeAgentStateReaderError::timedOut();
        };
    };
    // The text "bad" appears in no expected result: a failing transcripts read does not reach the
    // user through the returned value.
    auto historyFails = [](MonitorReaders& r) {
        r.claudeHistory = [](const fs::path&, int, Date) -> CodexSessionSnapshot { throw std::runtime_error("bad"); };
    };
    // The reader refers to the history above and returns a copy of it, so it may be used only
    // while this test's locals live.
    auto withHistory = [&](MonitorReaders& r) { r.claudeHistory = [&](const fs::path&, int, Date) { return history; }; };

    const std::vector<Case> cases{
        {"default folder missing",
         CodingProvider::codex,
         missing,
         false,
         {},
         CodingProviderRead::unavailable("Codex：未找到数据目录。", true)},
        {"chosen folder missing",
         CodingProvider::codex,
         missing,
         true,
         {},
         CodingProviderRead::unavailable("Codex：未找到数据目录。", false)},
        {"claude folder missing",
         CodingProvider::claude,
         missing,
         false,
         {},
         CodingProviderRead::unavailable("Claude Code：未找到数据目录。", true)},
        {"codex reader fails", CodingProvider::codex, present, false, codexFails,
         CodingProviderRead::unavailable("Codex：未找到 Codex 会话数据。", false)},
        {"live listing fails with history", CodingProvider::claude, present, false,
         [&](MonitorReaders& r) {
             // With the history at hand a failed live listing still gives a snapshot, not an
             // error. The history's own note comes first in the diagnostics, then the note on the
             // live failure.
             withHistory(r);
             liveFails(r);
         },
         CodingProviderRead::snapshot(
             CodingSessionVisibility::retainingClaudeCompletions({{}, {"transcript note", note}}, history, base()))},
        {"both claude reads fail", CodingProvider::claude, present, true,
         [&](MonitorReaders& r) {
             // When both reads fail, the live listing's failure is the one reported.
             historyFails(r);
             liveFails(r);
         },
         CodingProviderRead::unavailable("Claude Code：" + liveFailure, false)},
        {"a failing history is silent", CodingProvider::claude, present, false, historyFails,
         CodingProviderRead::snapshot(
             {{session(CodingProvider::claude, "live", CodingSessionStatus::running, base())}, {}})},
    };
    // Every case starts from readers that succeed, and its script replaces just the ones that
    // should behave otherwise.
    for (const auto& c : cases) {
        MonitorReaders readers;
        readers.codex = [](const fs::path&, int, Date) { return CodexSessionSnapshot{}; };
        readers.codexTerminals = [] { return std::vector<CodexTerminals::TUI>{}; };
        readers.claudeHistory = [](const fs::path&, int, Date) { return CodexSessionSnapshot{}; };
        readers.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>& h, int, Date) {
            // The case that gets here is the one with the failing history: the live reader must
            // then be given no history at all, not an empty snapshot.
            EXPECT_FALSE(h.has_value());
            return CodexSessionSnapshot{{session(CodingProvider::claude, "live", CodingSessionStatus::running, base())}, {}};
        };
        // The missing-folder cases have no script, and calling an empty std::function would throw.
        if (c.script) c.script(readers);
        EXPECT_EQ(MonitorRead::read(readers, c.provider, c.home, c.configured, clock), c.expected) << c.name;
    }
    // The kept history holds the finished session only.
    auto kept = MonitorRead::read(
        [&] {
            MonitorReaders r;
            withHistory(r);
            liveFails(r);
            return r;
        }(),
        CodingProvider::claude, present, false, clock);
    // std::get throws if the read ended as unavailable, so this also requires a snapshot.
    for (const auto& s : std::get<CodexSessionSnapshot>(kept.value).sessions) EXPECT_NE(s.sessionID, "busy");
}

// The transcripts read failing while the live listing works shows the user nothing, so it is
// logged: once while it keeps failing the same way, again when the failure changes or follows
// a good read.
TEST(MonitorRefresh, AFailedTranscriptsReadIsLoggedOnceForEachWayItFails) {
    testsupport::TempDir dir;
    ManualClock clock(base());
    std::vector<std::string> lines;
    // The sink is shared by the whole process and refers to this test's lines, so it has to be
    // removed before they go out of scope. Other categories are filtered out to keep the count
    // exact.
    Log::setSink([&](Log::Level level, std::string_view category, std::string_view line) {
        if (category == "monitor") lines.push_back((level == Log::Level::error ? "error " : "other ") + std::string(line));
    });
    std::optional<std::string> failure;
    MonitorReaders readers;
    readers.claudeHistory = [&](const fs::path&, int, Date) -> CodexSessionSnapshot {
        if (failure) throw std::runtime_error(*failure);
        return {};
    };
    readers.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&, int, Date) {
        return CodexSessionSnapshot{};
    };
    // Five reads give three lines: "disk gone" is logged, its repeat is not, "no room" is logged
    // as a new failure, the good read logs nothing but resets the memory, and so the same "no
    // room" is logged again.
    for (const auto& step :
         {std::optional<std::string>("disk gone"), std::optional<std::string>("disk gone"),
          std::optional<std::string>("no room"), std::optional<std::string>(), std::optional<std::string>("no room")}) {
        failure = step;
        MonitorRead::read(readers, CodingProvider::claude, dir.path(), false, clock);
    }
    Log::setSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"error Claude Code transcripts read failed: disk gone",
                                               "error Claude Code transcripts read failed: no room",
                                               "error Claude Code transcripts read failed: no room"}));
}

// Whether the folder exists has to be looked at after the failure too: it is there when the read
// begins and gone when the reader throws. The reader's own text is kept, and only the absent flag
// changes.
TEST(MonitorRefresh, AReadFailingWhileItsFolderVanishesCountsAsAbsent) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "codex");
    ManualClock clock(base());
    MonitorReaders readers;
    readers.codex = [&](const fs::path& home, int, Date) -> CodexSessionSnapshot {
        fs::remove_all(home);
        throw CodexSessionReaderError::unavailable("gone");
    };
    EXPECT_EQ(MonitorRead::read(readers, CodingProvider::codex, dir / "codex", false, clock),
              CodingProviderRead::unavailable("Codex：gone", true));
    // The first read deleted the folder. Without a new one the second would end as a missing
    // folder and not with the reader's text.
    fs::create_directories(dir / "codex");
    EXPECT_EQ(MonitorRead::read(readers, CodingProvider::codex, dir / "codex", true, clock),
              CodingProviderRead::unavailable("Codex：gone", false));
}

TEST(MonitorRefresh, CodexTerminalsAreTiedToTheirThreads) {
    Harness h;
    const std::string thread = "01a26e64-1475-79c0-860a-000000000001";
    h.fake.codex = [&](const fs::path&) {
        return CodexSessionSnapshot{{session(CodingProvider::codex, thread, CodingSessionStatus::running, base() - 5s)}, {}};
    };
    // The terminal's arguments name the thread to resume, and that id equals the session's id. The
    // pass must carry the terminal's pid over to that session.
    h.fake.terminals = {
        {.pid = 4242, .cwd = "/work/project", .startedAt = base() - 60s, .arguments = {"codex", "resume", thread}}};
    auto& m = h.make();
    h.pass();
    ASSERT_EQ(m.sessions().size(), 1u);
    EXPECT_EQ(m.sessions()[0].terminalProcessID, 4242);
}

TEST(MonitorRefresh, FailuresReachTheReadErrorAndTheIssues) {
    Harness h;
    // The folder named by the environment does not exist. It is treated like a missing default
    // folder, not like a chosen one, which is why Codex stays out of the diagnostics below.
    h.environment["CODEX_HOME"] = (h.dir / "nowhere").string();
    h.fake.claudeLive = [](const fs::path&, const std::optional<CodexSessionSnapshot>&) -> CodexSessionSnapshot {
        throw ClaudeAgentStateReaderError::unavailable();
    };
    // Both Claude Code reads have to fail here, since a working history alone would still give a
    // snapshot and make the provider available.
    h.fake.claudeHistory = [](const fs::path&) -> CodexSessionSnapshot { throw std::runtime_error("no transcripts"); };
    auto& m = h.make();
    h.pass();
    const std::string claudeText = "Claude Code：" + std::string(ClaudeAgentStateReaderError::unavailable().what());
    EXPECT_EQ(m.readError(),
              "Codex：未找到数据目录。\n" + claudeText + "\nGemini CLI：未找到数据目录。\nCursor：未找到数据目录。");
    // The absent ones stay out of the diagnostics; each still has its issue.
    EXPECT_EQ(m.diagnostics(), std::vector<std::string>{claudeText});
    EXPECT_EQ(m.providerIssues(),
              (std::map<CodingProvider, std::string>{{CodingProvider::codex, "Codex：未找到数据目录。"},
                                                     {CodingProvider::claude, claudeText},
                                                     {CodingProvider::gemini, "Gemini CLI：未找到数据目录。"},
                                                     {CodingProvider::cursor, "Cursor：未找到数据目录。"}}));
    EXPECT_TRUE(m.availableProviders().empty());

    // Once Gemini CLI's folder exists, it is read from the hook sessions.
    fs::create_directories(h.userHome() / ".gemini");
    h.pass();
    EXPECT_EQ(m.availableProviders(), std::set<CodingProvider>{CodingProvider::gemini});
    // One readable provider is enough to clear the overall error, although the other three still
    // cannot be read.
    EXPECT_EQ(m.readError(), std::nullopt);
    EXPECT_FALSE(m.providerIssues().count(CodingProvider::gemini));
}
