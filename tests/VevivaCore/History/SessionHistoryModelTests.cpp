// The seven-day loader over recorded homes and over homes the real Claude Code and Codex
// wrote offline: what it publishes and in which order, problems as labelled lines, and
// superseded loads that stop and never publish.
#include "VevivaCore/History/SessionHistoryModel.h"

#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/History/CodingSessionHistory.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/Support/FileTimes.h"
#include "tests/Support/OfflineClaude.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/Support/ProjectFolder.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(ZADADIZU_FIXTURES);
// The id must match the one in the name of the recorded rollout and in the recorded database.
const std::string codexThread = "01a26e73-c687-77c3-bf9b-1d6c99d1bd95";
// The transcript's file name is built from this id, so it has to match the fixture on disk.
const std::string claudeSession = "44ea3170-f0fa-476b-a045-0e74effbff77";
// The loads take this as now, on the same day as the recorded rollout, so the seven-day window
// holds the recordings whenever the tests run.
const Date recordedNow = *iso8601::parse("2026-12-13T09:00:00Z");

// A Codex home and a Claude Code home with one recorded session each.
struct RecordedHomes {
    TempDir dir;
    fs::path codex = dir / "codex", claude = dir / "claude";

    RecordedHomes() {
        const auto rollout =
            codex / "sessions/2026/12/13" / "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl";
        fs::create_directories(rollout.parent_path());
        // The tests work on copies, so they can delete and rewrite files without touching the
        // fixtures.
        fs::copy_file(fixtures / "codex" / rollout.filename(), rollout);
        {
            // The inner scope ends both database handles before any reader opens the files.
            codexfixtures::SqlFile state(codex / "state_5.sqlite");
            state.exec(testsupport::readText(fixtures / "codex/state_5.sql"));
            // The recorded row names a path from where it was recorded. It has to point at the
            // copy in this temporary home.
            state.exec("UPDATE threads SET rollout_path = '" + rollout.string() + "'");
            codexfixtures::SqlFile history(codex / "thread_history_1.sqlite");
            history.exec(testsupport::readText(fixtures / "codex/thread_history_1.sql"));
        }
        const auto transcript = claude / "projects/-tmp-cc-exp-proj2" / (claudeSession + ".jsonl");
        fs::create_directories(transcript.parent_path());
        fs::copy_file(fixtures / "claude/home/projects/-tmp-cc-exp-proj2" / transcript.filename(), transcript);
        // A copy does not reliably keep the original's modification time, so it is set to an hour
        // before the recorded now, inside the window. A constructor cannot use ASSERT_TRUE, hence
        // the EXPECT.
        EXPECT_TRUE(testsupport::setModified(transcript, recordedNow - std::chrono::hours(1)));
    }
};

struct Loader {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(recordedNow);
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // The calendar is fixed to UTC, or the start of the window would move with the zone of the
    // machine running the tests.
    std::unique_ptr<SessionHistoryModel> model = std::make_unique<SessionHistoryModel>(SessionHistoryModel::Dependencies{
        .clock = clock, .mainQueue = queue, .executor = executor, .calendar = [] { return *LocalCalendar::inZone("UTC"); }});

    // A read on the executor hands its result to the main queue, so both are run in turn until
    // neither holds anything.
    void settle() {
        while (executor->pendingCount() > 0 || queue->pendingCount() > 0) {
            executor->runAll();
            queue->drain();
        }
    }
};

// A Codex id stands bare and a Claude Code id has the prefix "claude:", so the strings also show
// which reader a session came from.
std::vector<std::string> ids(const std::vector<CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id());
    return out;
}

}  // namespace

TEST(SessionHistoryModel, PublishesCodexThenClaudeCodeWithTheLoadsNow) {
    RecordedHomes homes;
    Loader loader;
    auto& model = *loader.model;
    EXPECT_TRUE(model.sessions().empty());
    EXPECT_TRUE(model.issues().empty());
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.loadedAt(), std::nullopt);

    // When the flag drops, everything else is already there.
    std::vector<std::string> seenAtTheEnd;
    // The sessions are copied at the very moment the flag turns false. Had they been published
    // after it, this list would be empty. The subscription is held in a local so that it lasts
    // through the load.
    auto watch = model.isLoading.changes([&](bool loading) {
        if (!loading) seenAtTheEnd = ids(model.sessions());
    });
    model.refresh(homes.codex, homes.claude);
    // The flag goes up within refresh() itself, before the executor has run anything.
    EXPECT_TRUE(model.isLoading());
    loader.clock->advance(30);  // the read takes its time; the load's now stays its start
    loader.settle();

    const std::vector<std::string> expected = {codexThread, "claude:" + claudeSession};
    EXPECT_EQ(ids(model.sessions()), expected);
    EXPECT_EQ(seenAtTheEnd, expected);
    EXPECT_EQ(model.issues(), std::vector<std::string>{});
    EXPECT_EQ(model.loadedAt(), recordedNow);
    EXPECT_FALSE(model.isLoading());
    // The same reads, one after the other, give the same.
    const Date since = CodingSessionHistory::cutoff(recordedNow, *LocalCalendar::inZone("UTC"));
    // Six calendar days before 13 December is the 7th, so the window holds seven days with today.
    EXPECT_EQ(since, *iso8601::parse("2026-12-07T00:00:00Z"));
    // read() needs neither executor nor queue: it does the work on the calling thread and returns
    // it.
    EXPECT_EQ(SessionHistoryModel::read(homes.codex, homes.claude, since, recordedNow).sessions, model.sessions());
}

