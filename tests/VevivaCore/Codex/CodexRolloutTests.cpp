/*
 * Writes small rollout logs into temporary folders and checks what CodexSessionReader makes of
 * them. The first tests call parseRollout on a single file and look at the header fields and at
 * the evidence drawn from later lines, such as the turn's state, open questions and last activity.
 * Next come the path check and the cache that stands in front of a parse. The rest fill a sessions
 * folder and read it through readRecentRollouts, whose result shows which files were visited,
 * which threads were kept and in what order.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

// The offsets from t shrink towards the end of the file, so an expected time below tells which
// line supplied it.
TEST(CodexRolloutParse, HeaderAndTailEvidence) {
    TempDir home;
    const Date t = now();
    const std::string id = uuidOf(1);
    auto file = rolloutPath(home.path(), id, t - 600s);
    writeLines(file, {
                         meta(id, t - 600s, "/work/proj", "vscode", "codex_vscode_copilot"),
                         meta(uuidOf(2), t - 600s, "/elsewhere"),  // later headers are not read
                         userMessage(t - 590s, "<environment_context>"),
                         userMessage(t - 580s, "Fix the build"),
                         event(t - 580s, Json{{"type", "task_started"}, {"turn_id", "T1"}}),
                         item(t - 570s, Json{{"type", "function_call"}, {"name", "request_user_input"}, {"call_id", "c1"}}),
                         item(t - 560s, Json{{"type", "function_call_output"}, {"call_id", "c1"}}),
                         item(t - 550s,
                              Json{{"type", "function_call"}, {"name", "functions.request_user_input"}, {"call_id", "c2"}}),
                         assistantMessage(t - 540s, "Working on it"),
                         Json{{"timestamp", "garbage"}, {"type", "event_msg"}, {"payload", {{"type", "task_complete"}}}},
                         Json{{"timestamp", isoMillis(t - 530s)}, {"type", "turn_context"}, {"payload", Json::object()}},
                     });
    // True asks for the header as well as the tail. The same file is parsed with false further
    // down to show what is then left out.
    auto rollout = CodexSessionReader::parseRollout(file, true);
    EXPECT_EQ(rollout.id, id);
    EXPECT_EQ(rollout.cwd, "/work/proj");
    // The header says vscode, but the originator codex_vscode_copilot turns the source into
    // editor.
    EXPECT_EQ(rollout.source, "editor");
    EXPECT_FALSE(rollout.isSubagent);
    EXPECT_EQ(rollout.createdAt, t - 600s);
    EXPECT_EQ(rollout.title, "<environment_context>");  // the first user message, whatever it holds
    const auto& e = rollout.evidence;
    // The task_complete line has an unreadable time and is dropped. It comes after task_started
    // and would otherwise have ended T1.
    EXPECT_EQ(e.lifecycle, "inProgress");
    EXPECT_EQ(e.turnID, "T1");
    // c1 is closed by its output ten seconds after the call. c2 has no output, and its name counts
    // with the "functions." prefix too, so it stays pending under the time of its call.
    EXPECT_EQ(e.pendingInputs, (std::map<std::string, Date>{{"c2", t - 550s}}));
    EXPECT_EQ(e.preview, "Working on it");
    EXPECT_EQ(e.lastPrompt, "Fix the build");
    EXPECT_EQ(e.lastActivity, t - 540s);  // other line types and unparsable times do not count

    auto bare = CodexSessionReader::parseRollout(file, false);
    // Without the header the id and the source stay empty, yet the evidence is still gathered.
    EXPECT_FALSE(bare.id);
    EXPECT_EQ(bare.source, "");
    EXPECT_EQ(bare.evidence.lifecycle, "inProgress");
}

TEST(CodexRolloutParse, TurnEndsQuestionsAndPlans) {
    TempDir home;
    const Date t = now();
    auto file = home / "sessions" / "x.jsonl";
    struct Case {
        const char* name;
        std::vector<Json> lines;
        // A failed ASSERT inside a check leaves just that function, so the cases after it still
        // run.
        std::function<void(const CodexSessionReader::Rollout&)> check;
    } cases[] = {
        {"error object fails the turn",
         {event(t,
                Json{{"type", "task_complete"}, {"turn_id", "T"}, {"error", Json::object()}, {"last_agent_message", ""}})},
         [](const auto& r) {
             // An error object fails the turn even when it is empty, while the error string in the
             // next case does not. An empty last_agent_message gives an empty preview.
             EXPECT_EQ(r.evidence.lifecycle, "failed");
             EXPECT_EQ(r.evidence.preview, "");
         }},
        {"error text completes it",
         {event(t, Json{{"type", "task_completed"}, {"turn_id", "T"}, {"error", "oops"}, {"last_agent_message", "done"}})},
         [](const auto& r) {
             // The type task_completed ends a turn just as task_complete does.
             EXPECT_EQ(r.evidence.lifecycle, "completed");
             EXPECT_EQ(r.evidence.preview, "done");
         }},
        {"aborted",
         {event(t, Json{{"type", "turn_aborted"}, {"turn_id", "T"}})},
         [](const auto& r) { EXPECT_EQ(r.evidence.lifecycle, "interrupted"); }},
        {"async question call without call id",
         {item(t, Json{{"type", "function_call"},
                       {"name", "request_user_input_async"},
                       {"arguments", R"({"questions":[{"title":"Go?","options":["Yes","No"]}]})"}})},
         [t](const auto& r) {
             // The value is optional and is dereferenced below, so a missing one has to stop the
             // check here.
             ASSERT_TRUE(r.evidence.openQuestions);
             // The call has no call_id, so its source item is named after the time of the line in
             // milliseconds.
             std::string source = "rollout:" + millisecondsText(t);
             EXPECT_EQ(r.evidence.openQuestions->front().sourceItemID, source);
             EXPECT_EQ(r.evidence.openQuestionAt, t);
         }},
        {"async question item, then the user answers",
         {event(t - 5s,
                Json{{"type", "item_completed"},
                     {"item", {{"delivery", "async"}, {"id", "it"}, {"questions", Json::parse(R"([{"title":"Q"}])")}}}}),
          event(t, Json{{"type", "item_completed"}, {"item", {{"type", "UserMessage"}}}})},
         [](const auto& r) { EXPECT_FALSE(r.evidence.openQuestions); }},
        {"plan item of a turn",
         {event(t, Json{{"type", "item_completed"}, {"turn_id", "T"}, {"item", {{"type", "Plan"}, {"text", "1. a"}}}})},
         [t](const auto& r) {
             // The turn comes from the event and the text from the item nested in it. In the case
             // before this one, a UserMessage item five seconds after the question is what closes
             // it.
             EXPECT_EQ(r.evidence.plan, (CodexPlan{"T", "1. a"}));
             EXPECT_EQ(r.evidence.planAt, t);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeLines(file, c.lines);
        c.check(CodexSessionReader::parseRollout(file, false));
    }
}

// Copying or comparing a document recurses per level: a line nested this deep is skipped
// rather than taking the reader's stack, and the lines around it still count.
TEST(CodexRolloutParse, LinesNestedTooDeepAreSkipped) {
    TempDir home;
    const Date t = now();
    auto file = home / "sessions" / "x.jsonl";
    // Both lines fit the tail window the reader takes.
    const std::string nested = R"({"questions":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
    // The name is one that would open a question if the line were read. The text stops at the
    // arguments and still needs a value and two closing braces.
    const std::string deepItem =
        R"({"timestamp":")" + isoMillis(t - 5s) +
        R"(","type":"response_item","payload":{"type":"function_call","name":"request_user_input_async","call_id":"c9","arguments":)";
    // The prompt stands before the two deep lines and the reply after them, so finding both shows
    // that a skipped line does not end the read.
    writeLines(file, {userMessage(t - 10s, "Fix the build")});
    {
        // The lines are appended as raw text, since building them as Json would put a document
        // 60,000 levels deep into the test itself.
        std::ofstream out(file, std::ios::app);
        out << deepItem << nested << "}}\n";                       // the arguments as an object
        // This line is shallow as JSON. Its depth sits inside a string and appears when the
        // arguments text is parsed, so that second parse needs a limit as well.
        out << deepItem << json::compact(Json(nested)) << "}}\n";  // and as text
    }
    appendLine(file, assistantMessage(t, "Still here"));
    auto rollout = CodexSessionReader::parseRollout(file, false);
    EXPECT_FALSE(rollout.evidence.openQuestions);
    EXPECT_EQ(rollout.evidence.preview, "Still here");
    EXPECT_EQ(rollout.evidence.lastPrompt, "Fix the build");
}

TEST(CodexRolloutGuard, OnlyJsonlFilesInsideSessions) {
    TempDir home;
    std::filesystem::create_directories(home / "sessions" / "2026");
    testsupport::writeText(home / "sessions" / "2026" / "a.jsonl", "");
    testsupport::writeText(home / "outside.jsonl", "");
    // link.jsonl lies inside sessions but leads out of it, and the target of dangling.jsonl does
    // not exist. Both are refused below, so the place of the link itself is not enough.
    std::filesystem::create_symlink(home / "outside.jsonl", home / "sessions" / "link.jsonl");
    std::filesystem::create_symlink(home / "nowhere.jsonl", home / "sessions" / "dangling.jsonl");
    CodexSessionReader reader(home.path());
    auto inside = (home / "sessions" / "2026" / "a.jsonl").string();
    // The result is the resolved path. The expected value is made canonical too, because the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(reader.safeRolloutURL(inside), std::filesystem::canonical(inside));
    EXPECT_TRUE(reader.safeRolloutURL((home / "sessions" / "2026" / "new.jsonl").string()));  // need not exist
    // The entry with ".." begins with the sessions path as text, so comparing prefixes alone would
    // let it in. The upper-case extension is refused as well.
    for (std::string path : {std::string(), (home / "sessions").string(), (home / "sessions" / "a.json").string(),
                             (home / "sessions" / "a.JSONL").string(), (home / "sessions" / ".." / "x.jsonl").string(),
                             (home / "sessions" / "link.jsonl").string(), (home / "sessions" / "dangling.jsonl").string(),
                             std::string("/etc/passwd")})
        EXPECT_EQ(reader.safeRolloutURL(path), std::nullopt) << path;
}

TEST(CodexRolloutCache, KeyedByModeAndPathAndRefreshedOnChange) {
    TempDir home;
    auto file = home / "a.jsonl";
    writeLines(file, {event(now(), Json{{"type", "task_started"}})});
    CodexSessionReader::RolloutCache cache;
    int reads = 0;
    // The callback parses the same file whatever key is asked for; what counts is how often it
    // runs.
    auto read = [&] {
        ++reads;
        return CodexSessionReader::parseRollout(file, false);
    };
    cache.rollout(file, false, read);
    cache.rollout(file, false, read);
    // The second lookup finds the file unchanged and does not call read.
    EXPECT_EQ(reads, 1);
    // The same path with true is an entry of its own, because a parse with the header holds more
    // than one without.
    cache.rollout(file, true, read);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cache.size(), 2u);
    // The append makes the stored entry stale. It is replaced and not added to, so reads goes to 3
    // while the size stays at 2.
    appendLine(file, event(now(), Json{{"type", "task_complete"}}));
    EXPECT_EQ(cache.rollout(file, false, read).evidence.lifecycle, "completed");
    EXPECT_EQ(reads, 3);
    cache.rollout(home / "missing.jsonl", false, read);  // no signature: parsed, never stored
    cache.rollout(home / "missing.jsonl", false, read);
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(cache.size(), 2u);

    // At 400 entries the cache is emptied as a whole before the next store.
    for (int i = 0; cache.size() < 400; ++i) {
        // Two entries are there already, so 398 new files, f0 to f397, bring the cache to 400.
        auto other = home / ("f" + std::to_string(i) + ".jsonl");
        testsupport::writeText(other, "");
        cache.rollout(other, false, read);
    }
    cache.rollout(file, false, read);
    EXPECT_EQ(cache.size(), 400u);  // a hit stores nothing
    // f0 was stored with false, so asking with true is a miss. The 400 entries go, and this one is
    // left alone.
    cache.rollout(home / "f0.jsonl", true, read);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(CodexRecentRollouts, ListsAllowedThreadsWithNamesAndStates) {
    TempDir home;
    const Date t = now();
    // Writes the rollout of thread n: a header, then the tail. The creation time picks the file's
    // path as well as the header time, so an older thread also lies in an older folder.
    auto write = [&](int n, Json source, std::vector<Json> tail, Date created, std::optional<std::string> originator = {}) {
        std::vector<Json> lines{meta(uuidOf(n), created, "/p" + std::to_string(n), source, originator)};
        lines.insert(lines.end(), tail.begin(), tail.end());
        writeLines(rolloutPath(home.path(), uuidOf(n), created), lines);
    };
    write(1, "cli", {userMessage(t - 100s, "Ship it"), event(t - 100s, Json{{"type", "task_started"}, {"turn_id", "A"}})},
          t - 200s);
    // Four rollouts up to thread 5 must not be listed: this one for its exec source, thread 4 for
    // a source naming a subagent, the next for its malformed id, and thread 5 for its parent
    // thread.
    write(2, "exec", {event(t - 10s, Json{{"type", "task_started"}})}, t - 20s);
    write(3, "cli", {event(t - 10s, Json{{"type", "task_complete"}, {"turn_id", "B"}})}, t - 30s, "codex-tui");
    write(4, Json{{"subagent", "x"}}, {}, t - 30s);
    writeLines(rolloutPath(home.path(), "not-a-uuid", t - 40s), {meta("not-a-uuid", t - 40s, "/p")});
    {
        auto child = meta(uuidOf(5), t - 40s, "/p");
        child["payload"]["parent_thread_id"] = uuidOf(1);
        writeLines(rolloutPath(home.path(), uuidOf(5), t - 40s), {child});
    }
    write(6, "vscode", {item(t - 50s, Json{{"type", "function_call"}, {"name", "request_user_input"}, {"call_id", "c"}})},
          t - 60s);
    write(7, "cli", {}, t - 3 * 24h);  // three days ago, no activity: its header time
    // The blank name for thread 7 counts as none, which leaves it with the fallback title.
    writeLines(home / "session_index.jsonl",
               {Json{{"id", uuidOf(3)}, {"thread_name", "Named by index"}}, Json{{"id", uuidOf(7)}, {"thread_name", "  "}}});
    // An upper-case extension and no header: this file must add no thread.
    testsupport::writeText(rolloutPath(home.path(), uuidOf(8), t).replace_extension(".JSONL"), "");

    CodexSessionReader reader(home.path());
    auto sessions = reader.readRecentRollouts(40, t, std::nullopt);
    // Rank goes before time. Thread 3 was active ten seconds before t, later than threads 6 and 1,
    // and still comes third because its turn is completed.
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{uuidOf(6), uuidOf(1), uuidOf(3), uuidOf(7)}));

    const auto& waiting = sessions[0];
    EXPECT_EQ(waiting.status, CodingSessionStatus::waiting);
    EXPECT_EQ(waiting.statusDetail, "日志中有尚未返回的用户输入请求");
    EXPECT_EQ(waiting.source, "vscode");

    const auto& running = sessions[1];
    EXPECT_EQ(running.title, "Ship it");
    EXPECT_EQ(running.lastPrompt, "Ship it");
    EXPECT_EQ(running.cwd, "/p1");
    EXPECT_EQ(running.status, CodingSessionStatus::running);
    EXPECT_EQ(running.lastActivityAt, t - 100s);
    // There is no database row here, so updatedAt takes the time of the last activity.
    EXPECT_EQ(running.updatedAt, t - 100s);
    EXPECT_EQ(running.rolloutPath, rolloutPath(home.path(), uuidOf(1), t - 200s).string());
    EXPECT_EQ(running.provider, CodingProvider::codex);
    EXPECT_FALSE(running.isProjectless);

    EXPECT_EQ(sessions[2].title, "Named by index");
    // The header says cli, and the originator codex-tui turns that into tui.
    EXPECT_EQ(sessions[2].source, "tui");
    EXPECT_EQ(sessions[2].status, CodingSessionStatus::completed);
    EXPECT_EQ(sessions[3].title, "未命名 Codex 任务");
    EXPECT_EQ(sessions[3].lastActivityAt, t - 3 * 24h);

    // A lower bound leaves out what happened before it.
    EXPECT_EQ(ids(reader.readRecentRollouts(40, t, t - 24h)), (std::vector<std::string>{uuidOf(6), uuidOf(1), uuidOf(3)}));
}

TEST(CodexRecentRollouts, TwoFilesOfOneThreadKeepTheNewest) {
    TempDir home;
    const Date t = now();
    const std::string id = uuidOf(1);
    // The two files share an id but lie in different day folders. The folder and the status must
    // both come from the later file; a mix would show /old or the finished turn.
    writeLines(rolloutPath(home.path(), id, t - 2 * 24h),
               {meta(id, t - 2 * 24h, "/old"), event(t - 2 * 24h, Json{{"type", "task_complete"}})});
    writeLines(rolloutPath(home.path(), id, t - 60s),
               {meta(id, t - 60s, "/new"), event(t - 30s, Json{{"type", "task_started"}})});
    auto sessions = CodexSessionReader(home.path()).readRecentRollouts(40, t, std::nullopt);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].cwd, "/new");
    EXPECT_EQ(sessions[0].status, CodingSessionStatus::running);
}

TEST(CodexRecentRollouts, DayWalkUsesUTCFoldersCapsAndBounds) {
    TempDir home;
    // 00:30 UTC: the UTC day has just begun, whatever the local zone says.
    const Date t = *iso8601::parse("2026-12-13T00:30:00Z");
    // Sixteen days of three files make 48, so the 42 expected further down come from the folder
    // limit and not from running out of files.
    for (int day = 0; day < 16; ++day) {
        Date created = t - std::chrono::hours(24 * day);
        for (int k = 0; k < 3; ++k) {
            // The last digit is the place within the day and the rest is the day's age: uuidOf(30)
            // is the first file of three days ago.
            int n = day * 10 + k;
            writeLines(rolloutPath(home.path(), uuidOf(n), created + std::chrono::minutes(k)),
                       {meta(uuidOf(n), created + std::chrono::minutes(k), "/p")});
        }
    }
    CodexSessionReader reader(home.path());
    // Limit 5: 30 files at most, the newest names of the newest folders first.
    auto few = reader.readRecentRollouts(5, t, std::nullopt);
    EXPECT_EQ(few.size(), 5u);
    // This is the latest file of the UTC day that began half an hour before t. A walk by local
    // date west of UTC would start a day earlier and miss it.
    EXPECT_EQ(few.front().sessionID, uuidOf(2));
    // Limit 100: capped at 120 files, but only 14 folders are walked.
    EXPECT_EQ(reader.readRecentRollouts(100, t, std::nullopt).size(), 42u);
    // Since three days ago: today and the four folders before it are read.
    auto bounded = reader.readRecentRollouts(2000, t, t - 3 * 24h - 10min);
    std::set<std::string> found;
    for (const auto& s : bounded) found.insert(s.sessionID);
    // Created exactly three days before t, this thread lies ten minutes inside the bound.
    // uuidOf(40) is a day older.
    EXPECT_TRUE(found.count(uuidOf(30)));
    EXPECT_FALSE(found.count(uuidOf(40)));  // its folder was read, but its time lies before the bound
}

TEST(CodexRecentRollouts, MissingOrUnreadableSessionsFolder) {
    TempDir home;
    CodexSessionReader reader(home.path());
    // A home without a sessions folder is an error and not an empty list.
    EXPECT_EQ(errorOf([&] { reader.readRecentRollouts(40, now(), std::nullopt); }),
              "未找到受支持的 Codex 会话数据库或 sessions 日志目录。");
    std::filesystem::create_directories(home / "sessions");
    std::filesystem::permissions(home / "sessions", std::filesystem::perms::none);
    // Root would read it anyway: the read runs without that right.
    EXPECT_TRUE(testsupport::withoutOverridingFileModes([&] {
        // A folder that exists but cannot be listed has its own message, which keeps missing
        // rights apart from missing data.
        EXPECT_EQ(errorOf([&] { reader.readRecentRollouts(40, now(), std::nullopt); }),
                  "没有读取 Codex sessions 日志目录的权限。");
    }));
}

TEST(CodexRecentRollouts, FileCapFollowsTheLimit) {
    TempDir home;
    const Date t = now();
    // Names sort against activity: the newest threads have the smallest names and are read last.
    auto folder = rolloutPath(home.path(), uuidOf(0), t).parent_path();
    for (int i = 0; i < 150; ++i) {
        char name[32];
        // Padding to three digits makes the names sort in the order of i.
        std::snprintf(name, sizeof name, "rollout-%03d.jsonl", i);
        // Thread i was last active i seconds before t, so the smallest number among the files read
        // must lead the result.
        writeLines(folder / name, {meta(uuidOf(i), t - std::chrono::seconds(i), "/p")});
    }
    CodexSessionReader reader(home.path());
    struct Case {
        int limit;
        std::optional<Date> since;
        std::string first;
    } cases[] = {
        {40, std::nullopt, uuidOf(30)},  // 120 files read: names 149 down to 30
        {5, std::nullopt, uuidOf(120)},  // 30 files
        {2000, t - 1h, uuidOf(0)},       // with a bound, up to 6000
    };
    for (const auto& c : cases) {
        auto sessions = reader.readRecentRollouts(c.limit, t, c.since);
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(sessions.front().sessionID, c.first) << c.limit;
    }
}
