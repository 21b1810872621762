// Sessions of Gemini CLI and Cursor built from their hook events.
#include "VevivaCore/Hooks/HookSessions.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/wait.h>
#include <unistd.h>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

// The name is a path below the hooks folder of the fixtures, such as
// gemini/shell-SessionStart.json. The parse result is dereferenced without a test, so the recorded
// file must exist and hold valid JSON.
Json fixtureObject(const std::string& name) {
    return *json::parse(testsupport::readText(std::filesystem::path(ZADADIZU_FIXTURES) / "hooks" / name));
}

// The payload travels as compact JSON text, so the store has to parse it itself. Without a parent,
// the message names no agent process.
HookMessage hookMessage(CodingProvider provider, Json payload, std::optional<std::int32_t> parent = std::nullopt) {
    return HookMessage{.provider = provider, .payload = json::compact(payload), .parentPID = parent};
}

// An extra that already holds a session_id keeps it, and the session argument is then ignored; the
// event name is overwritten in any case.
Json event(const char* name, Json extra = Json::object(), const char* session = "S-1") {
    extra["hook_event_name"] = name;
    if (!extra.contains("session_id")) extra["session_id"] = session;
    return extra;
}

// Tests pass times relative to this fixed point, so ages and orders do not depend on when or how
// fast they run.
const Date t0 = Date{} + 1'800'000'000s;

// A process table that counts look-ups.
class CountingTable : public ProcessTable {
public:
    SimulatedProcessTable table;
    // Mutable because info() is const and still has to count. Only info() counts; the other
    // queries pass through unseen.
    mutable std::atomic<int> lookups{0};

    std::vector<ProcessInfo> all() const override { return table.all(); }
    std::optional<ProcessInfo> info(int pid) const override {
        ++lookups;
        return table.info(pid);
    }
    std::vector<std::string> arguments(int pid) const override { return table.arguments(pid); }
    std::map<std::string, std::string> environment(int pid) const override { return table.environment(pid); }
    std::optional<std::string> workingDirectory(int pid) const override { return table.workingDirectory(pid); }

    // The start time matters as much as the id: it tells a process from a later one that got the
    // same number.
    void addProcess(int pid, Date started) { table.add({.info = {.pid = pid, .parentPID = 1, .startedAt = started}}); }
};

// The table is shared with the store, so a test can add or end processes after the store was
// built. It is declared first because the store's initializer uses it.
struct Store {
    std::shared_ptr<CountingTable> processes = std::make_shared<CountingTable>();
    HookSessionStore store{processes};

    // Not a pure read: a snapshot also drops rows that have expired or whose process has ended, so
    // the time passed here can change what later calls see.
    std::vector<CodingSession> sessions(CodingProvider provider, Date at) { return store.snapshot(provider, at).sessions; }
    // Gives nothing for two rows as well as for none, so a test that dereferences the result also
    // relies on there being exactly one session.
    std::optional<CodingSession> only(CodingProvider provider, Date at = t0) {
        auto list = sessions(provider, at);
        if (list.size() != 1) return std::nullopt;
        return list.front();
    }
};

}  // namespace