TEST(SessionHistoryModel, AFailingReaderCostsOnlyItsOwnSessions) {
    RecordedHomes homes;
    Loader loader;
    auto& model = *loader.model;
    const auto missing = homes.dir / "no-codex";
    // Only the Codex folder is missing, so the Claude Code session must still arrive, next to one
    // line that names the reader and the path.
    model.refresh(missing, homes.claude);
    loader.settle();
    EXPECT_EQ(ids(model.sessions()), std::vector<std::string>{"claude:" + claudeSession});
    EXPECT_EQ(model.issues(), std::vector<std::string>{"Codex：未找到 Codex 数据目录：" + missing.string()});

    // Both failing replace what was there with nothing and two lines.
    model.refresh(missing, homes.dir / "no-claude");
    loader.settle();
    // The sessions of the earlier load do not linger: a load that finds nothing still publishes
    // its empty list.
    EXPECT_TRUE(model.sessions().empty());
    EXPECT_EQ(model.issues(), (std::vector<std::string>{"Codex：未找到 Codex 数据目录：" + missing.string(),
                                                        "Claude Code：未找到可读取的 Claude Code projects 会话目录。"}));

    // A reader's diagnostics come through with its label.
    fs::remove(homes.codex / "state_5.sqlite");
    // Without the database the Codex reader falls back to the rollout files. The recorded one is
    // dated the same day as the load's now, well within the 14 days it looks back.
    model.refresh(homes.codex, homes.claude);
    loader.settle();
    EXPECT_EQ(model.issues(), (std::vector<std::string>{
                                  "Codex：未找到 Codex 会话数据库，已尝试读取会话日志。",
                                  "Codex：兼容模式仅查看最近 14 天的本地日志；运行和等待状态依据近期记录，非实时连接。"}));
    // Diagnostics do not cost any sessions: the thread is found in its log, and Codex still comes
    // first.
    EXPECT_EQ(ids(model.sessions()), (std::vector<std::string>{codexThread, "claude:" + claudeSession}));
}

TEST(SessionHistoryModel, ARefreshStopsTheLoadItSupersedes) {
    RecordedHomes homes;
    Loader loader;
    auto& model = *loader.model;
    int published = 0;
    // Every change of the sessions is counted, so a superseded load that published anyway would
    // show up as a second one.
    auto watch = model.sessions.changes([&](const auto&) { ++published; });

    model.refresh(homes.codex, homes.claude);
    // The two loads start five seconds apart, so loadedAt can tell later which of them was
    // published.
    loader.clock->advance(5);
    model.refresh(homes.codex, homes.claude);
    // The first read stays queued after the second refresh. It is told to stop through its flag,
    // not taken off the executor.
    ASSERT_EQ(loader.executor->pendingCount(), 2u);
    loader.executor->runNext();  // the first read sees its flag and stops: nothing comes back
    EXPECT_EQ(loader.queue->pendingCount(), 0u);
    // The stopped read must not lower the flag, since the second load is still on its way.
    EXPECT_TRUE(model.isLoading());
    loader.settle();
    EXPECT_EQ(published, 1);
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.loadedAt(), recordedNow + std::chrono::seconds(5));

    // Cancelled from outside: never published, still loading.
    model.refresh(homes.dir / "elsewhere", homes.claude);
    model.cancel();
    loader.settle();
    EXPECT_EQ(published, 1);
    // cancel() does not lower the flag by itself, and the read it stopped has nothing to deliver
    // that would.
    EXPECT_TRUE(model.isLoading());
    EXPECT_EQ(model.sessions().size(), 2u);

    // A model that is gone drops its result.
    model.refresh(homes.codex, homes.claude);
    // The model has to go before settle(), while its read is still queued. The executor and the
    // queue live on in the loader and run what is left.
    loader.model.reset();
    loader.settle();
}

