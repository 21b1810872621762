// What one monitor refresh costs when nothing changed, against its floor, in one run.
//
// It generates a Claude Code home of 2,000 transcripts and a Codex home of 10,000 threads
// (2,000 with rollout files, the real agents' database schemas) in a temporary folder,
// runs the monitor over them with the real readers (a first pass fills their caches), and
// then times unchanged passes side by side with the floor: listing and stat of the same
// files, the windows of changed files (none), and one read of /proc as the terminal scan
// needs. Claude Code's agent listing is a stand-in tool that counts its runs.
//
//   monitor-refresh-bench [--claude N] [--codex N] [--rollouts N] [--transcript-kb K] [--passes P]
//                         [--claude-tool PATH]
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/Iso8601.h"
#include "bench/AgentHomes.h"
#include "bench/BenchSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace veviva;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace benchhomes;
using namespace benchsupport;

namespace {

// Times the monitor by driving a real model from the main thread: each refresh waits on a queue
// until the model's onChange has fired. The model's four readers are wrapped beforehand so that
// each adds its own wall time to a shared counter, and the counters are cleared after the first
// pass. Every later pass is followed at once by the two floor walks, and the medians of both are
// compared. The wrappers and callbacks hold main's locals by reference, so those locals must be
// declared before the model and outlive it.
struct Options {
    int claude = 2000;
    int codex = 10000;
    int rollouts = 2000;
    int transcriptKB = 64;
    int passes = 15;
    std::string claudeTool;  // a real Claude Code tool instead of the stand-in
};

// ---- The floor ----

std::size_t statTree(const std::string& folder) {
    // Each entry counts once and a directory also adds what lies below it, so two files and a
    // subfolder holding one file give 2 + 1 + 1 = 4. The folder passed in is not counted itself.
    std::size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    // A missing or unreadable folder counts as 0, so a home without it still has a floor.
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        // Skips exactly "." and "..", which would send the recursion back into the same folder or
        // up to its parent. Other names that start with a dot are counted.
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        // lstat describes a symbolic link itself, so a link to a directory is counted but not
        // entered, and link loops cannot trap the walk. An entry that vanished since readdir is
        // passed over.
        if (::lstat(path.c_str(), &info) != 0) continue;
        ++count;
        // The folder stays open during the recursion, so one descriptor is held per level of
        // depth.
        if (S_ISDIR(info.st_mode)) count += statTree(path);
    }
    ::closedir(dir);
    return count;
}

// The floor of each side on its own, so each reader can be set against its own.
std::size_t claudeFloorPass(const fs::path& claudeHome) {
    return statTree((claudeHome / "projects").string()) + statTree((claudeHome / "sessions").string());
}

std::size_t codexFloorPass(const fs::path& codexHome) {
    std::size_t seen = statTree((codexHome / "sessions").string());
    // These files lie directly in the home, outside the walked folder, and count only if they
    // exist.
    for (const char* name : {"state_5.sqlite", "state_5.sqlite-wal", "thread_history_1.sqlite", "session_index.jsonl",
                             ".codex-global-state.json"}) {
        struct stat info {};
        if (::lstat((codexHome / name).c_str(), &info) == 0) ++seen;
    }
    // No file changed, so no window of any is read; the terminal scan needs /proc.
    return seen + readProc();
}

