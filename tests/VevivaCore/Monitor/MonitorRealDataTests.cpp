// The monitor over agent homes that the real agents wrote (Claude Code's transcripts and
// its recorded agent listing, a Codex home with its state databases and rollout), read by
// the real readers: it publishes what they give, in the monitor's order.
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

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

}  // namespace

TEST(MonitorRealData, PublishesWhatTheReadersGiveInTheMonitorsOrder) {
    Harness h;
    const Date now = at("2026-12-13T08:11:00Z");
    h.clock->set(now);

    // Claude Code: the transcripts and a tool that prints the recorded listing.
    copyMoved(fixtures / "claude" / "home", h.claudeHome());
    const fs::path listing = h.dir / "listing.json";
    testsupport::writeText(listing, replaced(testsupport::readText(fixtures / "claude" / "agents-listing.json"), "/tmp/", "/srv/"));
    const fs::path tool = h.dir / "claude-tool";
    testsupport::writeText(tool, "#!/bin/sh\ncat '" + listing.string() + "'\n");
    ::chmod(tool.c_str(), 0755);

    // Codex: the state and history databases and the rollout of one real thread.
    const std::string rolloutName = "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl";
    const fs::path rollout = h.codexHome() / "sessions" / "2026" / "12" / "13" / rolloutName;
    fs::create_directories(rollout.parent_path());
    testsupport::writeText(rollout, replaced(testsupport::readText(fixtures / "codex" / rolloutName), "/tmp/", "/srv/"));
    {
        codexfixtures::SqlFile state(h.codexHome() / "state_5.sqlite");
        state.exec(testsupport::readText(fixtures / "codex" / "state_5.sql"));
        state.exec("UPDATE threads SET rollout_path = '" + rollout.string() + "', cwd = replace(cwd, '/tmp/', '/srv/')");
        codexfixtures::SqlFile history(h.codexHome() / "thread_history_1.sqlite");
        history.exec(testsupport::readText(fixtures / "codex" / "thread_history_1.sql"));
    }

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
            if (!isScratch(s) && CodingSessionVisibility::shouldDisplay(s, now, false, std::nullopt, 7200)) expected.push_back(s);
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
