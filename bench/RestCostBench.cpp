// What the running program costs at rest, against its floor, in one run.
//
// It makes a private home whose Claude Code and Codex folders hold 50 finished sessions,
// starts a private desktop (Xvfb, openbox, trayer as the system tray), and runs side by side
// Zadadizu (the real Claude Code tool on its search path) and tray-floor, an idle Qt Widgets
// program with one tray icon. Zadadizu starts once first, so the measured start is that of a
// user who has run it before, at login (--background). Once both sit in the tray and have
// settled, nothing changes for the measured window: CPU of each process tree (threads and
// children included, from /proc) over the window, and resident memory (RSS, PSS) after start.
//
//   rest-cost-bench --zadadizu PATH --floor PATH [--agents-bin DIR] [--seconds 60] [--settle 20]
//                   [--claude 25] [--codex 25] [--busy N] [--pocket-items N --pocket on|off]
//                   [--windows N] [--keep]
//
// With --windows, after the window at rest the welcome window opens N times (a second start of
// the program, as from the desktop's menu) and closes with Escape each time: RSS at rest, with
// the window open, 3 s after each close and 35 s after the last, beside the floor's in the
// same samples.
//
// With --busy, N processes of the bench's own spin for the whole run (a stress-like load: the
// program must stay quiet on a machine whose other cores are busy).
//
// With --pocket-items, a private session bus with the desktop's StatusNotifierWatcher and N
// other programs' status icons runs beside them, and the pocket starts on or off
// (bench/run-pocket-rest-cost compares the two).
//
// Goal: CPU at most 0.5 % of one core with up to 50 sessions, 0.6 % with more; memory at most
// 1.5x the floor's plus 40 MB.
#include "bench/AgentHomes.h"
#include "bench/BusyLoad.h"
#include "tests/Support/XServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::string zadadizu;
    std::string floor;
    std::string agentsBin;
    int seconds = 60;
    int settle = 20;
    int claude = 25;
    int codex = 25;
    int pocketItems = 0;
    bool pocket = false;
    int busy = 0;
    int windows = 0;
    bool keep = false;
};

// ---- /proc ----

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

struct ProcStat {
    std::string name;
    pid_t parent = 0;
    long long ownTicks = 0;  // utime + stime (of a thread, or of all of a process's threads)
    long long ticks = 0;     // ownTicks + cutime + cstime: waited-for children included
};

// Fields after the last ')': state is field 3, ppid 4, utime 14 ... cstime 17.
std::optional<ProcStat> procStat(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    const auto open = text->find('('), close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcStat stat;
    stat.name = text->substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text->size()) {
        auto end = text->find(' ', at);
        if (end == std::string::npos) end = text->size();
        fields.push_back(text->substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 15) return std::nullopt;
    auto field = [&](int number) { return std::stoll(fields[static_cast<std::size_t>(number - 3)]); };
    stat.parent = static_cast<pid_t>(field(4));
    stat.ownTicks = field(14) + field(15);
    stat.ticks = stat.ownTicks + field(16) + field(17);
    return stat;
}

std::map<pid_t, ProcStat> allProcesses() {
    std::map<pid_t, ProcStat> processes;
    DIR* dir = ::opendir("/proc");
    if (!dir) return processes;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (auto stat = procStat(std::string("/proc/") + entry->d_name + "/stat")) processes[pid] = *stat;
    }
    ::closedir(dir);
    return processes;
}

// `root` and every process below it, root first.
std::vector<pid_t> tree(pid_t root, const std::map<pid_t, ProcStat>& processes) {
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, stat] : processes)
            if (stat.parent == found[i]) found.push_back(pid);
    return found;
}

long long kilobytes(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key + ":");
    if (at == std::string::npos) return 0;
    return std::atoll(text.c_str() + at + key.size() + 2);
}

