/*
 * Builds small Codex homes from SQLite files and rollout logs and reads them through
 * CodexSessionReader. A snapshot starts from the threads table, takes the state of a thread from
 * the history database and its rollout, and adds names from the session index and marks from the
 * global state file. When the state database is missing, locked or lacks a needed column, the same
 * call turns to the logs and says so in its diagnostics. The Home fixture owns the folder and the
 * connections through which tests write. The last tests cover archived ids and reads repeated
 * between commits.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

namespace {

// These notes are compared as whole strings and in order: the reason for the fallback first, then
// the compatibility note.
const char* const noDatabase = "未找到 Codex 会话数据库，已尝试读取会话日志。";
const char* const badDatabase = "Codex 本地数据库不可读或结构不兼容，已尝试读取会话日志。";
// The 14 days named here match the 14 day folders that the rollout walk reads.
const char* const compatibility = "兼容模式仅查看最近 14 天的本地日志；运行和等待状态依据近期记录，非实时连接。";
const char* const noHistory = "暂时读不到 Codex 的对话历史，任务状态改为从最近的会话日志推断，可能不够精确。";

// A Codex home with a state database, optionally a history database, and rollout files.
struct Home {
    // The connection stays open as long as the fixture lives, so a test can go on writing between
    // reads.
    explicit Home(const char* schema = threadsTable) {
        state = std::make_unique<SqlFile>(dir / "state_5.sqlite");
        state->exec(schema);
    }
    // history is null until this has run, so turn must not be called before it. A home without it
    // serves as the case of a missing history database.
    void withHistory() {
        history = std::make_unique<SqlFile>(dir / "thread_history_1.sqlite");
        history->exec(historyTables);
    }
    // A thread row; its rollout file is written when `rollout` lines are given.
    std::string thread(int n, Date updated, std::vector<std::pair<std::string, std::optional<std::string>>> extra = {},
                       std::optional<std::vector<Json>> rollout = std::nullopt) {
        std::string id = uuidOf(n);
        // The path is built from the update time, so a test that needs it again has to pass that
        // same time to rolloutPath. The row names this path even when no file is written.
        auto path = rolloutPath(dir.path(), id, updated);
        if (rollout) writeLines(path, *rollout);
        std::vector<std::pair<std::string, std::optional<std::string>>> values{
            {"id", id},        {"rollout_path", path.string()},   {"updated_at", secondsText(updated)},
            {"source", "cli"}, {"cwd", "/p" + std::to_string(n)}, {"title", "Title " + std::to_string(n)},
            {"archived", "0"}};
        // An extra value replaces the default of the same column or is added as a new column. The
        // insert thus names no more than the base columns unless a test asks for others, which
        // lets the older schema use this function too.
        for (auto& [key, value] : extra) {
            bool replaced = false;
            for (auto& pair : values)
                if (pair.first == key) pair.second = value, replaced = true;
            if (!replaced) values.emplace_back(key, value);
        }
        state->insert("threads", values);
        return id;
    }
    // The turn starts ten seconds before the given time. One in progress has a NULL completed_at;
    // with another status it ends at that time.
    void turn(const std::string& id, const std::string& turn, const std::string& status, Date at) {
        history->insert("thread_turns",
                        {{"thread_id", id},
                         {"turn_id", turn},
                         {"rollout_ordinal", "1"},
                         {"status", status},
                         {"started_at", secondsText(at - 10s)},
                         {"completed_at", status == "inProgress" ? std::nullopt : std::optional(secondsText(at))}});
    }
    // A new reader is made on each call, so repeated reads in a test go through separate objects.
    CodexSessionReader reader() const { return CodexSessionReader(dir.path()); }

    // Declared first, the folder is destroyed last, after both connections are closed.
    TempDir dir;
    std::unique_ptr<SqlFile> state, history;
};

}  // namespace

TEST(CodexSnapshot, LimitsAndMissingHome) {
    TempDir dir;
    CodexSessionReader missing(dir / "none");
    // A limit of 0 gives an empty snapshot without an error, although this home does not exist.
    // The next check reads the same home with a limit of 40 and gets the error.
    EXPECT_EQ(missing.readSnapshot(0, now()), CodexSessionSnapshot{});
    EXPECT_EQ(errorOf([&] { missing.readSnapshot(40, now()); }), "未找到 Codex 数据目录：" + (dir / "none").string());

    Home home;
    home.withHistory();
    // These 130 rows are more than a live read returns and fewer than the history read below
    // allows.
    for (int n = 0; n < 130; ++n)
        home.state->insert("threads", {{"id", uuidOf(n)},
                                       {"rollout_path", ""},
                                       {"updated_at", secondsText(now() - std::chrono::seconds(n))},
                                       {"source", "cli"},
                                       {"cwd", "/p"},
                                       {"title", "t"},
                                       {"archived", "0"}});
    auto live = home.reader().readSnapshot(500, now());
    // The request for 500 is cut to 100. The empty rollout paths and the empty history tables give
    // no notes.
    EXPECT_EQ(live.sessions.size(), 100u);
    EXPECT_TRUE(live.diagnostics.empty());
    EXPECT_EQ(home.reader().readHistorySnapshot(now() - 24h, 5000, now()).sessions.size(), 130u);
}

TEST(CodexSnapshot, FallsBackToRolloutsWithExactNotes) {
    const Date t = now();
    {
        TempDir dir;
        writeLines(rolloutPath(dir.path(), uuidOf(1), t - 60s), {meta(uuidOf(1), t - 60s, "/p")});
        auto snapshot = CodexSessionReader(dir.path()).readSnapshot(40, t);
        EXPECT_EQ(ids(snapshot.sessions), (std::vector<std::string>{uuidOf(1)}));
        EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{noDatabase, compatibility}));
    }
    {
        Home home(threadsTableOld);
        // Without rollout_path the file opens but the table cannot be used, which counts as a bad
        // database and not as a missing one.
        home.state->exec("ALTER TABLE threads DROP COLUMN rollout_path");
        writeLines(rolloutPath(home.dir.path(), uuidOf(2), t - 60s), {meta(uuidOf(2), t - 60s, "/p")});
        auto snapshot = home.reader().readSnapshot(40, t);
        EXPECT_EQ(ids(snapshot.sessions), (std::vector<std::string>{uuidOf(2)}));
        EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{badDatabase, compatibility}));
        // Called directly, readDatabase throws the precise reason, which readSnapshot above turned
        // into the general note.
        EXPECT_EQ(errorOf([&] { home.reader().readDatabase(home.dir / "state_5.sqlite", 40, t, std::nullopt, false); }),
                  "不支持此版本的 Codex threads 结构。");
    }
    {  // no database and no sessions folder: the fallback's error is thrown
        TempDir dir;
        EXPECT_THROW(CodexSessionReader(dir.path()).readSnapshot(40, t), CodexSessionReaderError);
    }
}

TEST(CodexSnapshot, LockedDatabaseFallsBackInsteadOfHanging) {
    const Date t = now();
    TempDir dir;
    SqlFile writer(dir / "state_5.sqlite");
    writer.exec(std::string("PRAGMA journal_mode=WAL;") + threadsTable);
    // In write-ahead mode readers can normally go on during a write transaction, so BEGIN
    // EXCLUSIVE alone would not shut the reader out. The exclusive locking mode is what does.
    writer.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM threads");
    writeLines(rolloutPath(dir.path(), uuidOf(1), t - 60s), {meta(uuidOf(1), t - 60s, "/p")});
    auto started = std::chrono::steady_clock::now();
    auto snapshot = CodexSessionReader(dir.path()).readSnapshot(40, t);
    // The writer commits after the read, so the reader has to give up on the lock by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{badDatabase, compatibility}));
    EXPECT_EQ(snapshot.sessions.size(), 1u);
    writer.exec("COMMIT");
}

TEST(CodexStateDatabase, RowsBecomeSessions) {
    const Date t = now();
    Home home;
    home.withHistory();
    // Running in the history, fresh activity in its rollout.
    auto running =
        home.thread(1, t - 30s, {{"name", "  Named \n thread "}, {"preview", "column preview"}, {"originator", "codex-tui"}},
                    std::vector<Json>{event(t - 20s, Json{{"type", "task_started"}, {"turn_id", "T1"}}),
                                      userMessage(t - 20s, "do the thing"), assistantMessage(t - 10s, "on it")});
    // The turn and the rollout agree that the thread is running; the rollout also supplies the
    // texts and a later activity time.
    home.turn(running, "T1", "inProgress", t - 20s);
    // Finished in the history; its rollout is older than that and is not read.
    auto finished = home.thread(2, t - 3600s, {{"name", "   "}, {"title", "  Title\ttwo  "}},
                                std::vector<Json>{event(t - 7200s, Json{{"type", "task_started"}, {"turn_id", "T2"}})});
    home.turn(finished, "T2", "completed", t - 3600s);
    // Writing the rollout has just stamped it with the present time. Five hours back puts it
    // before the end of the turn, one hour ago, so its task_started line must not count against
    // the finished turn.
    std::filesystem::last_write_time(rolloutPath(home.dir.path(), finished, t - 3600s),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
    // Waiting on an async question in its rollout, no history turn.
    home.thread(3, t - 60s, {{"source", "vscode"}, {"title", ""}},
                std::vector<Json>{item(
                    t - 50s, Json{{"type", "function_call"},
                                  {"name", "request_user_input_async"},
                                  {"call_id", "call_7"},
                                  {"arguments",
                                   Json{{"questions", Json::parse(R"([{"title":"Deploy?","options":["Yes","No"]}])")}}}})});
    // Left out: archived, another source, malformed id.
    home.thread(4, t, {{"archived", "1"}});
    // An exec thread is filtered out without a note, like the archived one above it.
    home.thread(5, t, {{"source", "exec"}});
    home.state->insert("threads", {{"id", "not-a-uuid"},
                                   {"rollout_path", ""},
                                   {"updated_at", secondsText(t)},
                                   {"source", "cli"},
                                   {"cwd", "/x"},
                                   {"title", "x"},
                                   {"archived", "0"}});
    // NULL update time and a rollout path outside the sessions folder.
    auto odd = home.thread(6, t, {{"updated_at", std::nullopt}, {"rollout_path", "/etc/passwd"}});
    // The row of thread 3 has an empty title, so its name has to come from here.
    writeLines(home.dir / "session_index.jsonl", {Json{{"id", uuidOf(3)}, {"thread_name", "Index name"}}});

    auto snapshot = home.reader().readSnapshot(40, t);
    // The row with the malformed id is the one record counted.
    EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{"Codex 任务索引中有 1 条记录无法识别，已跳过。"}));
    // The order follows rank: waiting, running, completed, unknown. By update time alone, the
    // running thread would come before the waiting one.
    ASSERT_EQ(ids(snapshot.sessions), (std::vector<std::string>{uuidOf(3), running, finished, odd}));

    const auto& waiting = snapshot.sessions[0];
    EXPECT_EQ(waiting.title, "Index name");
    EXPECT_EQ(waiting.status, CodingSessionStatus::waiting);
    EXPECT_EQ(waiting.statusDetail, "Codex 在问你：Deploy?");
    ASSERT_EQ(waiting.codexQuestions.size(), 1u);
    // The id of the question contains the call_id of the function call that asked it.
    EXPECT_EQ(waiting.codexQuestions[0].id, "6:call_7/0");
    EXPECT_EQ(waiting.source, "vscode");

    const auto& run = snapshot.sessions[1];
    // The name wins over the title and has its white space collapsed. The preview comes from the
    // rollout and not from the preview column, and the originator makes the source tui. updatedAt
    // keeps the time of the row, while lastActivityAt takes the later time of the reply. Comparing
    // the whole value also catches a change in a field that is not listed.
    EXPECT_EQ(run, (CodingSession{
                       .sessionID = running,
                       .provider = CodingProvider::codex,
                       .title = "Named thread",
                       .preview = "on it",
                       .lastPrompt = "do the thing",
                       .cwd = "/p1",
                       .isProjectless = false,
                       .source = "tui",
                       .updatedAt = t - 30s,
                       .lastActivityAt = t - 10s,
                       .status = CodingSessionStatus::running,
                       .statusDetail = "最近 5 分钟有执行记录",
                       .rolloutPath = rolloutPath(home.dir.path(), running, t - 30s).string(),
                   }));

    const auto& done = snapshot.sessions[2];
    // A name made of spaces counts as none, so the title is used and tidied in the same way.
    EXPECT_EQ(done.title, "Title two");
    EXPECT_EQ(done.status, CodingSessionStatus::completed);
    EXPECT_EQ(done.lastActivityAt, t - 3600s);  // the old rollout start was not folded in

    const auto& strange = snapshot.sessions[3];
    // The NULL time becomes the epoch, and the path outside sessions is dropped. With neither a
    // turn nor a log to go by, the status is unknown.
    EXPECT_EQ(strange.updatedAt, Date{});
    EXPECT_EQ(strange.rolloutPath, std::nullopt);
    EXPECT_EQ(strange.status, CodingSessionStatus::unknown);

    // The history read includes archived threads and binds the bound's whole seconds.
    auto history = home.reader().readHistorySnapshot(t - 7200s + 500ms, 2000, t);
    auto listed = ids(history.sessions);
    std::set<std::string> found(listed.begin(), listed.end());
    EXPECT_TRUE(found.count(uuidOf(4)));
    EXPECT_FALSE(found.count(odd));  // updated at 1970
}

TEST(CodexStateDatabase, OlderSchemaAndMissingHistory) {
    const Date t = now();
    Home home(threadsTableOld);
    // There is no history database in this test, so the aborted turn in the log decides the
    // status.
    home.thread(1, t - 10s, {}, std::vector<Json>{event(t - 5s, Json{{"type", "turn_aborted"}, {"turn_id", "T"}})});
    home.thread(2, t - 20s, {{"title", ""}});
    writeLines(home.dir / "session_index.jsonl", {Json{{"id", uuidOf(2)}, {"thread_name", "From index"}}});
    auto snapshot = home.reader().readSnapshot(40, t);
    EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{noHistory}));
    ASSERT_EQ(snapshot.sessions.size(), 2u);
    EXPECT_EQ(snapshot.sessions[0].status, CodingSessionStatus::interrupted);
    EXPECT_EQ(snapshot.sessions[0].preview, "");
    EXPECT_EQ(snapshot.sessions[0].source, "cli");
    EXPECT_EQ(snapshot.sessions[1].title, "From index");

    // An empty table still says that the history is missing.
    Home empty;
    EXPECT_EQ(empty.reader().readSnapshot(40, t).diagnostics, (std::vector<std::string>{noHistory}));
}

TEST(CodexStateDatabase, UnreadableHistoryOfSomeThreadsIsNotedOnce) {
    const Date t = now();
    Home home;
    {
        // The inner block closes this connection before the reader opens the file.
        SqlFile history(home.dir / "thread_history_1.sqlite");
        // The columns exist, but reading an item fails: its JSON column is computed from broken text.
        history.exec(
            "CREATE TABLE thread_turns (thread_id, turn_id, status, started_at, completed_at, rollout_ordinal);"
            "CREATE TABLE raw (thread_id, turn_id, item_type, created_at_ms, body);"
            "CREATE VIEW thread_items AS SELECT thread_id, turn_id, item_type, created_at_ms,"
            " json_extract(body, '$.a') AS item_json FROM raw;");
        // SQLite evaluates json_extract when a row is read, so a query on the view can be prepared
        // and then fails on this text.
        for (int n = 1; n <= 3; ++n)
            history.exec("INSERT INTO raw VALUES ('" + uuidOf(n) + "', 'T', 'userMessage', 1, 'not json')");
        for (int n = 1; n <= 3; ++n)
            history.exec("INSERT INTO thread_turns VALUES ('" + uuidOf(n) + "', 'T', 'completed', 1, 2, 1)");
    }
    // Each rollout ends in a finished turn, which gives the reader something to fall back on.
    for (int n = 1; n <= 3; ++n)
        home.thread(n, t - std::chrono::seconds(n), {}, std::vector<Json>{event(t - 1s, Json{{"type", "task_complete"}})});
    auto snapshot = home.reader().readSnapshot(40, t);
    // Three threads have unreadable items, and they share one note.
    EXPECT_EQ(snapshot.diagnostics, (std::vector<std::string>{"部分任务的历史状态不可读，已降级读取日志。"}));
    for (const auto& s : snapshot.sessions) EXPECT_EQ(s.status, CodingSessionStatus::completed);
}

TEST(CodexProjectless, MarksThreadsOutsideProjects) {
    const Date t = now();
    Home home;
    // Updated one second apart, the threads are listed as 1, 2, 3, 4, and the marks come out in
    // that order.
    for (int n = 1; n <= 4; ++n) home.thread(n, t - std::chrono::seconds(n));
    auto global = [&](const std::string& text) { testsupport::writeText(home.dir / ".codex-global-state.json", text); };
    auto marks = [&] {
        std::vector<bool> out;
        for (const auto& s : home.reader().readSnapshot(40, t).sessions) out.push_back(s.isProjectless);
        return out;
    };
    // Thread 1 has no assignment, thread 2 has one with an empty projectId, which counts as none,
    // thread 3 belongs to p, and thread 4 is not in the list. That gives true, true, false, false.
    Json state{{"projectless-thread-ids", {uuidOf(1), uuidOf(2), uuidOf(3)}},
               {"thread-project-assignments", {{uuidOf(2), {{"projectId", ""}}}, {uuidOf(3), {{"projectId", "p"}}}}}};
    global(state.dump());
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, false, false}));

    // One odd entry is skipped on its own, with a note; the rest still count.
    state["thread-project-assignments"][uuidOf(1)] = "odd";
    // With the string set above there are two odd entries, and they too share one note.
    state["projectless-thread-ids"].push_back(42);
    global(state.dump());
    auto snapshot = home.reader().readSnapshot(40, t);
    EXPECT_EQ(snapshot.diagnostics,
              (std::vector<std::string>{noHistory, "Codex 桌面端的项目记录中有无法识别的条目，已跳过。"}));
    // Thread 1 keeps its mark although its assignment cannot be read, and thread 3 keeps its
    // project.
    EXPECT_TRUE(snapshot.sessions[0].isProjectless);
    EXPECT_FALSE(snapshot.sessions[2].isProjectless);

    // None of these texts yields a mark. The last is well-formed and lists thread 1, but its
    // padding alone is 9 MiB, so its size is what rules it out.
    for (const std::string& text :
         {std::string("[1,2]"), std::string("{}"), std::string("not json"), std::string(R"({"projectless-thread-ids":"x"})"),
          R"({"projectless-thread-ids":[")" + uuidOf(1) + R"("], "pad":")" + std::string(9 << 20, 'x') + "\"}"}) {
        global(text);
        // Printing the first 40 characters keeps the padding out of a failure message.
        EXPECT_EQ(marks(), (std::vector<bool>{false, false, false, false})) << text.substr(0, 40);
    }
}

TEST(CodexArchived, AsksInSlicesAndIgnoresOddIDs) {
    TempDir none;
    // Neither id is well formed, so nothing is left to look up and the missing home raises no
    // error. One valid id is enough to bring the error in the next check.
    EXPECT_TRUE(CodexSessionReader(none / "missing").readArchivedThreadIDs({"x", "y"}).empty());
    EXPECT_EQ(errorOf([&] { CodexSessionReader(none.path()).readArchivedThreadIDs({uuidOf(1)}); }),
              "未找到 Codex 会话数据库，暂时无法确认任务归档状态。");

    Home home;
    std::set<std::string> asked{"not-a-uuid"}, expected;
    // One transaction spares SQLite a separate commit for each of the 250 rows.
    home.state->exec("BEGIN");
    for (int n = 0; n < 250; ++n) {
        // Threads 0, 7, 14 and so on up to 245 are archived, 36 in all. They are spread over the
        // whole range, so a slice that was left out would show.
        bool archived = n % 7 == 0;
        home.state->insert("threads", {{"id", uuidOf(n)}, {"rollout_path", ""}, {"archived", archived ? "1" : "0"}});
        asked.insert(uuidOf(n));
        if (archived) expected.insert(uuidOf(n));
    }
    home.state->exec("COMMIT");
    EXPECT_EQ(home.reader().readArchivedThreadIDs(asked), expected);

    // This table has no archived column. The reader throws, since an empty set would mean that
    // none of the threads is archived.
    Home old("CREATE TABLE threads (id TEXT)");
    EXPECT_EQ(errorOf([&] { old.reader().readArchivedThreadIDs({uuidOf(1)}); }), "不支持此版本的 Codex threads 归档结构。");
}

TEST(CodexStateDatabase, RepeatedReadsGiveTheSameSnapshotAndSeeEveryCommit) {
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "write-ahead log" : "no log");
        Home home;
        home.withHistory();
        if (log) {
            // In this mode a commit goes to a log beside the database, and the main file may stay
            // as it was for a while. A reader that judged by the main file alone would miss the
            // changes made below.
            home.state->exec("PRAGMA journal_mode=WAL");
            home.history->exec("PRAGMA journal_mode=WAL");
        }
        const Date at = now() - 60s;
        const auto id = home.thread(1, at);
        home.turn(id, "turn-1", "inProgress", at);
        const auto first = home.reader().readSnapshot(10, now());
        ASSERT_EQ(first.sessions.size(), 1u);
        EXPECT_EQ(first.sessions[0].status, CodingSessionStatus::running);
        // The second read has its own, later time and must still give an equal snapshot, so the
        // moment of reading must not show in the result.
        EXPECT_EQ(home.reader().readSnapshot(10, now()), first);

        // The turn ends, then a second thread starts: each read after a commit tells it.
        home.history->exec("UPDATE thread_turns SET status = 'completed', completed_at = " + secondsText(at) +
                           " WHERE turn_id = 'turn-1'");
        // The threads table has not changed since the last read, so the new status can come from
        // the history database alone.
        const auto ended = home.reader().readSnapshot(10, now());
        ASSERT_EQ(ended.sessions.size(), 1u);
        EXPECT_EQ(ended.sessions[0].status, CodingSessionStatus::completed);
        const auto second = home.thread(2, now() - 10s);
        home.turn(second, "turn-2", "inProgress", now() - 10s);
        const auto both = home.reader().readSnapshot(10, now());
        ASSERT_EQ(both.sessions.size(), 2u);
        // The new thread leads because running ranks before completed.
        EXPECT_EQ(both.sessions[0].sessionID, second);
        EXPECT_EQ(both.sessions[0].status, CodingSessionStatus::running);
        EXPECT_EQ(home.reader().readSnapshot(10, now()), both);
    }
}
