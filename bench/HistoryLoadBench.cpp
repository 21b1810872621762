// What a load of the seven-day history costs from refresh to publish, against its floor,
// in one run.
//
// It generates a Claude Code home of 2,000 transcripts and a Codex home of 2,000 threads
// with rollout files (the real agents' database schemas), all inside the window, and sets
// the loader (SessionHistoryModel on a thread pool, its results on a waiting main queue)
// against the floor: the two readers' own reads back to back on one thread. Cold runs each
// get a fresh process, so the readers' caches start empty; warm runs follow in one process.
// Then ten refreshes in a row against one, and the days of the loaded 4,000 sessions (what
// the history pane computes on every keystroke).
//
//   history-load-bench [--claude N] [--codex N] [--transcript-kb K] [--runs R]
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/History/CodingSessionHistory.h"
#include "VevivaCore/History/SessionHistoryModel.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/Iso8601.h"
#include "bench/AgentHomes.h"
#include "bench/BenchSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace veviva;
namespace fs = std::filesystem;
using namespace benchhomes;
using namespace benchsupport;

namespace {

struct Options {
    int claude = 2000;
    int codex = 2000;
    int transcriptKB = 32;
    int runs = 7;
};

struct Setup {
    fs::path codexHome, claudeHome;
    Date now;
    Date since;
};

std::size_t floorRead(const Setup& setup) {
    auto codex = CodexSessionReader(setup.codexHome).readHistorySnapshot(setup.since, SessionHistoryModel::limit, setup.now);
    auto claude =
        ClaudeSessionReader(setup.claudeHome).readHistorySnapshot(setup.since, SessionHistoryModel::limit, setup.now);
    return codex.sessions.size() + claude.sessions.size();
}

// The loader as the application holds it: the pool does the reading, the main queue publishes.
class LoaderRig {
public:
    explicit LoaderRig(const Setup& setup)
        : setup_(setup),
          model_({.clock = std::make_shared<ManualClock>(setup.now),
                  .mainQueue = queue_,
                  .executor = std::make_shared<ThreadPoolExecutor>(2, "History bench"),
                  .calendar = [] { return *LocalCalendar::inZone("UTC"); }}) {}

    // `refreshes` refreshes back to back, then the wait for the one publication.
    std::size_t load(int refreshes = 1) {
        const auto before = published_;
        for (int i = 0; i < refreshes; ++i) model_.refresh(setup_.codexHome, setup_.claudeHome);
        queue_->runUntil([&] { return published_ > before; });
        return model_.sessions().size();
    }
    const SessionHistoryModel& model() const { return model_; }
    int publications() const { return published_; }

private:
    Setup setup_;
    std::shared_ptr<WaitingQueue> queue_ = std::make_shared<WaitingQueue>();
    SessionHistoryModel model_;
    int published_ = 0;
    Subscription watch_ = model_.isLoading.changes([this](bool loading) {
        if (!loading) ++published_;
    });
};

// Runs `work` in a fresh process and hands back its wall time in seconds (negative on failure).
double inFreshProcess(const std::function<double()>& work) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const double seconds = work();
        (void)!::write(pipe[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipe[1]);
    double seconds = -1;
    if (child < 0 || ::read(pipe[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1;
    ::close(pipe[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return seconds;
}

void report(const char* what, const std::vector<double>& loader, const std::vector<double>& floor) {
    const double l = median(loader) * 1000, f = median(floor) * 1000;
    std::printf("%-34s loader %8.1f ms   floor %8.1f ms   ratio %.3fx\n", what, l, f, l / f);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--claude") options.claude = value;
        else if (name == "--codex") options.codex = value;
        else if (name == "--transcript-kb") options.transcriptKB = value;
        else if (name == "--runs") options.runs = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }

    char pattern[] = "/tmp/history-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root(pattern);
    Setup setup{root / "codex", root / "claude", *iso8601::parse("2026-12-13T12:00:00Z"), {}};
    setup.since = CodingSessionHistory::cutoff(setup.now, *LocalCalendar::inZone("UTC"));
    std::cout << "Generating " << options.claude << " Claude transcripts of about " << options.transcriptKB << " KB and "
              << options.codex << " Codex threads with rollouts, all within the window, in " << root << "\n";
    // Five days back at most: everything lies after the window's start six midnights ago.
    makeClaudeHome(setup.claudeHome,
                   {.transcripts = options.claude, .transcriptKB = options.transcriptKB, .spreadSeconds = 5 * 86400},
                   setup.now);
    makeCodexHome(setup.codexHome, fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex",
                  {.threads = options.codex, .rollouts = options.codex, .spreadSeconds = 5 * 86400}, setup.now);

    // Cold: a process of its own for every run, floor and loader taking turns. This process
    // reads nothing before, so every child starts with empty caches and no open database.
    std::vector<double> coldLoader, coldFloor;
    for (int i = 0; i < options.runs; ++i) {
        coldFloor.push_back(inFreshProcess([&] { return measure([&] { floorRead(setup); }).wall; }));
        coldLoader.push_back(inFreshProcess([&] {
            LoaderRig rig(setup);
            return measure([&] { rig.load(); }).wall;
        }));
    }

    // Warm: one process, both read once before the runs.
    std::vector<double> warmLoader, warmFloor, one, ten, days;
    {
        LoaderRig rig(setup);
        rig.load();
        std::printf("The floor reads %zu sessions\n", floorRead(setup));
        for (int i = 0; i < options.runs; ++i) {
            warmFloor.push_back(measure([&] { floorRead(setup); }).wall);
            warmLoader.push_back(measure([&] { rig.load(); }).wall);
        }
        for (int i = 0; i < options.runs; ++i) {
            one.push_back(measure([&] { rig.load(1); }).wall);
            const int before = rig.publications();
            ten.push_back(measure([&] { rig.load(10); }).wall);
            if (rig.publications() != before + 1)
                std::printf("ten refreshes published %d times\n", rig.publications() - before);
        }
        const auto sessions = rig.model().sessions();
        const auto calendar = *LocalCalendar::inZone("Europe/Berlin");
        std::size_t listed = 0;
        for (int i = 0; i < 5 * options.runs; ++i)
            days.push_back(measure([&] {
                               listed = 0;
                               for (const auto& day : CodingSessionHistory::days(sessions, setup.now, calendar))
                                   listed += day.sessions.size();
                           }).wall);
        std::printf("Loaded %zu sessions; days() lists %zu of them\n", sessions.size(), listed);
    }

    std::printf("Medians of %d runs:\n", options.runs);
    report("refresh to publish, cold", coldLoader, coldFloor);
    report("refresh to publish, warm", warmLoader, warmFloor);
    const double o = median(one) * 1000, t = median(ten) * 1000;
    std::printf("%-34s ten %8.1f ms   one %8.1f ms   ratio %.3fx\n", "ten refreshes in a row", t, o, t / o);
    std::printf("%-34s %8.2f ms\n", "days() over the loaded sessions", median(days) * 1000);

    std::error_code error;
    fs::remove_all(root, error);
    return 0;
}
