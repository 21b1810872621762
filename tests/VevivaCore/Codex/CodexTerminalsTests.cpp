#include "VevivaCore/Codex/CodexTerminals.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace veviva;
using namespace codexfixtures;
using CodexTerminals::TUI;

namespace {

// A version-7 id whose time prefix is `created`.
std::string v7(Date created, int n = 0) {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "%08llx-%04llx-7000-8000-%012d", ms >> 16, ms & 0xffff, n);
    return text;
}

CodingSession codex(std::string id, std::string cwd, std::string source, Date activity) {
    return CodingSession{.sessionID = std::move(id),
                         .provider = CodingProvider::codex,
                         .cwd = std::move(cwd),
                         .source = std::move(source),
                         .updatedAt = activity,
                         .lastActivityAt = activity};
}

TUI tui(long long pid, std::string cwd, Date started, std::vector<std::string> arguments = {"codex"}) {
    return TUI{.pid = pid, .cwd = std::move(cwd), .startedAt = started, .arguments = std::move(arguments)};
}

}  // namespace

TEST(CodexTerminals, RunningListsInteractiveCodexProcessesOnly) {
    SimulatedProcessTable table;
    const Date t = now();
    auto add = [&](int pid, std::string name, std::optional<std::string> tty, std::optional<std::string> cwd,
                   std::vector<std::string> arguments) {
        table.add({.info = {.pid = pid, .name = std::move(name), .startedAt = t, .ttyPath = std::move(tty)},
                   .arguments = std::move(arguments),
                   .workingDirectory = std::move(cwd)});
    };
    add(10, "codex", "/dev/pts/1", "/w", {"/usr/bin/codex"});
    add(11, "codex", "/dev/pts/2", "/w", {"codex", "--model", "x"});
    add(12, "codex", "/dev/pts/3", "/w", {"codex", "exec", "hi"});
    add(13, "codex", "/dev/pts/4", "/w", {"codex", "app-server"});
    add(14, "codex", std::nullopt, "/w", {"codex"});
    add(15, "codex", "/dev/pts/5", std::nullopt, {"codex"});
    add(16, "codex", "/dev/pts/6", "", {"codex"});
    add(17, "codex-x", "/dev/pts/7", "/w", {"codex"});
    add(18, "node", "/dev/pts/8", "/w", {"node", "codex"});
    add(19, "codex", "/dev/pts/9", "/w", {});  // unreadable command line still counts
    auto found = CodexTerminals::running(table);
    std::vector<long long> pids;
    for (const auto& p : found) pids.push_back(p.pid);
    EXPECT_EQ(pids, (std::vector<long long>{10, 11, 19}));
    EXPECT_EQ(found[1], tui(11, "/w", t, {"codex", "--model", "x"}));
    for (const char* word : {"exec", "e", "app-server", "mcp", "mcp-server", "proto", "cloud"})
        EXPECT_TRUE(CodexTerminals::headless().count(word));
}

TEST(CodexTerminals, CreationTimeFromVersion7IDs) {
    const Date t = now() + 123ms;
    EXPECT_EQ(CodexTerminals::createdAt(codex(v7(t), "/", "cli", now() - 1h)), t);
    EXPECT_EQ(CodexTerminals::createdAt(codex("01a26e64-1475-79c0-860a-8dedf6f4c7d4", "/", "cli", now())),
              *iso8601::parse("2026-12-13T07:53:02Z") + 325ms);  // the id of a real Codex thread
    for (std::string id : {"01a26e64-1475-49c0-860a-8dedf6f4c7d4", "not-a-uuid", "0g a26e64-1475-79c0-860a-8dedf6f4c7d4"})
        EXPECT_EQ(CodexTerminals::createdAt(codex(id, "/", "cli", now() - 1h)), now() - 1h) << id;
}

