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
#include "Platform/MainQueue.h"
#include "Platform/ProcessTable.h"
#include "Platform/UserDefaults.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/Iso8601.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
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

namespace {

struct Options {
    int claude = 2000;
    int codex = 10000;
    int rollouts = 2000;
    int transcriptKB = 64;
    int passes = 15;
    std::string claudeTool;  // a real Claude Code tool instead of the stand-in
};

// Posts from the readers' threads wake the benchmark's own loop.
class WaitingQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        wake_.notify_one();
    }
    void postAfter(double, std::function<void()>) override {}  // timers are not started here
    // Runs posted work until `done` holds.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !work_.empty(); });
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
};

class Sql {
public:
    explicit Sql(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open " + path.string());
    }
    ~Sql() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return statement;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void touch(const fs::path& file, Date at) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(at));
}

std::string uuidFor(int kind, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1475-79c0-860a-%012d", 0x01a26e00 + kind, n);
    return text;
}

std::string isoMillis(Date date) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count() % 1000;
    std::string whole = iso8601::format(date);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms));
    return whole.substr(0, whole.size() - 1) + fraction + "Z";
}

long long seconds(Date date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// ---- The homes ----

void makeClaudeHome(const fs::path& home, const Options& options, Date now) {
    std::mt19937 random(7);
    const std::string filler(200, 'x');
    for (int i = 0; i < options.claude; ++i) {
        const std::string id = uuidFor(0xcc, i);
        const std::string project = "/work/project-" + std::to_string(i % 40);
        std::string folder = project;
        std::replace(folder.begin(), folder.end(), '/', '-');
        // The newest few within the last hour, the rest spread over a week.
        const Date last = now - std::chrono::seconds(i < 30 ? i * 97 : 3600 + (i * 7919) % (7 * 86400));
        std::string text;
        const std::size_t target = static_cast<std::size_t>(options.transcriptKB) * 1024;
        Date at = last - 10min;
        text += R"({"type":"user","message":{"role":"user","content":"Please work on task )" + std::to_string(i) +
                R"("},"timestamp":")" + isoMillis(at) + R"(","cwd":")" + project + R"(","sessionId":")" + id +
                R"(","entrypoint":"cli"})" + "\n";
        while (text.size() < target) {
            at += 1s;
            text += R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + filler +
                    R"("}],"stop_reason":"tool_use"},"timestamp":")" + isoMillis(at) + R"(","cwd":")" + project +
                    R"(","sessionId":")" + id + R"(","entrypoint":"cli"})" + "\n";
            if (random() % 4 == 0)
                text += R"({"type":"progress","data":{"message":")" + filler + R"("},"timestamp":")" + isoMillis(at) +
                        R"(","sessionId":")" + id + R"("})" + "\n";
        }
        text += R"({"type":"assistant","message":{"role":"assistant","content":"Done.","stop_reason":"end_turn"},"timestamp":")" +
                isoMillis(last) + R"(","cwd":")" + project + R"(","sessionId":")" + id + R"(","entrypoint":"cli"})" + "\n";
        const fs::path file = home / "projects" / folder / (id + ".jsonl");
        writeText(file, text);
        touch(file, last);
    }
    fs::create_directories(home / "sessions");
}

