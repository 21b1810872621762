// The running program under a flood of ordinary hook events at relays' pace: each event a new
// Claude Code session, sent as a relay sends it (connect, write the line, close), one after the
// other; halfway through, a real relay's permission request waits for the user. Meanwhile a
// peer on the private session bus asks the program for its status item's Id over and over
// (tests/Peers/Bus/status_items.py ping), which only the main thread answers.
//
//   hook-flood-bench --zadadizu PATH [--events 20000] [--keep]
//   hook-flood-bench --zadadizu PATH --plans [--runs 5] [--keep]
//
// Prints the longest and the 99th percentile of the pings' round trips during the flood
// against those at rest, the pings left unanswered, the request's card time, the time to send
// the events, the time until the program was quiet again and the CPU it spent meanwhile.
// With --plans, instead: a plan of 56 KB (one link over 8,000 styled runs, a 32,000-byte
// address) from its relay's start to its card, in turns with an ordinary plan as the floor.
#include "bench/DesktopBench.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/XServer.h"

#include "Platform/Process/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <mutex>
#include <sstream>

using namespace desktopbench;

namespace {

bool heard(testsupport::PeerProcess& peer, const std::string& line, double limit) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
    while (Clock::now() < deadline)
        if (auto next = peer.readLine(std::chrono::duration<double>(deadline - Clock::now()).count()); next && *next == line)
            return true;
    return false;
}