struct TreeSample {
    long long ticks = 0;
    long long rssKB = 0, pssKB = 0;
    long long switches = 0;  // context switches of the live threads
    std::size_t processes = 0;
    std::map<std::string, long long> threadTicks;  // "process/thread" -> utime + stime
};

TreeSample sample(pid_t keeper, pid_t program) {
    TreeSample s;
    const auto processes = allProcesses();
    // The keeper reaps what the program's children leave behind: its waited-for time counts.
    for (pid_t pid : tree(keeper, processes)) {
        auto found = processes.find(pid);
        if (found == processes.end()) continue;
        s.ticks += found->second.ticks;
        if (pid == keeper) continue;
        ++s.processes;
        const std::string base = "/proc/" + std::to_string(pid);
        if (auto rollup = readFile(base + "/smaps_rollup")) {
            s.rssKB += kilobytes(*rollup, "Rss");
            s.pssKB += kilobytes(*rollup, "Pss");
        }
        DIR* tasks = ::opendir((base + "/task").c_str());
        if (!tasks) continue;
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            const std::string task = base + "/task/" + entry->d_name;
            if (auto status = readFile(task + "/status"))
                s.switches +=
                    kilobytes(*status, "voluntary_ctxt_switches") + kilobytes(*status, "nonvoluntary_ctxt_switches");
            if (pid != program) continue;
            if (auto stat = procStat(task + "/stat")) s.threadTicks[stat->name] += stat->ownTicks;
        }
        ::closedir(tasks);
    }
    return s;
}

// The programs Zadadizu runs itself (the agents' listing tools, ps, Codex's app-server): each
// run's command, when it was first seen after the start, and its CPU (its own and its waited-for
// children's), read from the program's threads' children every tenth of a second. A run shorter
// than that may be missed here; its CPU is still in the program's figure.
class ChildRuns {
public:
    ChildRuns(pid_t program, std::chrono::steady_clock::time_point startedAt) : program_(program), startedAt_(startedAt) {}

    void poll() {
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
        const std::string tasks = "/proc/" + std::to_string(program_) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir) return;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            auto children = readFile(tasks + "/" + entry->d_name + "/children");
            if (!children) continue;
            std::istringstream pids(*children);
            for (pid_t pid; pids >> pid;) {
                auto stat = procStat("/proc/" + std::to_string(pid) + "/stat");
                if (!stat) continue;
                Run& run = runs_[{pid, stat->name}];
                if (run.command.empty()) {
                    run.firstSeen = at;
                    run.command = commandOf(pid, stat->name);
                }
                run.ticks = std::max(run.ticks, stat->ticks);
            }
        }
        ::closedir(dir);
    }

    // Polls for `seconds`.
    void watch(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            poll();
            std::this_thread::sleep_for(100ms);
        }
    }

    // The runs first seen from `from` seconds after the start up to `to`.
    void print(const char* heading, double from, double to) const {
        int count = 0;
        double cpu = 0;
        for (const auto& [_, run] : runs_)
            if (run.firstSeen >= from && run.firstSeen < to) {
                if (count++ == 0) std::printf("%s\n", heading);
                const double seconds = double(run.ticks) / double(::sysconf(_SC_CLK_TCK));
                cpu += seconds;
                std::printf("    at %6.1f s: %-60.60s %6.2f s CPU\n", run.firstSeen, run.command.c_str(), seconds);
            }
        if (count == 0) std::printf("%s none\n", heading);
        else std::printf("    %d runs, %.2f s of CPU\n", count, cpu);
    }

private:
    struct Run {
        std::string command;
        double firstSeen = 0;
        long long ticks = 0;
    };
    static std::string commandOf(pid_t pid, const std::string& name) {
        auto line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (!line || line->empty()) return name;
        std::string text;
        for (std::size_t at = 0; at < line->size();) {
            const std::size_t end = line->find('\0', at);
            std::string part = line->substr(at, end == std::string::npos ? std::string::npos : end - at);
            // Paths by their last part: the tools' folders are long.
            if (part.find('/') != std::string::npos) part = fs::path(part).filename().string();
            text += (text.empty() ? "" : " ") + part;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return text;
    }

    pid_t program_;
    std::chrono::steady_clock::time_point startedAt_;
    std::map<std::pair<pid_t, std::string>, Run> runs_;
};