TEST(HookSessionStore, RecordedGeminiSession) {
    Store s;
    s.processes->addProcess(4321, t0 - 60s);
    // Names and statuses pair up by index: BeforeTool, at index 2, must leave the session running.
    // Each name also selects the recorded file.
    std::vector<std::string> names = {"SessionStart", "BeforeAgent", "BeforeTool", "AfterTool", "AfterAgent"};
    std::vector<CodingSessionStatus> statuses = {CodingSessionStatus::idle, CodingSessionStatus::running,
                                                 CodingSessionStatus::running, CodingSessionStatus::running,
                                                 CodingSessionStatus::completed};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Events are one second apart, so the fifth lands at t0 + 4s, the activity time expected
        // below.
        Date at = t0 + std::chrono::seconds(i);
        s.store.apply(hookMessage(CodingProvider::gemini, fixtureObject("gemini/shell-" + names[i] + ".json"), 4321), at);
        auto row = s.only(CodingProvider::gemini, at);
        ASSERT_TRUE(row) << names[i];
        EXPECT_EQ(row->status, statuses[i]) << names[i];
    }
    // Read a second after the last event, which shows that a snapshot does not move the activity
    // times.
    auto row = *s.only(CodingProvider::gemini, t0 + 5s);
    EXPECT_EQ(row.sessionID, "26ac924f-a24f-4e55-99b2-0f0897e014d6");
    EXPECT_EQ(row.id(), "gemini:26ac924f-a24f-4e55-99b2-0f0897e014d6");
    EXPECT_EQ(row.source, "cli");
    EXPECT_EQ(row.cwd, "/tmp/hookrec4/proj");
    EXPECT_EQ(row.title, "run a shell command");
    EXPECT_EQ(row.lastPrompt, "run a shell command");
    // rfind from position 0 can only match at the start, so this is a prefix test; the rest of the
    // recorded answer is left open.
    EXPECT_EQ(row.preview.rfind("Step 1. \nDone.", 0), 0u);
    EXPECT_EQ(row.terminalProcessID, 4321);
    EXPECT_EQ(row.terminalProcessStartedAt, t0 - 60s);
    EXPECT_EQ(row.lastActivityAt, t0 + 4s);
    EXPECT_EQ(row.updatedAt, t0 + 4s);
    EXPECT_TRUE(s.sessions(CodingProvider::cursor, t0 + 5s).empty());

    s.store.apply(hookMessage(CodingProvider::gemini, fixtureObject("gemini/shell-SessionEnd.json"), 4321), t0 + 6s);
    EXPECT_TRUE(s.sessions(CodingProvider::gemini, t0 + 6s).empty());
}

TEST(HookSessionStore, MessagesThatChangeNothing) {
    Store s;
    // Never given a message, so equality with it means that none of the calls below left anything
    // behind.
    HookSessionStore empty{s.processes};
    s.store.apply(hookMessage(CodingProvider::codex, event("SessionStart")), t0);
    s.store.apply(hookMessage(CodingProvider::claude, event("UserPromptSubmit", {{"prompt", "hi"}})), t0);
    // In turn: no session id, the id "unknown", and the end of a session that never started. None
    // of them may create a row.
    s.store.apply(hookMessage(CodingProvider::gemini, {{"hook_event_name", "SessionStart"}}), t0);
    s.store.apply(hookMessage(CodingProvider::gemini, event("SessionEnd", {}, "unknown")), t0);
    s.store.apply(hookMessage(CodingProvider::cursor, event("sessionEnd")), t0);
    EXPECT_EQ(s.store, empty);
}

TEST(HookSessionStore, CursorSessionFromItsEvents) {
    Store s;
    // Two ids and two folders on purpose: conversation_id wins over session_id and is lower-cased,
    // and the first workspace root becomes the folder.
    Json start = {{"hook_event_name", "sessionStart"},
                  {"conversation_id", "CONV-1"},
                  {"session_id", "other"},
                  {"workspace_roots", {"/work/app", "/work/lib"}}};
    s.store.apply(hookMessage(CodingProvider::cursor, start, 999), t0);
    auto row = s.only(CodingProvider::cursor);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->sessionID, "conv-1");
    EXPECT_EQ(row->status, CodingSessionStatus::idle);
    EXPECT_EQ(row->source, "cursor");
    EXPECT_EQ(row->cwd, "/work/app");
    EXPECT_EQ(row->terminalProcessID, std::nullopt);  // Cursor rows never get a process
    EXPECT_EQ(s.processes->lookups.load(), 0);

    auto apply = [&](Json payload, Date at) {
        // The lower-case id must reach the row that CONV-1 opened; a second row would leave only()
        // with nothing to return.
        payload["conversation_id"] = "conv-1";
        s.store.apply(hookMessage(CodingProvider::cursor, payload), at);
        return *s.only(CodingProvider::cursor, at);
    };
    row = apply({{"hook_event_name", "beforeSubmitPrompt"}, {"prompt", "fix the build"}, {"cwd", ""}}, t0 + 1s);
    EXPECT_EQ(row->status, CodingSessionStatus::running);
    EXPECT_EQ(row->cwd, "/work/app");  // an empty folder never clears it
    row = apply({{"hook_event_name", "afterAgentResponse"}, {"text", "Looking at it"}}, t0 + 2s);
    EXPECT_EQ(row->preview, "Looking at it");
    EXPECT_EQ(row->status, CodingSessionStatus::running);
    row = apply({{"hook_event_name", "afterAgentResponse"}, {"text", ""}}, t0 + 3s);
    EXPECT_EQ(row->preview, "Looking at it");
    row = apply({{"hook_event_name", "afterShellExecution"}, {"command", "make"}, {"cwd", "/work/other"}}, t0 + 4s);
    EXPECT_EQ(row->cwd, "/work/other");
    row = apply({{"hook_event_name", "stop"}, {"status", "aborted"}}, t0 + 5s);
    EXPECT_EQ(row->status, CodingSessionStatus::interrupted);
    EXPECT_EQ(row->lastActivityAt, t0 + 5s);
}