int countLines(const fs::path& file) {
    std::ifstream in(file);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        // The number is parsed before the name is known. For --claude-tool it is ignored and the
        // raw text is used.
        int value = std::atoi(argv[i + 1]);
        if (name == "--claude-tool") options.claudeTool = argv[i + 1];
        else if (name == "--claude") options.claude = value;
        else if (name == "--codex") options.codex = value;
        else if (name == "--rollouts") options.rollouts = value;
        else if (name == "--transcript-kb") options.transcriptKB = value;
        else if (name == "--passes") options.passes = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/monitor-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root(pattern);
    const fs::path claudeHome = root / "claude", codexHome = root / "codex";
    // One fixed instant serves both generators and the model's clock, so the age of the generated
    // sessions does not depend on the day of the run.
    const Date now = *iso8601::parse("2026-12-13T12:00:00Z");
    std::cout << "Generating " << options.claude << " Claude transcripts of about " << options.transcriptKB << " KB and "
              << options.codex << " Codex threads (" << options.rollouts << " rollouts) in " << root << "\n";
    makeClaudeHome(claudeHome, {.transcripts = options.claude, .transcriptKB = options.transcriptKB}, now);
    makeCodexHome(codexHome, fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex",
                  {.threads = options.codex, .rollouts = options.rollouts}, now);

    // Claude Code's agent listing: a stand-in that notes every run, or the real tool in a
    // private home that cannot reach the network.
    const fs::path runs = root / "listing-runs";
    fs::path tool = root / "claude-tool";
    // Each run appends one line to the log, which countLines later turns into a number of runs.
    // The printed [] is an empty JSON array, a listing with no agents.
    writeText(tool, "#!/bin/sh\necho run >> '" + runs.string() + "'\nprintf '[]'\n");
    ::chmod(tool.c_str(), 0755);
    if (!options.claudeTool.empty()) {
        tool = options.claudeTool;
        // The environment is changed here, before the thread pool below exists, because setenv
        // must not race with other threads that read the environment.
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
            ::setenv(name, "http://127.0.0.1:9", 1);
        // Loopback connections are exempt from the proxy set above, so local traffic still goes
        // direct.
        for (const char* name : {"NO_PROXY", "no_proxy"}) ::setenv(name, "127.0.0.1,localhost", 1);
        ::setenv("DISABLE_TELEMETRY", "1", 1);
        ::setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    }

    auto readers = std::make_shared<MonitorReaders>(MonitorReaders::system(tool, ProcessTable::system()));
    // The model gets a thread pool to work on, so counters written inside the readers are atomic.
    std::atomic<int> liveCalls{0};
    // Where an unchanged pass spends its time, reader by reader (microseconds, summed).
    std::atomic<long long> codexMicros{0}, terminalsMicros{0}, historyMicros{0}, liveMicros{0};
    // Passes the result through and adds elapsed wall time. Readers that overlap on two threads
    // each count in full, so the four sums together can exceed the time of the pass.
    auto timed = [](std::atomic<long long>& total, auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        auto result = work();
        total += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        return result;
    };
    // The original readers are copied out before the fields are replaced, and each wrapper keeps
    // its own copy. A wrapper that called through the field would call itself without end.
    auto codexRead = readers->codex, historyRead = readers->claudeHistory;
    auto terminals = readers->codexTerminals;
    auto live = readers->claudeLive;
    readers->codex = [&, codexRead](const fs::path& home, int limit, Date at) {
        return timed(codexMicros, [&] { return codexRead(home, limit, at); });
    };
    readers->codexTerminals = [&, terminals] { return timed(terminalsMicros, [&] { return terminals(); }); };
    readers->claudeHistory = [&, historyRead](const fs::path& home, int limit, Date at) {
        return timed(historyMicros, [&] { return historyRead(home, limit, at); });
    };
    readers->claudeLive = [&, live](const fs::path& home, const std::optional<CodexSessionSnapshot>& history, int limit,
                                    Date at) {
        // Counts how often the listing is asked for, whether or not the tool is started. The
        // tool's own log gives the other figure.
        ++liveCalls;
        return timed(liveMicros, [&] { return live(home, history, limit, at); });
    };

    auto queue = std::make_shared<WaitingQueue>();
    auto clock = std::make_shared<ManualClock>(now);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    CodexMonitorModel model(defaults, MonitorDependencies{
                                          .mainQueue = queue,
                                          .clock = clock,
                                          .executor = std::make_shared<ThreadPoolExecutor>(2, "Monitor bench"),
                                          .readers = readers,
                                          .environment = [&](const std::string& name) -> std::optional<std::string> {
                                              if (name == "CODEX_HOME") return codexHome.string();
                                              if (name == "CLAUDE_CONFIG_DIR") return claudeHome.string();
                                              // Every other variable reads as unset, so the model
                                              // learns nothing of the user's real environment
                                              // through this callback.
                                              return std::nullopt;
                                          },
                                          .userHome = root / "home",
                                          .configurationFolder = root / "config",
                                      });
    int applied = 0;
    // Must be set before the first refresh, since the wait in refreshPass ends only when this
    // count rises.
    model.onChange = [&] { ++applied; };
    auto refreshPass = [&] {
        // The count is taken before refresh, so a change applied while refresh is still running
        // also ends the wait.
        const int before = applied;
        model.refresh();
        queue->runUntil([&] { return applied > before; });
    };

    const Cost first = measure(refreshPass);
    std::cout << "First pass (caches cold): " << first.wall * 1000 << " ms, listed " << model.sessions().size()
              << " sessions\n";
    for (const auto& line : model.diagnostics()) std::cout << "  note: " << line << "\n";

    std::vector<double> monitorWall, monitorCPU, floorWall, floorCPU, claudeFloorWall, codexFloorWall;
    // The first pass has already asked for the listing, so both counts are kept as baselines and
    // subtracted after the loop.
    const int runsBefore = countLines(runs), liveBefore = liveCalls;
    codexMicros = terminalsMicros = historyMicros = liveMicros = 0;
    std::size_t seen = 0;
    for (int i = 0; i < options.passes; ++i) {
        auto pass = measure(refreshPass);
        monitorWall.push_back(pass.wall);
        monitorCPU.push_back(pass.cpu);
        std::size_t claudeSeen = 0, codexSeen = 0;
        // The floor is measured right after its pass, so a slow spell of the machine tends to
        // touch both figures.
        auto claudeFloor = measure([&] { claudeSeen = claudeFloorPass(claudeHome); });
        auto codexFloor = measure([&] { codexSeen = codexFloorPass(codexHome); });
        seen = claudeSeen + codexSeen;
        claudeFloorWall.push_back(claudeFloor.wall);
        codexFloorWall.push_back(codexFloor.wall);
        // The sides are added per pass, before the median. The median of sums need not equal the
        // sum of medians: 1, 2, 9 and 9, 2, 1 add up to 10, 4, 10 with median 10, while the two
        // medians add up to 4.
        floorWall.push_back(claudeFloor.wall + codexFloor.wall);
        floorCPU.push_back(claudeFloor.cpu + codexFloor.cpu);
    }
    const int listingRuns = countLines(runs) - runsBefore;
    const int liveReads = liveCalls - liveBefore;

    const double mw = median(monitorWall) * 1000, mc = median(monitorCPU) * 1000;
    const double fw = median(floorWall) * 1000, fc = median(floorCPU) * 1000;
    std::printf(
        "Unchanged refresh, median of %d: monitor %.1f ms wall / %.1f ms CPU; floor %.1f ms wall / %.1f ms CPU "
        "(%zu entries stat'ed and /proc read)\n",
        options.passes, mw, mc, fw, fc, seen);
    std::printf("Ratio monitor / floor: %.2fx wall, %.2fx CPU\n", mw / fw, mc / fc);
    // Turns summed microseconds into milliseconds per pass: 300,000 over 15 passes is 300,000 /
    // 15,000 = 20 ms.
    const double per = 1000.0 * options.passes;
    std::printf(
        "Per unchanged pass, by reader: Codex %.1f ms, Codex terminals %.1f ms, Claude transcripts %.1f ms, "
        "Claude agent listing %.1f ms\n",
        codexMicros / per, terminalsMicros / per, historyMicros / per, liveMicros / per);
    // Each side's readers (wall time summed over the passes) against that side's own floor.
    const double claudeSide = (historyMicros + liveMicros) / per, codexSide = (codexMicros + terminalsMicros) / per;
    // The floors are medians while the reader figures are means over the passes, so one slow pass
    // moves the readers' side more.
    const double claudeFloor = median(claudeFloorWall) * 1000, codexFloor = median(codexFloorWall) * 1000;
    std::printf("Claude side: readers %.1f ms, floor %.1f ms, ratio %.2fx\n", claudeSide, claudeFloor,
                claudeSide / claudeFloor);
    std::printf("Codex side: readers %.1f ms, floor %.1f ms, ratio %.2fx\n", codexSide, codexFloor, codexSide / codexFloor);
    if (options.claudeTool.empty())
        std::printf("Claude Code agent listing: asked %d times, ran %d times in %d unchanged refreshes\n", liveReads,
                    listingRuns, options.passes);
    else
        std::printf("Claude Code agent listing (%s): asked %d times in %d unchanged refreshes\n", tool.c_str(), liveReads,
                    options.passes);

    std::error_code error;
    // With an error code this overload reports a failed removal instead of throwing, and the
    // result is still 0.
    fs::remove_all(root, error);
    return 0;
}