// ---- Processes ----

std::vector<std::string> environmentFor(const fs::path& root, const std::string& display, const std::string& agentsBin) {
    const fs::path home = root / "home";
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    if (!agentsBin.empty()) path = agentsBin + ":" + path;
    std::vector<std::string> environment{
        "PATH=" + path,
        "HOME=" + home.string(),
        "VEVIVA_HOME=" + (root / "veviva").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "DISPLAY=" + display,
        "QT_QPA_PLATFORM=xcb",
        "LANG=C.UTF-8",
        // Nothing an agent tool runs may leave this machine.
        "HTTP_PROXY=http://127.0.0.1:9",
        "HTTPS_PROXY=http://127.0.0.1:9",
        "http_proxy=http://127.0.0.1:9",
        "https_proxy=http://127.0.0.1:9",
        "NO_PROXY=127.0.0.1,localhost",
        "no_proxy=127.0.0.1,localhost",
        "DISABLE_TELEMETRY=1",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
        "CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL=1",
    };
    return environment;
}

// In a forked child: runs `arguments` with exactly `environment`, input from `in`, output
// and errors to `out`.
[[noreturn]] void execWith(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int in,
                           int out) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Starts `arguments` under a keeper: a child of ours that adopts whatever the program's
// children leave orphaned and reaps it, so their CPU time stays in the measured tree.
// Returns {keeper, program}.
std::pair<pid_t, pid_t> startKept(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                                  const fs::path& log) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t keeper = ::fork();
    if (keeper < 0) throw std::runtime_error("fork");
    if (keeper == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::signal(SIGTERM, SIG_DFL);
        const pid_t program = ::fork();
        if (program == 0)
            execWith(arguments, environment, ::open("/dev/null", O_RDONLY),
                     ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        [[maybe_unused]] ssize_t n = ::write(report[1], &program, sizeof program);
        int status = 0, programStatus = 0;
        for (pid_t done; (done = ::waitpid(-1, &status, 0)) > 0 || errno == EINTR;)
            if (done == program) programStatus = status;
        ::_exit(WIFEXITED(programStatus) ? WEXITSTATUS(programStatus) : 128 + WTERMSIG(programStatus));
    }
    ::close(report[1]);
    pid_t program = -1;
    if (::read(report[0], &program, sizeof program) != sizeof program) program = -1;
    ::close(report[0]);
    return {keeper, program};
}

// A bus peer with its output thrown away.
pid_t spawnQuiet(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        execWith(arguments, environment, devnull, devnull);
    }
    return pid;
}

bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Stops a program (SIGTERM, then SIGKILL after `grace`), then its keeper.
void stopKept(pid_t keeper, pid_t program, std::chrono::seconds grace = 15s) {
    if (keeper <= 0) return;
    if (program > 0) ::kill(program, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running(keeper) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (running(keeper)) {
        if (program > 0) ::kill(program, SIGKILL);
        std::this_thread::sleep_for(500ms);
        ::kill(keeper, SIGKILL);
        ::waitpid(keeper, nullptr, 0);
    }
}

std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return done();
}