TEST(HookSessionStore, Prompts) {
    Store s;
    // Every call goes to the same session, so each check builds on the prompts before it.
    auto prompt = [&](Json value) {
        s.store.apply(hookMessage(CodingProvider::gemini, event("BeforeAgent", {{"prompt", value}})), t0);
        return *s.only(CodingProvider::gemini);
    };
    // U+3000, the ideographic space, is trimmed like ASCII white space. A blank prompt still sets
    // the session running, but leaves the title free for a later one.
    auto row = prompt(" \n\u3000");
    EXPECT_EQ(row.status, CodingSessionStatus::running);
    EXPECT_EQ(row.lastPrompt, "");
    EXPECT_EQ(row.title, "");
    row = prompt(42);
    EXPECT_EQ(row.lastPrompt, "");
    row = prompt("   first line\nsecond line  ");
    EXPECT_EQ(row.lastPrompt, "first line\nsecond line");
    EXPECT_EQ(row.title, "first line");
    // The title stays with the first prompt that had text, while lastPrompt follows the newest.
    row = prompt("another");
    EXPECT_EQ(row.lastPrompt, "another");
    EXPECT_EQ(row.title, "first line");

    // A fresh store, because the title of the first one is already taken.
    Store t;
    std::string line;
    // The character takes three bytes in UTF-8, so the line has 360 bytes and the expected title
    // 240: the limit of 80 counts characters, not bytes. The cut falls inside this run, before the
    // U+2028 after it.
    for (int i = 0; i < 120; ++i) line += "字";
    t.store.apply(hookMessage(CodingProvider::gemini, event("BeforeAgent", {{"prompt", line + "\u2028more"}})), t0);
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "字";
    EXPECT_EQ(t.only(CodingProvider::gemini)->title, eighty);
}

TEST(HookSessionStore, StatusesAndPreviews) {
    Store s;
    // All events share one session and one time, so the order of the steps decides what each check
    // sees.
    auto apply = [&](const char* name, Json extra = Json::object()) {
        s.store.apply(hookMessage(CodingProvider::gemini, event(name, std::move(extra))), t0);
        return *s.only(CodingProvider::gemini);
    };
    auto row = apply("Notification", {{"notification_type", "ToolPermission"}});
    EXPECT_EQ(row.status, CodingSessionStatus::waiting);
    EXPECT_EQ(row.statusDetail, "等待权限确认");
    row = apply("Notification", {{"notification_type", "Other"}});
    EXPECT_EQ(row.status, CodingSessionStatus::waiting);
    // Leaving the waiting state must also clear its detail text, or the row would go on asking for
    // a permission.
    row = apply("AfterTool");
    EXPECT_EQ(row.status, CodingSessionStatus::running);
    EXPECT_EQ(row.statusDetail, "");

    struct Case {
        Json status;
        CodingSessionStatus expected;
    };
    std::vector<Case> cases = {{"aborted", CodingSessionStatus::interrupted},
                               {"error", CodingSessionStatus::failed},
                               {"completed", CodingSessionStatus::completed},
                               {nullptr, CodingSessionStatus::completed},
                               {7, CodingSessionStatus::completed}};
    for (const auto& c : cases) {
        Json extra = Json::object();
        // A null case leaves the field out altogether. A missing status and one that is not a
        // string, such as 7, both count as completed.
        if (!c.status.is_null()) extra["status"] = c.status;
        EXPECT_EQ(apply("AfterAgent", extra).status, c.expected) << c.status.dump();
    }
    // 600 characters go in and 500 stay. With no status given, the session ends as completed,
    // which the next step relies on.
    row = apply("AfterAgent", {{"prompt_response", std::string(600, 'r')}});
    EXPECT_EQ(row.preview, std::string(500, 'r'));
    // SessionStart for a known session keeps its preview and status; only a new row begins as
    // idle.
    row = apply("SessionStart");
    EXPECT_EQ(row.preview, std::string(500, 'r'));
    EXPECT_EQ(row.status, CodingSessionStatus::completed);
}