TEST(CodexTerminalsAttach, ThreadIDOnTheCommandLineWinsFirst) {
    const Date t = now();
    auto resumed = codex(v7(t - 1h, 1), "/a", "vscode", t - 2h);  // no folder or time would match
    std::vector<TUI> pool{tui(5, "/b", t, {"codex", "resume", resumed.sessionID}),
                          tui(6, "/a", t - 3h, {"codex", "resume", "x" + resumed.sessionID})};
    auto out = CodexTerminals::attach({resumed}, pool);
    EXPECT_EQ(out[0].terminalProcessID, 5);
    EXPECT_EQ(out[0].terminalProcessStartedAt, t);
    EXPECT_EQ(out[0].source, "tui");
}

TEST(CodexTerminalsAttach, FolderAndStartTimeNewestThreadFirst) {
    const Date ten = *iso8601::parse("2026-12-13T10:00:00Z");
    const Date now_ = ten + 1h;
    auto older = codex(v7(ten + 2s, 1), "/w", "cli", now_);
    auto newer = codex(v7(ten + 5min + 3s, 2), "/w", "tui", now_);
    std::vector<TUI> pool{tui(1, "/w", ten), tui(2, "/w", ten + 5min)};
    auto out = CodexTerminals::attach({older, newer}, pool);
    EXPECT_EQ(out[0].terminalProcessID, 1);
    EXPECT_EQ(out[1].terminalProcessID, 2);

    // A resumed terminal thread created before its process started takes the latest candidate.
    auto resumed = codex(v7(ten - 1h, 3), "/w", "cli", now_);
    EXPECT_EQ(CodexTerminals::attach({resumed}, {tui(1, "/w", ten), tui(2, "/w", ten + 5min)})[0].terminalProcessID, 2);
    // ...but never a process that started after the thread's last activity.
    auto quiet = codex(v7(ten - 1h, 4), "/w", "cli", ten + 1min);
    EXPECT_EQ(CodexTerminals::attach({quiet}, {tui(2, "/w", ten + 5min)})[0].terminalProcessID, std::nullopt);
}

TEST(CodexTerminalsAttach, AppThreadsWithinThirtySecondsOfTheProcess) {
    const Date started = *iso8601::parse("2026-12-13T10:00:00Z");
    struct Case {
        std::chrono::milliseconds after;
        std::string source;
        bool attached;
    } cases[] = {{30s, "vscode", true}, {31s, "vscode", false}, {-1s, "vscode", false},
                 {0s, "desktop", true}, {10s, "app", true},     {10s, "exec", false}};
    for (const auto& c : cases) {
        auto session = codex(v7(started + c.after, 1), "/w", c.source, started + 1h);
        auto out = CodexTerminals::attach({session}, {tui(9, "/w", started)});
        EXPECT_EQ(out[0].terminalProcessID.has_value(), c.attached) << c.source << " " << c.after.count();
    }
}

TEST(CodexTerminalsAttach, OtherSessionsPassThroughAndProcessesStayInThePool) {
    const Date t = now();
    auto claimed = codex(v7(t, 1), "/w", "cli", t);
    claimed.terminalProcessID = 77;
    auto claude = claimed;
    claude.provider = CodingProvider::claude;
    claude.terminalProcessID.reset();
    auto open = codex(v7(t, 2), "/w", "cli", t);
    auto out = CodexTerminals::attach({claimed, claude, open}, {tui(8, "/w", t - 1s)});
    EXPECT_EQ(out[0], claimed);
    EXPECT_EQ(out[1], claude);
    EXPECT_EQ(out[2].terminalProcessID, 8);
}

TEST(CodexTerminals, TerminalEnvironmentKeepsTheForwardedNames) {
    SimulatedProcessTable table;
    table.add({.info = {.pid = 42, .name = "codex"},
               .environment = {{"TMUX_PANE", "%3"},
                               {"TMUX", ""},
                               {"TERM_PROGRAM", std::string(513, 'x')},
                               {"TERM_PROGRAM_VERSION", std::string(512, 'v')},
                               {"HOME", "/root"},
                               {"VSCODE_PID", "1234"}}});
    EXPECT_EQ(CodexTerminals::terminalEnvironment(table, 42),
              (std::map<std::string, std::string>{
                  {"TMUX_PANE", "%3"}, {"TERM_PROGRAM_VERSION", std::string(512, 'v')}, {"VSCODE_PID", "1234"}}));
    EXPECT_TRUE(CodexTerminals::terminalEnvironment(table, 43).empty());
    EXPECT_TRUE(CodexTerminals::terminalEnvironment(table, 1LL << 40).empty());
}

