// The monitor over agent homes that the real agents wrote (Claude Code's transcripts and
// its recorded agent listing, a Codex home with its state databases and rollout), read by
// the real readers: it publishes what they give, in the monitor's order.
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

using namespace monitortest;

namespace {

const fs::path fixtures(ZADADIZU_FIXTURES);

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The recorded sessions ran in scratch folders, which the monitor never lists; the copies
// move them to a project folder.
void copyMoved(const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const auto target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else {
            fs::create_directories(target.parent_path());
            testsupport::writeText(target, replaced(testsupport::readText(entry.path()), "/tmp/", "/srv/"));
            fs::last_write_time(target, fs::last_write_time(entry.path()));
        }
    }
}

// Codex: the state and history databases and the rollout of one real thread.
void seedCodexHome(Harness& h) {
    const std::string rolloutName = "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl";
    const fs::path rollout = h.codexHome() / "sessions" / "2026" / "12" / "13" / rolloutName;
    fs::create_directories(rollout.parent_path());
    testsupport::writeText(rollout, replaced(testsupport::readText(fixtures / "codex" / rolloutName), "/tmp/", "/srv/"));
    codexfixtures::SqlFile state(h.codexHome() / "state_5.sqlite");
    state.exec(testsupport::readText(fixtures / "codex" / "state_5.sql"));
    state.exec("UPDATE threads SET rollout_path = '" + rollout.string() + "', cwd = replace(cwd, '/tmp/', '/srv/')");
    codexfixtures::SqlFile history(h.codexHome() / "thread_history_1.sqlite");
    history.exec(testsupport::readText(fixtures / "codex" / "thread_history_1.sql"));
}

}  // namespace

TEST(MonitorRealData, PublishesWhatTheReadersGiveInTheMonitorsOrder) {
    Harness h;
    const Date now = at("2026-12-13T08:11:00Z");
    h.clock->set(now);

    // Claude Code: the transcripts and a tool that prints the recorded listing.
    copyMoved(fixtures / "claude" / "home", h.claudeHome());
    const fs::path listing = h.dir / "listing.json";
    testsupport::writeText(listing,
                           replaced(testsupport::readText(fixtures / "claude" / "agents-listing.json"), "/tmp/", "/srv/"));
    const fs::path tool = h.dir / "claude-tool";
    testsupport::writeText(tool, "#!/bin/sh\ncat '" + listing.string() + "'\n");
    ::chmod(tool.c_str(), 0755);

    seedCodexHome(h);

    // No Codex terminal runs here; the table is ours so that none of the machine's counts.
    auto noProcesses = std::make_shared<SimulatedProcessTable>();
    auto readers = std::make_shared<MonitorReaders>(MonitorReaders::system(tool, noProcesses));

    // What the readers give, by themselves.
    auto codex = CodexSessionReader(h.codexHome()).readSnapshot(40, now);
    auto history = ClaudeSessionReader(h.claudeHome()).readSnapshot(40, now);
    auto live = ClaudeAgentStateReader(h.claudeHome(), tool).readSnapshot(history, 40, now);
    auto claude = CodingSessionVisibility::retainingClaudeCompletions(live, history, now);
    std::vector<CodingSession> expected;
    for (const auto* snapshot : {&codex, &claude})
        for (const auto& s : snapshot->sessions)
            if (!isScratch(s) && CodingSessionVisibility::shouldDisplay(s, now, false, std::nullopt, 7200))
                expected.push_back(s);
    std::stable_sort(expected.begin(), expected.end(), [](const CodingSession& a, const CodingSession& b) {
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.id() < b.id();
    });
    std::set<CodingProvider> providers;
    for (const auto& s : expected) providers.insert(s.provider);
    ASSERT_EQ(providers, (std::set<CodingProvider>{CodingProvider::codex, CodingProvider::claude}))
        << "the recorded homes should give sessions of both agents";

    auto& m = [&]() -> CodexMonitorModel& {
        MonitorServices services;
        h.model = std::make_unique<CodexMonitorModel>(
            h.defaults, MonitorDependencies{.mainQueue = h.queue,
                                            .clock = h.clock,
                                            .executor = h.executor,
                                            .readers = readers,
                                            .services = services,
                                            .processes = noProcesses,
                                            .environment = [&](const std::string& name) -> std::optional<std::string> {
                                                auto found = h.environment.find(name);
                                                if (found == h.environment.end()) return std::nullopt;
                                                return found->second;
                                            },
                                            .userHome = h.userHome()});
        return *h.model;
    }();
    h.pass();
    EXPECT_EQ(m.sessions(), expected);
    EXPECT_EQ(m.diagnostics(), [&] {
        auto lines = codex.diagnostics;
        lines.insert(lines.end(), claude.diagnostics.begin(), claude.diagnostics.end());
        return lines;
    }());
    EXPECT_EQ(m.availableProviders(), (std::set<CodingProvider>{CodingProvider::codex, CodingProvider::claude}));
    EXPECT_EQ(m.readError(), std::nullopt);
    EXPECT_TRUE(m.unreadIDs().empty());  // the first look only records

    // Nothing changed on disk: the next pass publishes no new list.
    int announced = 0;
    auto watch = m.sessions.subscribe([&](const auto&) { ++announced; });
    h.pass();
    EXPECT_EQ(announced, 1);  // only the current value on subscribing
}