TEST(HookSessionStore, AgentProcess) {
    Store s;
    s.store.apply(hookMessage(CodingProvider::gemini, event("SessionStart"), 777), t0);  // no such process
    EXPECT_EQ(s.only(CodingProvider::gemini)->terminalProcessID, std::nullopt);

    s.processes->addProcess(777, t0 - 10s);
    // The same id that failed before is found now, so a failed look-up is not held against later
    // events.
    s.store.apply(hookMessage(CodingProvider::gemini, event("BeforeAgent"), 777), t0);
    EXPECT_EQ(s.only(CodingProvider::gemini)->terminalProcessID, 777);
    // Taken after the snapshot above and compared before the next one, so only look-ups made by
    // apply() itself can change the count.
    int before = s.processes->lookups.load();
    s.store.apply(hookMessage(CodingProvider::gemini, event("AfterTool"), 777), t0);
    EXPECT_EQ(s.processes->lookups.load(), before) << "the same parent was looked up again";

    // The process ended: the row goes, however recent.
    s.processes->table.remove(777);
    EXPECT_TRUE(s.sessions(CodingProvider::gemini, t0 + 1s).empty());

    // A process id handed to a newer process does not keep the row alive.
    Store r;
    r.processes->addProcess(888, t0 - 10s);
    r.store.apply(hookMessage(CodingProvider::gemini, event("SessionStart"), 888), t0);
    ASSERT_TRUE(r.only(CodingProvider::gemini));
    r.processes->table.remove(888);
    // The id is in use again, but this start is 40 seconds later than the one the row recorded, so
    // it counts as another process.
    r.processes->addProcess(888, t0 + 30s);
    EXPECT_TRUE(r.sessions(CodingProvider::gemini, t0 + 60s).empty());
}

TEST(HookSessionStore, RetentionAndOrder) {
    Store s;
    // These messages name no parent process, so age alone decides how long the rows stay.
    s.store.apply(hookMessage(CodingProvider::gemini, event("SessionStart", {}, "old")), t0);
    s.store.apply(hookMessage(CodingProvider::gemini, event("SessionStart", {}, "new")), t0 + 100s);
    s.store.apply(hookMessage(CodingProvider::cursor, event("sessionStart", {}, "cur")), t0);

    // At 7199 seconds "old" is one second short of the two-hour limit. The list runs from the
    // latest activity to the earliest.
    auto list = s.sessions(CodingProvider::gemini, t0 + 7199s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sessionID, "new");
    EXPECT_EQ(list[1].sessionID, "old");
    // Activity after the snapshot time stays.
    EXPECT_EQ(s.sessions(CodingProvider::gemini, t0 - 1000s).size(), 2u);

    // The limit itself is already too old: "old" is exactly 7200 seconds old and goes, while "new"
    // is 7100 and stays.
    list = s.sessions(CodingProvider::gemini, t0 + 7200s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].sessionID, "new");
    // The Gemini snapshot also removed the expired Cursor row.
    EXPECT_TRUE(s.sessions(CodingProvider::cursor, t0).empty());
    // Asking for an earlier time does not bring "old" back, since the snapshot above removed it
    // from the store.
    EXPECT_EQ(s.sessions(CodingProvider::gemini, t0).size(), 1u);
}

TEST(HookSessionStore, StartTimeFromTheProcessTable) {
    auto own = HookSessionStore::startTime(static_cast<int>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_LE(*own, std::chrono::system_clock::now());
    // The wide lower bound only catches a wrong epoch or unit; it assumes that the test process is
    // less than a day old.
    EXPECT_GT(*own, std::chrono::system_clock::now() - std::chrono::hours(24));

    pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, so the child cannot
    // print or clean up the test run's state a second time.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The id is free only after waitpid; until then the ended child would still hold a place in
    // the process table.
    EXPECT_EQ(HookSessionStore::startTime(child), std::nullopt);  // reaped: not in use
    EXPECT_EQ(HookSessionStore::startTime(0), std::nullopt);
    EXPECT_EQ(HookSessionStore::startTime(-1), std::nullopt);
}
