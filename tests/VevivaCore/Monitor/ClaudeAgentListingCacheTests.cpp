#include "Platform/Log.h"
#include "VevivaCore/Claude/ClaudeAgentListingCache.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Monitor/MonitorReaders.h"
#include "tests/Support/TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const Date now = dateFromSeconds(1'797'148'800.0);  // 2026-12-13 08:00:00 UTC

// Record pids above any pid_max name no process.
// A stand-in for Claude Code's listing tool that notes each run; it fails while `fail` exists
// and prints `listing` when that exists, else an empty list.
struct CountingTool {
    TempDir dir;
    fs::path home = dir / "claude";
    fs::path runs = dir / "runs";
    fs::path fail = dir / "fail";
    fs::path listing = dir / "listing";
    fs::path tool = dir / "claude-tool";
    MonitorReaders readers;

    CountingTool() {
        fs::create_directories(home / "sessions");
        testsupport::writeText(tool, "#!/bin/sh\necho run >> '" + runs.string() + "'\n[ -e '" + fail.string() +
                                         "' ] && exit 3\n[ -e '" + listing.string() + "' ] && exec cat '" +
                                         listing.string() + "'\nprintf '[]'\n");
        ::chmod(tool.c_str(), 0755);
        readers = MonitorReaders::system(tool);
    }
    int count() const {
        std::error_code error;
        if (!fs::exists(runs, error)) return 0;
        auto text = testsupport::readText(runs);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // Reads through the monitor's seam and says how many runs the read cost.
    int runsFor(Date at = now) {
        int before = count();
        readers.claudeLive(home, std::nullopt, 40, at);
        return count() - before;
    }
};

void setModified(const fs::path& file, long seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::string sessionRecord(long long pid) {
    return R"({"pid":)" + std::to_string(pid) +
           R"(,"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e","cwd":"/w","startedAt":1797148000000,)"
           R"("kind":"interactive","status":"idle"})";
}

// A process of our own that runs until it is stopped.
pid_t startSleeper() {
    pid_t pid = 0;
    char sleep[] = "sleep", forever[] = "1000";
    char* arguments[] = {sleep, forever, nullptr};
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, arguments, environ) != 0) return -1;
    return pid;
}

}  // namespace