namespace {

// The simulated processes, counting what a refresh reads of them.
class CountingProcesses final : public ProcessTable {
public:
    SimulatedProcessTable table;
    mutable int walks = 0;     // every process read at once
    mutable int listings = 0;  // the ids listed
    mutable int reads = 0;     // processes read one by one
    std::vector<ProcessInfo> all() const override {
        ++walks;
        return table.all();
    }
    std::vector<int> pids() const override {
        ++listings;
        return table.pids();
    }
    std::optional<ProcessInfo> info(int pid) const override {
        ++reads;
        return table.info(pid);
    }
    std::vector<std::string> arguments(int pid) const override { return table.arguments(pid); }
    std::map<std::string, std::string> environment(int pid) const override { return table.environment(pid); }
    std::optional<std::string> workingDirectory(int pid) const override { return table.workingDirectory(pid); }
};

}  // namespace

// The refresh every three seconds reads only what changed: over an unchanged home a pass walks
// no process table and reads no process it read before, lists no folder and opens no transcript;
// a transcript written to is read again at the next pass, and a new process is read once.
TEST(MonitorRealData, AnUnchangedHomeIsNotReadAgainAndAChangedTranscriptIsReadAtTheNextPass) {
    Harness h;
    h.clock->set(at("2026-12-13T08:11:00Z"));
    copyMoved(fixtures / "claude" / "home", h.claudeHome());
    seedCodexHome(h);
    const fs::path listing = h.dir / "listing.json";
    testsupport::writeText(listing,
                           replaced(testsupport::readText(fixtures / "claude" / "agents-listing.json"), "/tmp/", "/srv/"));
    const fs::path tool = h.dir / "claude-tool";
    testsupport::writeText(tool, "#!/bin/sh\ncat '" + listing.string() + "'\n");
    ::chmod(tool.c_str(), 0755);
    auto processes = std::make_shared<CountingProcesses>();
    for (int pid : {101, 102, 103})
        processes->table.add(
            {.info = {.pid = pid, .parentPID = 1, .name = "zsh", .ttyPath = "/dev/pts/1"}, .workingDirectory = "/srv/work"});
    h.customize = [&](MonitorDependencies& d) {
        d.readers = std::make_shared<MonitorReaders>(MonitorReaders::system(tool, processes));
    };
    auto& m = h.make();
    h.pass();
    ASSERT_FALSE(m.sessions().empty());
    EXPECT_EQ(processes->walks, 0) << "the processes are never walked whole";
    EXPECT_EQ(processes->reads, 3) << "each process read once, when first seen";

    auto counts = [&] {
        return std::tuple{processes->walks, processes->reads, ClaudeSessionReader::foldersListed(),
                          ClaudeSessionReader::transcriptsOpened()};
    };
    for (int i = 0; i < 3; ++i) {
        const auto before = counts();
        h.clock->advance(3);
        h.pass();
        EXPECT_EQ(counts(), before) << "pass " << i;
    }
    EXPECT_EQ(processes->listings, 4) << "the process ids are listed once a pass";

    // A shown session goes on: its transcript is read at the next pass and its new prompt shows.
    const auto goesOn = std::find_if(m.sessions().begin(), m.sessions().end(), [](const CodingSession& s) {
        return s.provider == CodingProvider::claude && s.rolloutPath && fs::exists(*s.rolloutPath);
    });
    ASSERT_NE(goesOn, m.sessions().end());
    const std::string id = goesOn->sessionID;
    const fs::path transcript = *goesOn->rolloutPath;
    std::string text = testsupport::readText(transcript);
    const auto last = Json::parse(text.substr(text.rfind('\n', text.size() - 2) + 1));
    Json prompt = {{"type", "user"},
                   {"sessionId", id},
                   {"cwd", last.value("cwd", "/srv/cc-exp-proj2")},
                   {"timestamp", "2026-12-13T08:11:30.000Z"},
                   {"message", {{"role", "user"}, {"content", "再加一个测试"}}}};
    {
        std::ofstream out(transcript, std::ios::app);
        out << prompt.dump() << "\n";
    }
    // Written when the prompt was, by the harness's clock.
    const auto written =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at("2026-12-13T08:11:30Z").time_since_epoch()).count();
    const timespec times[2] = {{written / 1000000000, written % 1000000000}, {written / 1000000000, written % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, transcript.c_str(), times, 0), 0);
    processes->table.add({.info = {.pid = 104, .parentPID = 1, .name = "bash", .ttyPath = "/dev/pts/2"}});
    const auto opened = ClaudeSessionReader::transcriptsOpened();
    const int reads = processes->reads;
    h.clock->advance(3);
    h.pass();
    EXPECT_GT(ClaudeSessionReader::transcriptsOpened(), opened);
    EXPECT_EQ(processes->reads, reads + 1) << "only the new process is read";
    const auto shown =
        std::find_if(m.sessions().begin(), m.sessions().end(), [&](const CodingSession& s) { return s.sessionID == id; });
    ASSERT_NE(shown, m.sessions().end());
    EXPECT_EQ(shown->lastPrompt, "再加一个测试");
}