namespace {

// The simulated table, counting which processes were read.
class CountingTable final : public ProcessTable {
public:
    SimulatedProcessTable table;
    mutable std::map<int, int> reads;

    std::vector<ProcessInfo> all() const override { return table.all(); }
    std::optional<ProcessInfo> info(int pid) const override {
        ++reads[pid];
        return table.info(pid);
    }
    std::vector<std::string> arguments(int pid) const override { return table.arguments(pid); }
    std::map<std::string, std::string> environment(int pid) const override { return table.environment(pid); }
    std::optional<std::string> workingDirectory(int pid) const override { return table.workingDirectory(pid); }
};

}  // namespace

// The refresh reads the process table every 3 s on machines running thousands of processes: it
// reads a process when its id is new, the Codex ones it holds each time (they may end or give
// their id away), and now and then those with a terminal, which alone can exec Codex without a
// new id; nothing else is read twice.
TEST(CodexTerminals, RunningTerminalsReadNewProcessesAndTheFewThatMatter) {
    auto processes = std::make_shared<CountingTable>();
    const Date t = now();
    auto add = [&](int pid, std::string name, std::optional<std::string> tty) {
        processes->table.add({.info = {.pid = pid, .name = std::move(name), .startedAt = t, .ttyPath = std::move(tty)},
                              .arguments = {"codex"},
                              .workingDirectory = "/w"});
    };
    add(10, "codex", "/dev/pts/1");  // a Codex terminal session
    add(11, "zsh", "/dev/pts/2");    // a shell: it may exec Codex later
    add(12, "cc1plus", std::nullopt);
    add(13, "kworker", std::nullopt);
    CodexTerminals::RunningTerminals terminals(processes, 4);
    auto pids = [](const std::vector<TUI>& found) {
        std::vector<long long> out;
        for (const auto& p : found) out.push_back(p.pid);
        return out;
    };

    EXPECT_EQ(pids(terminals.read()), (std::vector<long long>{10}));
    EXPECT_EQ(processes->reads, (std::map<int, int>{{10, 1}, {11, 1}, {12, 1}, {13, 1}}));

    // An unchanged table: only the Codex process is read again.
    processes->reads.clear();
    EXPECT_EQ(pids(terminals.read()), (std::vector<long long>{10}));
    EXPECT_EQ(processes->reads, (std::map<int, int>{{10, 1}}));

    // A new process is read once; one that ended is forgotten.
    processes->reads.clear();
    add(14, "make", std::nullopt);
    processes->table.remove(13);
    terminals.read();
    EXPECT_EQ(processes->reads, (std::map<int, int>{{10, 1}, {14, 1}}));

    // The shell execs Codex (same id, same start): seen at the next revalidation, which reads the
    // processes with a terminal and none without.
    processes->table.remove(11);
    add(11, "codex", "/dev/pts/2");
    processes->reads.clear();
    EXPECT_EQ(pids(terminals.read()), (std::vector<long long>{10})) << "not yet: the fourth read";
    EXPECT_EQ(pids(terminals.read()), (std::vector<long long>{10, 11})) << "the fifth read revalidates";
    EXPECT_EQ(processes->reads, (std::map<int, int>{{10, 2}, {11, 1}}));

    // The Codex process ends and its id goes to another program: not listed any more.
    processes->table.remove(10);
    add(10, "vim", "/dev/pts/1");
    EXPECT_EQ(pids(terminals.read()), (std::vector<long long>{11}));
}