// One event as a relay sends it: connect, write the line, close without waiting for a reply.
bool sendEvent(const fs::path& socket, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    for (std::size_t at = 0; ok && at < line.size();) {
        const ssize_t n = ::write(fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

// `Zadadizu --hook claude` with a request on its standard input, held until the end.
class Hook {
public:
    Hook(const std::string& zadadizu, const fs::path& veviva, const std::string& request) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::setenv("VEVIVA_HOME", veviva.c_str(), 1);
            ::execl(zadadizu.c_str(), zadadizu.c_str(), "--hook", "claude", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        [[maybe_unused]] auto written = ::write(in[1], request.data(), request.size());
        ::close(in[1]);
    }
    ~Hook() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

private:
    pid_t pid_ = -1;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    std::string zadadizu;
    int events = 20'000;
    int runs = 5;
    bool keep = false;
    bool plans = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--zadadizu" && i + 1 < argc) zadadizu = argv[++i];
        else if (a == "--events" && i + 1 < argc) events = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--plans") plans = true;
        else if (a == "--keep") keep = true;
        else zadadizu.clear(), i = argc;
    }
    if (zadadizu.empty() || events < 2 || runs < 1) {
        std::fprintf(stderr, "usage: hook-flood-bench --zadadizu PATH [--events N | --plans [--runs N]] [--keep]\n");
        return 2;
    }
    const fs::path root = runFolder("hook-flood-bench");
    if (root.empty()) return 1;

    auto server = testsupport::XServer::start();
    if (!server) {
        std::fprintf(stderr, "hook-flood-bench: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    const std::string display = server->display();
    const std::string address = "unix:path=" + (root / "bus").string();
    const int bus =
        veviva::ChildProcess::spawn({.executable = "/usr/bin/dbus-daemon",
                                     .arguments = {"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                                   "--address=" + address, "--nofork", "--nopidfile"},
                                     .nullInput = true});
    if (bus <= 0 || !waitFor([&] { return fs::exists(root / "bus"); }, 30s)) {
        std::fprintf(stderr, "hook-flood-bench: dbus-daemon did not start\n");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const std::map<std::string, std::string> peerEnvironment = {
        {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"DBUS_SESSION_BUS_ADDRESS", address}};
    const std::string peers = ZADADIZU_SOURCE_DIR "/tests/Peers/Bus/status_items.py";
    testsupport::PeerProcess watcher("/usr/bin/python3", {peers, "watcher"}, peerEnvironment);
    if (!heard(watcher, "ready", 30)) {
        std::fprintf(stderr, "hook-flood-bench: the watcher did not start\n");
        return 1;
    }

    const fs::path probe = root / "probe.json";
    const fs::path veviva = root / "veviva";
    pid_t program = startReturningProgram(zadadizu, root, display);
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "hook-flood-bench: %s (log in %s)\n", why, (root / "program.log").c_str());
        if (program > 0) {
            ::kill(program, SIGTERM);
            ::waitpid(program, nullptr, 0);
        }
        return 1;
    };
    if (program < 0) return fail("the first start never showed the island");
    if (!waitFor([&] { return widgetFrom(probe, "island").has_value() && fs::exists(veviva / "hooks.sock"); }, 120s, 100ms))
        return fail("the island never showed");

    if (plans) {
        const auto planRequest = [](const std::string& session, const std::string& text) {
            return nlohmann::json({{"session_id", session},
                                   {"cwd", "/srv/shop"},
                                   {"hook_event_name", "PermissionRequest"},
                                   {"tool_name", "ExitPlanMode"},
                                   {"tool_input", {{"plan", text}}}})
                .dump();
        };
        std::string styled;
        for (int i = 0; i < 4'000; ++i) styled += "**a**b";
        const std::string large = "[" + styled + "](https://example.com/" + std::string(32'000, 'a') + ")";
        const std::string ordinary =
            "## 计划\n\n1. 读 `src/shop/cart.cpp`，找出结算时重复计价的地方。\n2. 改成只在 **提交订单** 时计价一次。\n"
            "3. 补一个测试，跑 `make test`。\n\n参考 [结算说明](https://example.com/docs/checkout)。\n";
        int asked = 0;
        // One plan from its relay's start to its card on the island; then its relay goes away.
        const auto cardTime = [&](const std::string& text) -> std::optional<double> {
            if (!waitFor([&] { return !widgetFrom(probe, "planCard").has_value(); }, 60s, 10ms)) return std::nullopt;
            const auto started = Clock::now();
            auto hook = std::make_unique<Hook>(zadadizu, veviva, planRequest("plan-" + std::to_string(++asked), text));
            if (!waitFor([&] { return widgetFrom(probe, "planCard").has_value(); }, 120s, 2ms)) return std::nullopt;
            const double ms = milliseconds(started, Clock::now());
            hook.reset();
            return ms;
        };
        std::vector<double> floors, larges;
        cardTime(ordinary);  // the first card builds what every later one reuses
        for (int i = 0; i < runs; ++i) {
            auto floor = cardTime(ordinary);
            auto big = cardTime(large);
            if (!floor || !big) return fail("a plan's card never showed or never went");
            floors.push_back(*floor);
            larges.push_back(*big);
        }
        ::kill(program, SIGTERM);
        ::waitpid(program, nullptr, 0);
        veviva::ChildProcess::stop(bus, 1.0);
        if (!keep) fs::remove_all(root);
        std::printf("plan cards, %d runs in turns (relay start to the card in the island):\n", runs);
        std::printf("  ordinary plan (%zu bytes): median %.1f ms\n", ordinary.size(), percentile(floors, 0.5));
        std::printf("  56 KB plan (%zu bytes): median %.1f ms (%.2fx)\n", large.size(), percentile(larges, 0.5),
                    percentile(larges, 0.5) / percentile(floors, 0.5));
        const auto list = [](const char* name, const std::vector<double>& values) {
            std::printf("  %s:", name);
            for (double v : values) std::printf(" %.1f", v);
            std::printf("\n");
        };
        list("ordinary", floors);
        list("56 KB", larges);
        return 0;
    }

    testsupport::PeerProcess ping("/usr/bin/python3", {peers, "ping", std::to_string(program)}, peerEnvironment);
    std::mutex pingMutex;
    std::vector<double> pings;  // round trips in ms, of the current phase
    int unanswered = 0;
    std::atomic<bool> pinging{true};
    std::thread pinger([&] {
        while (pinging) {
            const auto sent = Clock::now();
            const bool answered = ping.writeLine("ping") && ping.readLine(60) == std::optional<std::string>("answered");
            std::lock_guard lock(pingMutex);
            if (answered) pings.push_back(milliseconds(sent, Clock::now()));
            else ++unanswered;
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto takePings = [&] {
        std::lock_guard lock(pingMutex);
        return std::exchange(pings, {});
    };

    // At rest first: the pings' own cost is part of the program's rest.
    const double restCPUBefore = cpuSeconds(program);
    std::this_thread::sleep_for(10s);
    const double restCPU = (cpuSeconds(program) - restCPUBefore) / 10;
    const std::vector<double> restPings = takePings();
    if (restPings.empty()) return fail("the program answered no ping at rest");

    const std::string request = readAll(ZADADIZU_SOURCE_DIR "/tests/fixtures/hooks/claude/bash-PermissionRequest.json");
    const std::string ppid = std::to_string(::getppid());
    std::atomic<int> sent{0};
    std::atomic<bool> asked{false};
    std::optional<Clock::time_point> askedAt;
    std::unique_ptr<Hook> waiting;
    const double cpuBefore = cpuSeconds(program);
    const auto started = Clock::now();
    // Each half sent by a child of the bench, as relays are children of a running agent: the
    // program records the agent behind every session.
    const auto sendHalf = [&](int from, int to) {
        const pid_t child = ::fork();
        if (child == 0) {
            int taken = 0;
            for (int i = from; i < to; ++i) {
                const std::string line =
                    R"({"provider":"claude","payload":{"hook_event_name":"UserPromptSubmit","session_id":"flood-)" +
                    std::to_string(i) + R"(","cwd":"/srv/shop","prompt":"继续"},"ppid":)" + ppid + R"(,"env":{}})" + "\n";
                if (sendEvent(veviva / "hooks.sock", line)) ++taken;
            }
            ::_exit(taken == to - from ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) sent += to - from;
    };
    std::thread flood([&] {
        sendHalf(0, events / 2);
        askedAt = Clock::now();
        waiting = std::make_unique<Hook>(zadadizu, veviva, request);
        asked = true;
        sendHalf(events / 2, events);
    });
    std::optional<double> cardMs;
    waitFor([&] { return asked.load(); }, 3600s, 5ms);
    if (waitFor([&] { return widgetFrom(probe, "island.card.allow").has_value(); }, 3600s, 5ms))
        cardMs = milliseconds(*askedAt, Clock::now());
    flood.join();
    const double sendSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Quiet again: a second in which the program spent no more than at rest, 2 % of a core aside.
    auto quietAt = Clock::now();
    for (double last = cpuSeconds(program);;) {
        std::this_thread::sleep_for(1s);
        const double now = cpuSeconds(program);
        if (now - last < restCPU + 0.02) break;
        last = now;
        quietAt = Clock::now();
    }
    const double totalSeconds = std::chrono::duration<double>(quietAt - started).count();
    const double cpu = cpuSeconds(program) - cpuBefore;
    const std::vector<double> floodPings = takePings();
    pinging = false;
    pinger.join();
    waiting.reset();

    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    veviva::ChildProcess::stop(bus, 1.0);
    if (!keep) fs::remove_all(root);

    std::printf("%d UserPromptSubmit events of new sessions at relays' pace (%d taken by the socket):\n", events,
                sent.load());
    std::printf("  pings at rest: %zu, p99 %.1f ms, longest %.1f ms; the program's CPU with them %.3f s/s\n",
                restPings.size(), percentile(restPings, 0.99), percentile(restPings, 1.0), restCPU);
    std::printf("  pings during the flood: %zu answered, %d unanswered, median %.1f ms, p99 %.1f ms, longest %.1f ms\n",
                floodPings.size(), unanswered, percentile(floodPings, 0.5), percentile(floodPings, 0.99),
                percentile(floodPings, 1.0));
    if (cardMs) std::printf("  the waiting request's card: %.1f ms after its relay started\n", *cardMs);
    else std::printf("  the waiting request's card never showed\n");
    std::printf("  sending: %.1f s; until quiet: %.1f s; program CPU meanwhile: %.1f s\n", sendSeconds, totalSeconds, cpu);
    return 0;
}