TEST(ClaudeAgentListing, RunsOnlyWhenWhatItReadsChanged) {
    CountingTool t;
    EXPECT_EQ(t.runsFor(), 1);
    // Nothing changed: the last listing serves, however much time passes.
    EXPECT_EQ(t.runsFor(), 0);
    EXPECT_EQ(t.runsFor(now + std::chrono::hours(5)), 0);

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"a session record appears",
         [&] { testsupport::writeText(t.home / "sessions/4242.json", sessionRecord(99999998)); }},
        {"a session record is rewritten in place",
         [&] {
             testsupport::writeText(t.home / "sessions/4242.json", sessionRecord(99999999));
             setModified(t.home / "sessions/4242.json", 1'700'000'000);
         }},
        {"a background job appears", [&] { fs::create_directories(t.home / "jobs/abc12345"); }},
        {"a job's state file is written", [&] { testsupport::writeText(t.home / "jobs/abc12345/state.json", "{}"); }},
        {"a job's state file changes",
         [&] {
             testsupport::writeText(t.home / "jobs/abc12345/state.json", "{\"state\":\"done\"}");
             setModified(t.home / "jobs/abc12345/state.json", 1'700'000'100);
         }},
        {"the daemon's roster appears",
         [&] {
             fs::create_directories(t.home / "daemon");
             testsupport::writeText(t.home / "daemon/roster.json", "{}");
         }},
        {"a session record goes", [&] { fs::remove(t.home / "sessions/4242.json"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(t.runsFor(), 1);
        EXPECT_EQ(t.runsFor(), 0);
    }
}

TEST(ClaudeAgentListing, RunsAgainWhenARecordedProcessEnds) {
    CountingTool t;
    pid_t sleeper = startSleeper();
    ASSERT_GT(sleeper, 0);
    testsupport::writeText(t.home / "sessions/session.json", sessionRecord(sleeper));
    EXPECT_EQ(t.runsFor(), 1);
    EXPECT_EQ(t.runsFor(), 0);
    ::kill(sleeper, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
    EXPECT_EQ(t.runsFor(), 1);  // its record is unchanged, its process is gone
    EXPECT_EQ(t.runsFor(), 0);
}

// A failed run (one cut off at its time limit on a loaded machine, most often) is not run again
// at rest, however long the program runs: only a change of what the listing reads runs it.
TEST(ClaudeAgentListing, AFailedRunIsNotRepeatedWhileWhatItReadsStaysTheSame) {
    using namespace std::chrono_literals;
    CountingTool t;
    testsupport::writeText(t.fail, "");
    auto read = [&](Date at) { t.readers.claudeLive(t.home, std::nullopt, 40, at); };
    EXPECT_THROW(read(now), ClaudeAgentStateReaderError);
    for (auto later : {3s, 30s, 35s, 60s, 600s, 3600s, 86400s}) {
        SCOPED_TRACE(later.count());
        EXPECT_THROW(read(now + later), ClaudeAgentStateReaderError) << "the same failure, without a run";
    }
    EXPECT_EQ(t.count(), 1);
    fs::remove(t.fail);
    EXPECT_THROW(read(now + 86401s), ClaudeAgentStateReaderError) << "the tool mended itself, but nothing it reads changed";
    EXPECT_EQ(t.count(), 1);
    testsupport::writeText(t.home / "sessions/4242.json", sessionRecord(99999998));
    EXPECT_EQ(t.runsFor(now + 86402s), 1);
    EXPECT_EQ(t.runsFor(now + 86403s), 0);
}

// A listing that fails after a good one (a run over its time limit on a loaded machine)
// leaves the last good sessions in place for a minute after they were last confirmed; the
// failure is logged each time the tool ran and failed.
TEST(ClaudeAgentListing, AFailingRunKeepsTheLastGoodListingForAMinute) {
    using namespace std::chrono_literals;
    CountingTool t;
    std::vector<std::string> logged;
    Log::setSink([&](Log::Level, std::string_view category, std::string_view message) {
        if (category == "claude") logged.emplace_back(message);
    });
    const double startedMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count() - 60'000;
    testsupport::writeText(t.listing, R"([{"id":"abc12345","cwd":"/w","kind":"background","state":"working","startedAt":)" +
                                          std::to_string(static_cast<long long>(startedMs)) + R"(,"updatedAt":)" +
                                          std::to_string(static_cast<long long>(startedMs)) +
                                          R"(,"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"}])");
    auto sessionsAt = [&](Date at) { return t.readers.claudeLive(t.home, std::nullopt, 40, at).sessions.size(); };
    ASSERT_EQ(sessionsAt(now), 1u);
    EXPECT_EQ(sessionsAt(now + 20s), 1u) << "unchanged: confirmed again without a run";
    EXPECT_EQ(t.count(), 1);

    testsupport::writeText(t.fail, "");
    testsupport::writeText(t.home / "sessions/4242.json", sessionRecord(99999998));
    EXPECT_EQ(sessionsAt(now + 30s), 1u) << "the failed run leaves the last good listing";
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(sessionsAt(now + 50s), 1u) << "no run, the last good listing";
    EXPECT_EQ(sessionsAt(now + 80s), 1u) << "still within a minute of being confirmed";
    EXPECT_EQ(t.count(), 2);
    EXPECT_THROW(sessionsAt(now + 81s), ClaudeAgentStateReaderError) << "past the minute, the failure shows";
    EXPECT_EQ(t.count(), 2);
    testsupport::writeText(t.home / "sessions/4244.json", sessionRecord(99999996));
    EXPECT_THROW(sessionsAt(now + 82s), ClaudeAgentStateReaderError) << "what it reads changed: run, and failed again";
    EXPECT_EQ(t.count(), 3);
    EXPECT_EQ(logged.size(), 2u) << "one line per failed run";
    Log::setSink(nullptr);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find("agent listing failed"), std::string::npos) << logged.front();

    // A good run afterwards replaces it.
    fs::remove(t.fail);
    testsupport::writeText(t.listing, "[]");
    testsupport::writeText(t.home / "sessions/4243.json", sessionRecord(99999997));
    EXPECT_EQ(sessionsAt(now + 83s), 0u);
}

TEST(ClaudeAgentListing, AFailedRunIsRepeatedAtOnceWhenWhatItReadsChanged) {
    CountingTool t;
    testsupport::writeText(t.fail, "");
    EXPECT_THROW(t.readers.claudeLive(t.home, std::nullopt, 40, now), ClaudeAgentStateReaderError);
    fs::remove(t.fail);
    testsupport::writeText(t.home / "sessions" / "1.json", sessionRecord(1));
    EXPECT_EQ(t.runsFor(), 1);
    EXPECT_EQ(t.runsFor(), 0);
}

TEST(ClaudeAgentListing, EachHomeHasItsOwnListing) {
    CountingTool t;
    fs::create_directories(t.dir / "other/sessions");
    EXPECT_EQ(t.runsFor(), 1);
    int before = t.count();
    t.readers.claudeLive(t.dir / "other", std::nullopt, 40, now);
    EXPECT_EQ(t.count() - before, 1);
    EXPECT_EQ(t.runsFor(), 1);  // one listing is kept, the other home's
}

TEST(ClaudeAgentListing, WithoutACacheEveryReadRuns) {
    CountingTool t;
    ClaudeAgentStateReader reader(t.home, t.tool);
    reader.readSnapshot(std::nullopt, 40, now);
    reader.readSnapshot(std::nullopt, 40, now);
    EXPECT_EQ(t.count(), 2);
}

// A listing cut off at its time limit (a loaded machine) keeps the last listing however old it
// is, and is not tried again while nothing it reads changed; other failures keep the last listing
// for a minute only. The limit is 5 s.
TEST(ClaudeAgentListing, AnOverrunKeepsTheLastListing) {
    using namespace std::chrono_literals;
    EXPECT_EQ(ClaudeAgentStateReader("/nowhere").listingTimeout, 5.0);
    struct Case {
        const char* what;
        ClaudeAgentStateReaderError error;
        bool keptAfterAMinute;
    };
    const Case cases[] = {{"over its time limit", ClaudeAgentStateReaderError::timedOut(), true},
                          {"failed", ClaudeAgentStateReaderError::commandFailed(1), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClaudeAgentListingCache cache;
        int runs = 0;
        std::optional<ClaudeAgentStateReaderError> failing;
        auto run = [&] {
            ++runs;
            if (failing) throw *failing;
            return std::string("[listing]");
        };
        ASSERT_EQ(cache.output("a", run, now), "[listing]");
        EXPECT_EQ(cache.output("a", run, now + 10min), "[listing]");
        EXPECT_EQ(runs, 1) << "an unchanged fingerprint never runs again";
        failing = c.error;
        // What it reads changed; the run fails two minutes after the listing was last confirmed.
        if (c.keptAfterAMinute) {
            EXPECT_EQ(cache.output("b", run, now + 12min), "[listing]");
            EXPECT_EQ(cache.output("b", run, now + 40min), "[listing]") << "no run";
        } else {
            EXPECT_THROW(cache.output("b", run, now + 12min), ClaudeAgentStateReaderError);
            EXPECT_THROW(cache.output("b", run, now + 40min), ClaudeAgentStateReaderError);
        }
        EXPECT_EQ(runs, 2);
        failing.reset();
        EXPECT_EQ(cache.output("c", run, now + 41min), "[listing]");
        EXPECT_EQ(runs, 3) << "tried again once what it reads changed";
    }
}