TEST(SessionHistoryModel, TheReadersLookAtTheFlagBetweenFilesAndRows) {
    RecordedHomes homes;
    // The flag is up before any read begins, so the first look at it must throw. The readers hold
    // only a pointer to it, and it is declared before them so that it outlives them.
    std::atomic<bool> stop{true};
    const Date since = recordedNow - std::chrono::hours(24);
    CodexSessionReader database(homes.codex);
    database.cancellation = &stop;
    EXPECT_THROW(database.readHistorySnapshot(since, 2000, recordedNow), ReadCancelled);
    ClaudeSessionReader claude(homes.claude);
    claude.cancellation = &stop;
    EXPECT_THROW(claude.readHistorySnapshot(since, 2000, recordedNow), ReadCancelled);
    fs::remove(homes.codex / "state_5.sqlite");  // the rollout files alone
    // The same reader now takes its other path, through the rollout files, which has to look at
    // the flag as well.
    EXPECT_THROW(database.readHistorySnapshot(since, 2000, recordedNow), ReadCancelled);
    // A cancelled read leaves read() as an exception. It is not turned into an issue line, as a
    // reader's failure is.
    EXPECT_THROW(SessionHistoryModel::read(homes.codex, homes.claude, since, recordedNow, &stop), ReadCancelled);

    // Lowering the flag is enough to use the same readers again: a cancelled read leaves nothing
    // behind that blocks the next one.
    stop = false;
    // The database was removed above, so this one session comes from the rollout file alone.
    EXPECT_EQ(database.readHistorySnapshot(since, 2000, recordedNow).sessions.size(), 1u);
    EXPECT_EQ(claude.readHistorySnapshot(since, 2000, recordedNow).sessions.size(), 1u);
}

TEST(SessionHistoryModelRealAgents, ReadsWhatClaudeCodeAndCodexWroteInAProjectFolder) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    ZADADIZU_REQUIRE_TMUX();
    // The project folder must not lie where days() sees scratch work, such as /tmp, or the check
    // at the end would find no day.
    testsupport::ProjectFolder project;
    ASSERT_FALSE(project.path().empty());
    // Nobody is here to answer an approval request, so the policy is never to ask.
    testsupport::OfflineCodexHome offline({.approvalPolicy = "never", .scenario = {"--scenario", "text"}});
    ASSERT_TRUE(offline.ready);
    testsupport::OfflineClaudeInTmux agent(claude, offline.root.path(),
                                           {.project = project.path(), .scenario = "text", .prompt = "Say hello"});
    ASSERT_EQ(agent.startError, "");
    // Codex starts from this process: nothing it does may leave the machine.
    testsupport::ScopedOfflineEnvironment scoped(offline.environment());

    auto queue = std::make_shared<ManualMainQueue>();
    // start() returns the thread's id directly, so what it waits for needs a real thread. Work on
    // a ManualExecutor would stay put until somebody ran it.
    auto pool = std::make_shared<ThreadPoolExecutor>(1, "history test");
    CodexAppThreadStarter starter(offline.codexHome, codex, 60, ConfigStore(offline.root / "config"),
                                  CodexAppServerServices::make(queue, pool));
    const std::string thread = starter.start("Say hello", project.path(), false).threadID;

    // Both agents write in their own time; the readers see them once they have.
    const auto calendar = LocalCalendar::current();
    // An empty wanted id accepts any session in the project folder. Claude Code needs that, since
    // its session id is not known here, while Codex is matched by the id that start() returned.
    auto seen = [&](auto reader, const std::string& wanted) {
        const Date now = std::chrono::system_clock::now();
        try {
            for (const auto& s : reader.readHistorySnapshot(CodingSessionHistory::cutoff(now, calendar), 2000, now).sessions)
                if (s.cwd == project.path().string() && (wanted.empty() || s.sessionID == wanted)) return true;
        } catch (const CodexSessionReaderError&) {
            // Caught mid-write: the next look reads it whole.
        }
        return false;
    };
    // Each look builds a new reader, so nothing from an earlier, incomplete read is carried over.
    ASSERT_TRUE(testsupport::eventually([&] { return seen(CodexSessionReader(offline.codexHome), thread); }));
    ASSERT_TRUE(testsupport::eventually([&] { return seen(ClaudeSessionReader(agent.claudeHome), ""); })) << agent.screen();

    auto executor = std::make_shared<ManualExecutor>();
    // Both agents have written by now, so the model's single load is driven by hand: one run for
    // the read, one drain for the result.
    SessionHistoryModel model({.clock = Clock::system(), .mainQueue = queue, .executor = executor});
    model.refresh(offline.codexHome, agent.claudeHome);
    executor->runAll();
    queue->drain();
    ASSERT_FALSE(model.isLoading());
    EXPECT_EQ(model.issues(), std::vector<std::string>{});
    const auto& sessions = model.sessions();
    // The two homes were made for this test, so exactly these two sessions may appear.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].provider, CodingProvider::codex);
    EXPECT_EQ(sessions[0].sessionID, thread);
    EXPECT_EQ(sessions[1].provider, CodingProvider::claude);
    for (const auto& s : sessions) {
        EXPECT_EQ(s.cwd, project.path().string());
        // Each session has to lead to a transcript that is really on disk, not just carry a path.
        EXPECT_TRUE(s.rolloutPath && fs::exists(*s.rolloutPath));
    }
    // Not scratch: both fall on today.
    auto days = CodingSessionHistory::days(sessions, *model.loadedAt(), calendar);
    // The days are counted from the load's own now, in the same calendar the waiting above used.
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0].sessions.size(), 2u);
}