void makeCodexHome(const fs::path& home, const fs::path& fixtures, const Options& options, Date now) {
    fs::create_directories(home);
    const std::string rolloutTemplate =
        readText(fixtures / "rollout-2026-12-13T08-10-10-01a26e73-c687-77c3-bf9b-1d6c99d1bd95.jsonl");
    const std::string recordedThread = "01a26e73-c687-77c3-bf9b-1d6c99d1bd95";
    Sql state(home / "state_5.sqlite");
    state.exec(readText(fixtures / "state_5.sql"));
    state.exec("DELETE FROM threads; CREATE INDEX threads_updated_at ON threads(updated_at DESC);");
    Sql history(home / "thread_history_1.sqlite");
    history.exec(readText(fixtures / "thread_history_1.sql"));
    history.exec("DELETE FROM thread_turns; DELETE FROM thread_items;");
    state.exec("BEGIN");
    history.exec("BEGIN");
    auto* thread = state.prepare(
        "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title, sandbox_policy,"
        " approval_mode, first_user_message, preview, archived) VALUES (?,?,?,?,?,'mock',?,?,'{}','on-request',?,?,?)");
    auto* turn = history.prepare(
        "INSERT INTO thread_turns (thread_id, turn_id, rollout_ordinal, status, started_at, completed_at) VALUES (?,?,1,'completed',?,?)");
    auto* item = history.prepare(
        "INSERT INTO thread_items (thread_id, turn_id, item_id, rollout_ordinal, created_at_ms, item_json, item_type) VALUES (?,?,?,?,?,?,?)");
    auto text = [](sqlite3_stmt* s, int index, const std::string& value) {
        sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT);
    };
    for (int i = 0; i < options.codex; ++i) {
        const std::string id = uuidFor(0xcd, i);
        const Date last = now - std::chrono::seconds(i < 30 ? i * 61 : 3600 + (i * 104729) % (30 * 86400));
        const Date created = last - 5min;
        std::string rollout;
        if (i < options.rollouts) {
            auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(created));
            char folder[32];
            std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", static_cast<int>(day.year()),
                          static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
            fs::path file = home / "sessions" / folder / ("rollout-" + std::to_string(i) + "-" + id + ".jsonl");
            std::string body = rolloutTemplate;
            for (auto at = body.find(recordedThread); at != std::string::npos; at = body.find(recordedThread, at))
                body.replace(at, recordedThread.size(), id);
            writeText(file, body);
            touch(file, last - 1s);
            rollout = file.string();
        } else {
            rollout = (home / "sessions/2020/01/01" / ("rollout-gone-" + id + ".jsonl")).string();
        }
        sqlite3_reset(thread);
        text(thread, 1, id);
        text(thread, 2, rollout);
        sqlite3_bind_int64(thread, 3, seconds(created));
        sqlite3_bind_int64(thread, 4, seconds(last));
        text(thread, 5, i % 5 == 0 ? "vscode" : "cli");
        text(thread, 6, "/work/project-" + std::to_string(i % 40));
        text(thread, 7, "Task " + std::to_string(i));
        text(thread, 8, "Task " + std::to_string(i));
        text(thread, 9, "Done.");
        sqlite3_bind_int(thread, 10, i % 50 == 7 ? 1 : 0);
        if (sqlite3_step(thread) != SQLITE_DONE) throw std::runtime_error("insert thread");

        const std::string turnID = uuidFor(0xce, i);
        sqlite3_reset(turn);
        text(turn, 1, id);
        text(turn, 2, turnID);
        sqlite3_bind_int64(turn, 3, seconds(created));
        sqlite3_bind_int64(turn, 4, seconds(last));
        if (sqlite3_step(turn) != SQLITE_DONE) throw std::runtime_error("insert turn");
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(last.time_since_epoch()).count();
        const std::pair<const char*, std::string> items[] = {
            {"userMessage", R"({"type":"userMessage","id":"u","content":[{"type":"text","text":"Task )" + std::to_string(i) + R"("}]})"},
            {"agentMessage", R"({"type":"agentMessage","id":"a","text":"Done.","phase":null,"delivery":null,"questions":null})"}};
        int ordinal = 8;
        for (const auto& [type, json] : items) {
            sqlite3_reset(item);
            text(item, 1, id);
            text(item, 2, turnID);
            text(item, 3, std::string(type) + "-" + id);
            sqlite3_bind_int(item, 4, ordinal++);
            sqlite3_bind_int64(item, 5, ms);
            text(item, 6, json);
            text(item, 7, type);
            if (sqlite3_step(item) != SQLITE_DONE) throw std::runtime_error("insert item");
        }
    }
    sqlite3_finalize(thread);
    sqlite3_finalize(turn);
    sqlite3_finalize(item);
    state.exec("COMMIT");
    history.exec("COMMIT");
}

// ---- The floor ----

std::size_t statTree(const std::string& folder) {
    std::size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0))) continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        ++count;
        if (S_ISDIR(info.st_mode)) count += statTree(path);
    }
    ::closedir(dir);
    return count;
}

// What the terminal scan cannot do without: every process's stat line.
std::size_t readProc() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    char buffer[4096];
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, buffer, sizeof buffer) > 0) ++count;
        ::close(fd);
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
    for (const char* name : {"state_5.sqlite", "state_5.sqlite-wal", "thread_history_1.sqlite", "session_index.jsonl",
                             ".codex-global-state.json"}) {
        struct stat info {};
        if (::lstat((codexHome / name).c_str(), &info) == 0) ++seen;
    }
    // No file changed, so no window of any is read; the terminal scan needs /proc.
    return seen + readProc();
}

// ---- Measuring ----

struct Cost {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of user and system time, threads and children included
};