struct Tray {
    std::string display;
    // The tray's panel window as "0x…", or empty.
    std::string panel() const {
        const std::string tree = capture("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
        const auto at = tree.find("(\"panel\" \"trayer\")");
        if (at == std::string::npos) return {};
        const auto start = tree.rfind("0x", at);
        return tree.substr(start, tree.find(' ', start) - start);
    }
    // Whether a window of `pid` sits in the tray.
    bool holds(pid_t pid) const {
        const std::string id = panel();
        if (id.empty()) return false;
        const std::string inside = capture("DISPLAY=" + display + " xwininfo -tree -id " + id + " 2>/dev/null");
        std::istringstream windows(
            capture("DISPLAY=" + display + " xdotool search --pid " + std::to_string(pid) + " 2>/dev/null"));
        for (std::string line; std::getline(windows, line);) {
            if (line.empty()) continue;
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx ", std::stoul(line));
            if (inside.find(hex) != std::string::npos) return true;
        }
        return false;
    }
};

// ---- Report ----

double megabytes(long long kilobytes) { return kilobytes / 1024.0; }

struct Measured {
    std::string name;
    TreeSample start, end;
    double seconds = 0;
    double cpuSeconds() const { return double(end.ticks - start.ticks) / double(::sysconf(_SC_CLK_TCK)); }
    double percent() const { return 100.0 * cpuSeconds() / seconds; }
    double wakeups() const { return double(end.switches - start.switches) / seconds; }
    long long rssKB() const { return std::max(start.rssKB, end.rssKB); }
    long long pssKB() const { return std::max(start.pssKB, end.pssKB); }
};

void printThreads(const Measured& m) {
    std::vector<std::pair<long long, std::string>> busy;
    for (const auto& [name, ticks] : m.end.threadTicks) {
        auto before = m.start.threadTicks.find(name);
        const long long delta = ticks - (before == m.start.threadTicks.end() ? 0 : before->second);
        if (delta > 0) busy.emplace_back(delta, name);
    }
    std::sort(busy.rbegin(), busy.rend());
    if (busy.empty()) return;
    std::printf("  %s threads with CPU in the window:", m.name.c_str());
    for (const auto& [ticks, name] : busy)
        std::printf(" %s %.2f s;", name.c_str(), double(ticks) / double(::sysconf(_SC_CLK_TCK)));
    std::printf("\n");
}

// The running program's visible welcome window as "0x…", or empty.
std::string welcomeWindow(const std::string& display, pid_t pid) {
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    std::istringstream windows(capture(xdotool + "search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string line; std::getline(windows, line);)
        if (!line.empty() && capture(xdotool + "getwindowname " + line + " 2>/dev/null").find("主界面") != std::string::npos)
            return line;
    return {};
}

// Opens the welcome window by a second start and closes it with Escape, `options.windows` times:
// RSS at rest, open, and closed, beside the floor's.
bool windowCycles(const Options& options, const std::vector<std::string>& environment, const fs::path& root,
                  std::pair<pid_t, pid_t> app, std::pair<pid_t, pid_t> floor) {
    const std::string display = [&] {
        for (const auto& entry : environment)
            if (entry.rfind("DISPLAY=", 0) == 0) return entry.substr(8);
        return std::string();
    }();
    auto rss = [](std::pair<pid_t, pid_t> kept) { return megabytes(sample(kept.first, kept.second).rssKB); };
    std::printf("\nThe welcome window opened and closed %d times (RSS in MB, %s beside):\n", options.windows, "tray-floor");
    std::printf("  %-24s %10s %11s\n", "", "Zadadizu", "tray-floor");
    const double restApp = rss(app), restFloor = rss(floor);
    std::printf("  %-24s %10.1f %11.1f\n", "at rest", restApp, restFloor);
    double lastClosed = restApp;
    for (int cycle = 1; cycle <= options.windows; ++cycle) {
        auto [keeper, second] = startKept({options.zadadizu}, environment, root / "zadadizu-reopen.log");
        std::string id;
        const bool opened = waitFor([&] { return !(id = welcomeWindow(display, app.second)).empty(); }, 30s);
        stopKept(keeper, second, 30s);
        if (!opened) return false;
        std::this_thread::sleep_for(3s);
        std::printf("  %-24s %10.1f %11.1f\n", ("open (" + std::to_string(cycle) + ")").c_str(), rss(app), rss(floor));
        capture("DISPLAY=" + display + " xdotool windowactivate --sync " + id + " key Escape 2>/dev/null");
        if (!waitFor([&] { return welcomeWindow(display, app.second).empty(); }, 30s)) return false;
        std::this_thread::sleep_for(3s);
        lastClosed = rss(app);
        std::printf("  %-24s %10.1f %11.1f\n", ("closed 3 s (" + std::to_string(cycle) + ")").c_str(), lastClosed,
                    rss(floor));
    }
    // The program gives back now and then at rest: where it is a while later.
    std::this_thread::sleep_for(32s);
    const double later = rss(app);
    std::printf("  %-24s %10.1f %11.1f\n", "closed 35 s", later, rss(floor));
    std::printf("After the last close: %+.1f MB against rest at 3 s, %+.1f MB at 35 s (the floor %+.1f MB)\n",
                lastClosed - restApp, later - restApp, rss(floor) - restFloor);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const char* bin = std::getenv("ZADADIZU_AGENTS_BIN")) options.agentsBin = bin;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
            return argv[++i];
        };
        if (name == "--zadadizu") options.zadadizu = value();
        else if (name == "--floor") options.floor = value();
        else if (name == "--agents-bin") options.agentsBin = value();
        else if (name == "--seconds") options.seconds = std::stoi(value());
        else if (name == "--settle") options.settle = std::stoi(value());
        else if (name == "--claude") options.claude = std::stoi(value());
        else if (name == "--codex") options.codex = std::stoi(value());
        else if (name == "--pocket-items") options.pocketItems = std::stoi(value());
        else if (name == "--pocket") options.pocket = value() == "on";
        else if (name == "--busy") options.busy = std::stoi(value());
        else if (name == "--windows") options.windows = std::stoi(value());
        else if (name == "--keep") options.keep = true;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    if (options.zadadizu.empty() || options.floor.empty()) {
        std::cerr << "usage: rest-cost-bench --zadadizu PATH --floor PATH [--agents-bin DIR] [--seconds N] [--settle N]"
                     " [--claude N] [--codex N] [--pocket-items N --pocket on|off] [--windows N] [--keep]\n";
        return 2;
    }
    if (!testsupport::XServer::toolsInstalled()) {
        std::cerr << "Xvfb, openbox and xdotool are needed\n";
        return 1;
    }
    const std::string claudeTool = options.agentsBin.empty() ? "" : options.agentsBin + "/claude";
    if (claudeTool.empty() || ::access(claudeTool.c_str(), X_OK) != 0)
        std::cerr << "warning: no Claude Code tool (set ZADADIZU_AGENTS_BIN or --agents-bin); the listing is not measured\n";

    std::string pattern = (fs::temp_directory_path() / "rest-cost-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root(pattern);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);

    // Codex makes its own databases first (as on a machine where it has run): its app-server,
    // which the program starts to check its hooks, refuses databases without its migration records.
    fs::create_directories(root / "home/.codex");
    if (!options.agentsBin.empty() && ::access((options.agentsBin + "/codex").c_str(), X_OK) == 0) {
        const std::string command =
            "cd '" + root.string() +
            "' && printf '%s\\n' "
            "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}'"
            " | env -i PATH='" +
            options.agentsBin + ":/usr/bin:/bin' HOME='" + (root / "home").string() + "' CODEX_HOME='" +
            (root / "home/.codex").string() +
            "' HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9"
            " https_proxy=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost timeout 60 '" +
            options.agentsBin + "/codex' app-server --listen stdio:// > '" + (root / "codex-init.log").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0 || !fs::exists(root / "home/.codex/state_5.sqlite"))
            std::cerr << "warning: Codex did not make its databases (see " << (root / "codex-init.log") << ")\n";
    }
    const veviva::Date now = std::chrono::time_point_cast<veviva::Date::duration>(std::chrono::system_clock::now());
    benchhomes::makeClaudeHome(root / "home/.claude", {.transcripts = options.claude, .transcriptKB = 64}, now);
    benchhomes::makeCodexHome(root / "home/.codex", fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex",
                              {.threads = options.codex, .rollouts = options.codex}, now);
    std::printf("Homes in %s: %d Claude Code transcripts, %d Codex threads with rollouts\n", root.c_str(), options.claude,
                options.codex);

    int status = 0;
    pid_t trayer = -1;
    std::optional<benchload::Spinners> load;
    load.emplace(options.busy);
    if (options.busy > 0) std::printf("%d processes of the bench spin beside the programs\n", options.busy);
    {
        auto server = testsupport::XServer::start();
        if (!server) {
            std::cerr << testsupport::XServer::lastError() << "\n";
            return 1;
        }
        const Tray tray{server->display()};
        trayer = ::fork();
        if (trayer == 0) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto environment = environmentFor(root, server->display(), options.agentsBin);
        std::vector<pid_t> busPeers;
        if (options.pocketItems > 0) {
            const std::string address = "unix:path=" + (root / "bus").string();
            busPeers.push_back(spawnQuiet({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                           "--address=" + address, "--nofork", "--nopidfile"},
                                          environment));
            waitFor([&] { return fs::exists(root / "bus"); }, 10s);
            environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
            busPeers.push_back(spawnQuiet({"/usr/bin/status-notifier-watcher"}, environment));
            std::this_thread::sleep_for(1s);
            for (int i = 0; i < options.pocketItems; ++i)
                busPeers.push_back(spawnQuiet({"/usr/bin/python3", ZADADIZU_SOURCE_DIR "/tests/Peers/Bus/status_items.py",
                                               "item", "Item" + std::to_string(i), "plain"},
                                              environment));
            fs::create_directories(root / "veviva");
            std::ofstream(root / "veviva/defaults.json")
                << "{\"menuBarCollapsed\": " << (options.pocket ? "true" : "false") << "}\n";
            std::printf("Session bus with %d status icons; the pocket %s\n", options.pocketItems,
                        options.pocket ? "on" : "off");
        }
        auto fail = [&](const std::string& why) {
            std::cerr << why << " (logs and homes kept in " << root << ")\n";
            options.keep = true;
            status = 1;
        };

        if (!waitFor([&] { return !tray.panel().empty(); }, 30s)) {
            fail("trayer never showed its panel");
        } else {
            // A first start: the configuration, hooks and caches a returning user already has.
            auto [firstKeeper, first] = startKept({options.zadadizu}, environment, root / "zadadizu-first.log");
            const bool firstShown = waitFor([&, first = first] { return tray.holds(first); }, 180s);
            std::this_thread::sleep_for(std::chrono::seconds(std::min(options.settle, 5)));
            stopKept(firstKeeper, first);
            if (!firstShown) fail("Zadadizu's first start never showed its tray icon");
        }
        pid_t appKeeper = -1, app = -1, floorKeeper = -1, floor = -1;
        auto appStarted = std::chrono::steady_clock::now();
        std::optional<ChildRuns> childRuns;
        if (status == 0) {
            std::tie(floorKeeper, floor) = startKept({options.floor}, environment, root / "floor.log");
            appStarted = std::chrono::steady_clock::now();
            std::tie(appKeeper, app) = startKept({options.zadadizu, "--background"}, environment, root / "zadadizu.log");
            childRuns.emplace(app, appStarted);
            const bool shown = waitFor(
                [&] {
                    childRuns->poll();
                    return tray.holds(floor) && tray.holds(app);
                },
                180s);
            if (!shown) fail("the two programs did not both show their tray icons");
        }
        if (status == 0) {
            childRuns->watch(options.settle);
            Measured measuredApp{.name = "Zadadizu"}, measuredFloor{.name = "tray-floor"};
            measuredApp.start = sample(appKeeper, app);
            measuredFloor.start = sample(floorKeeper, floor);
            const auto started = std::chrono::steady_clock::now();
            const double windowFrom = std::chrono::duration<double>(started - appStarted).count();
            childRuns->watch(options.seconds);
            measuredApp.end = sample(appKeeper, app);
            measuredFloor.end = sample(floorKeeper, floor);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            measuredApp.seconds = measuredFloor.seconds = elapsed;
            if (!running(appKeeper) || !running(floorKeeper)) fail("a program ended during the window");

            std::printf("\nAt rest for %.0f s after %d s to settle, side by side on one desktop (%s):\n", elapsed,
                        options.settle, benchload::describe(*load).c_str());
            std::printf("  %-11s %10s %12s %11s %9s %9s %10s\n", "", "CPU (s)", "CPU (%core)", "wakeups/s", "RSS (MB)",
                        "PSS (MB)", "processes");
            for (const Measured* m : {&measuredFloor, &measuredApp})
                std::printf("  %-11s %10.2f %12.3f %11.1f %9.1f %9.1f %10zu\n", m->name.c_str(), m->cpuSeconds(),
                            m->percent(), m->wakeups(), megabytes(m->rssKB()), megabytes(m->pssKB()), m->end.processes);
            printThreads(measuredApp);
            childRuns->print("  Programs Zadadizu ran from its start to the window:", 0, windowFrom);
            childRuns->print("  Programs Zadadizu ran in the window (their CPU is in its figure):", windowFrom, 1e9);

            const double cpuGoal = options.claude + options.codex <= 50 ? 0.5 : 0.6;
            const double rssGoal = 1.5 * megabytes(measuredFloor.rssKB()) + 40;
            const double pssGoal = 1.5 * megabytes(measuredFloor.pssKB()) + 40;
            const double floorCPU = measuredFloor.cpuSeconds();
            char cpuRatio[64] = "none (the floor used no measurable CPU)";
            if (floorCPU > 0) std::snprintf(cpuRatio, sizeof cpuRatio, "%.1fx", measuredApp.cpuSeconds() / floorCPU);
            std::printf("\nRatios to the floor: CPU %s, RSS %.2fx, PSS %.2fx\n", cpuRatio,
                        double(measuredApp.rssKB()) / double(measuredFloor.rssKB()),
                        double(measuredApp.pssKB()) / double(measuredFloor.pssKB()));
            const bool cpuMet = measuredApp.percent() <= cpuGoal;
            const bool rssMet = megabytes(measuredApp.rssKB()) <= rssGoal;
            const bool pssMet = megabytes(measuredApp.pssKB()) <= pssGoal;
            std::printf("Goal CPU <= %.1f %% of one core: %.3f %% (%s)\n", cpuGoal, measuredApp.percent(),
                        cpuMet ? "met" : "MISSED");
            std::printf("Goal memory <= 1.5x floor + 40 MB: RSS %.1f MB of %.1f MB (%s), PSS %.1f MB of %.1f MB (%s)\n",
                        megabytes(measuredApp.rssKB()), rssGoal, rssMet ? "met" : "MISSED", megabytes(measuredApp.pssKB()),
                        pssGoal, pssMet ? "met" : "MISSED");
            if (status == 0 && !(cpuMet && rssMet && pssMet)) status = 3;
        }
        // A missed goal above still measures the windows.
        if (status != 1 && options.windows > 0 &&
            !windowCycles(options, environment, root, {appKeeper, app}, {floorKeeper, floor}))
            fail("the welcome window did not open and close");
        stopKept(appKeeper, app);
        stopKept(floorKeeper, floor);
        for (auto peer = busPeers.rbegin(); peer != busPeers.rend(); ++peer) {
            ::kill(*peer, SIGTERM);
            ::waitpid(*peer, nullptr, 0);
        }
        if (trayer > 0) {
            ::kill(trayer, SIGTERM);
            ::waitpid(trayer, nullptr, 0);
        }
    }
    load.reset();
    if (options.keep) {
        std::printf("Kept %s\n", root.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return status;
}