double cpuSeconds() {
    auto total = [](int who) {
        rusage usage {};
        ::getrusage(who, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    return total(RUSAGE_SELF) + total(RUSAGE_CHILDREN);
}

template <class F>
Cost measure(F&& work) {
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    char pattern[] = "/tmp/monitor-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root(pattern);
    const fs::path claudeHome = root / "claude", codexHome = root / "codex";
    const Date now = *iso8601::parse("2026-12-13T12:00:00Z");
    std::cout << "Generating " << options.claude << " Claude transcripts of about " << options.transcriptKB << " KB and "
              << options.codex << " Codex threads (" << options.rollouts << " rollouts) in " << root << "\n";
    makeClaudeHome(claudeHome, options, now);
    makeCodexHome(codexHome, fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex", options, now);

    // Claude Code's agent listing: a stand-in that notes every run, or the real tool in a
    // private home that cannot reach the network.
    const fs::path runs = root / "listing-runs";
    fs::path tool = root / "claude-tool";
    writeText(tool, "#!/bin/sh\necho run >> '" + runs.string() + "'\nprintf '[]'\n");
    ::chmod(tool.c_str(), 0755);
    if (!options.claudeTool.empty()) {
        tool = options.claudeTool;
        fs::create_directories(root / "home");
        ::setenv("HOME", (root / "home").c_str(), 1);
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) ::setenv(name, "http://127.0.0.1:9", 1);
        for (const char* name : {"NO_PROXY", "no_proxy"}) ::setenv(name, "127.0.0.1,localhost", 1);
        ::setenv("DISABLE_TELEMETRY", "1", 1);
        ::setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    }

    auto readers = std::make_shared<MonitorReaders>(MonitorReaders::system(tool, ProcessTable::system()));
    std::atomic<int> liveCalls{0};
    // Where an unchanged pass spends its time, reader by reader (microseconds, summed).
    std::atomic<long long> codexMicros{0}, terminalsMicros{0}, historyMicros{0}, liveMicros{0};
    auto timed = [](std::atomic<long long>& total, auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        auto result = work();
        total += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        return result;
    };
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
                                              return std::nullopt;
                                          },
                                          .userHome = root / "home",
                                          .configurationFolder = root / "config",
                                      });
    int applied = 0;
    model.onChange = [&] { ++applied; };
    auto refreshPass = [&] {
        const int before = applied;
        model.refresh();
        queue->runUntil([&] { return applied > before; });
    };

    const Cost first = measure(refreshPass);
    std::cout << "First pass (caches cold): " << first.wall * 1000 << " ms, listed " << model.sessions().size()
              << " sessions\n";
    for (const auto& line : model.diagnostics()) std::cout << "  note: " << line << "\n";

    std::vector<double> monitorWall, monitorCPU, floorWall, floorCPU, claudeFloorWall, codexFloorWall;
    const int runsBefore = countLines(runs), liveBefore = liveCalls;
    codexMicros = terminalsMicros = historyMicros = liveMicros = 0;
    std::size_t seen = 0;
    for (int i = 0; i < options.passes; ++i) {
        auto pass = measure(refreshPass);
        monitorWall.push_back(pass.wall);
        monitorCPU.push_back(pass.cpu);
        std::size_t claudeSeen = 0, codexSeen = 0;
        auto claudeFloor = measure([&] { claudeSeen = claudeFloorPass(claudeHome); });
        auto codexFloor = measure([&] { codexSeen = codexFloorPass(codexHome); });
        seen = claudeSeen + codexSeen;
        claudeFloorWall.push_back(claudeFloor.wall);
        codexFloorWall.push_back(codexFloor.wall);
        floorWall.push_back(claudeFloor.wall + codexFloor.wall);
        floorCPU.push_back(claudeFloor.cpu + codexFloor.cpu);
    }
    const int listingRuns = countLines(runs) - runsBefore;
    const int liveReads = liveCalls - liveBefore;

    const double mw = median(monitorWall) * 1000, mc = median(monitorCPU) * 1000;
    const double fw = median(floorWall) * 1000, fc = median(floorCPU) * 1000;
    std::printf("Unchanged refresh, median of %d: monitor %.1f ms wall / %.1f ms CPU; floor %.1f ms wall / %.1f ms CPU "
                "(%zu entries stat'ed and /proc read)\n",
                options.passes, mw, mc, fw, fc, seen);
    std::printf("Ratio monitor / floor: %.2fx wall, %.2fx CPU\n", mw / fw, mc / fc);
    const double per = 1000.0 * options.passes;
    std::printf("Per unchanged pass, by reader: Codex %.1f ms, Codex terminals %.1f ms, Claude transcripts %.1f ms, "
                "Claude agent listing %.1f ms\n",
                codexMicros / per, terminalsMicros / per, historyMicros / per, liveMicros / per);
    // Each side's readers (wall time summed over the passes) against that side's own floor.
    const double claudeSide = (historyMicros + liveMicros) / per, codexSide = (codexMicros + terminalsMicros) / per;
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
    fs::remove_all(root, error);
    return 0;
}
