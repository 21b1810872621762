// What other programs' status icons cost the running program, on a private desktop and a
// private session bus with a StatusNotifierWatcher (tests/Peers/Bus/status_items.py):
//   - hook to card: a permission request's hook to the island's first frame past its strip and
//     to the allow button readable, with no status items (the floor) against 3,000 items of one
//     program: while they arrive, just after the last registered, and once the listed ones were
//     read;
//   - memory: the program's RSS at rest, then with 300 items whose pictures are 1024 × 1024
//     once every listed item has answered, and after they went;
//   - signal storms: the program's CPU per second at rest, and while 20 and then 256 items of
//     one program send NewIcon, NewToolTip and NewTitle 100 times a second each beside a program
//     that lists no item sending as many (tests/Peers/Bus/status_items.py storm).
//
//   bus-peers-bench --zadadizu PATH [--runs 10] [--busy N] [--keep]
//
// With --busy, N processes of the bench's own spin beside the program while the cards are timed
// (with and without the items alike).
//
// Goals: with 3,000 items the card within 2× its time with none; RSS bounded with 300 items of
// 1024 × 1024 pictures (a few MB over rest, not the hundreds the pictures would take).
#include "bench/DesktopBench.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/XServer.h"

#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <map>
#include <sstream>

using namespace desktopbench;

namespace {

double rssMB(pid_t pid) {
    const std::string text = readAll("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const auto at = text.find("\nRss:");
    return at == std::string::npos ? 0 : double(std::atoll(text.c_str() + at + 5)) / 1024.0;
}

// `Zadadizu --hook claude` with a request on its standard input; its decision line read here.
class Hook {
public:
    Hook(const std::string& zadadizu, const fs::path& veviva, const std::string& request) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::setenv("VEVIVA_HOME", veviva.c_str(), 1);
            ::execl(zadadizu.c_str(), zadadizu.c_str(), "--hook", "claude", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        [[maybe_unused]] auto written = ::write(in[1], request.data(), request.size());
        ::close(in[1]);
        output_ = out[0];
    }
    ~Hook() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    bool decided(std::chrono::milliseconds limit) const {
        pollfd fd{output_, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(limit.count())) > 0;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// The next line of `peer` that starts with `prefix`, within `limit` seconds.
bool heard(testsupport::PeerProcess& peer, const std::string& line, double limit = 300) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
    while (Clock::now() < deadline)
        if (auto next = peer.readLine(std::chrono::duration<double>(deadline - Clock::now()).count()); next && *next == line)
            return true;
    return false;
}

void report(const char* what, const std::vector<double>& values, double floor) {
    const double m = median(values);
    std::printf("  %-44s median %8.1f ms over %2zu (none: %6.1f ms, %5.2fx); goal <= 2x: %s\n", what, m, values.size(),
                floor, floor > 0 ? m / floor : 0.0, m <= 2 * floor ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseOptions(argc, argv, "bus-peers-bench", false);
    if (!parsed) return 2;
    Options options = *parsed;
    if (options.runs == 20) options.runs = 10;
    const fs::path root = runFolder("bus-peers-bench");
    if (root.empty()) return 1;
    const std::string request = readAll(ZADADIZU_SOURCE_DIR "/tests/fixtures/hooks/claude/bash-PermissionRequest.json");
    const std::string session = "c3526211-74fe-4ea8-9a5f-23af370950fd";
    // A request of its own session each time, so no run finds an earlier one's decision.
    int requests = 0;
    auto payload = [&] {
        std::string text = request;
        char tail[13];
        std::snprintf(tail, sizeof tail, "%012d", ++requests);
        for (std::size_t at; (at = text.find(session)) != std::string::npos;)
            text.replace(at, session.size(), session.substr(0, 24) + tail);
        return text;
    };

    auto server = testsupport::XServer::start();
    if (!server) {
        std::fprintf(stderr, "bus-peers-bench: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    const std::string display = server->display();
    Screen screen(display);
    if (!screen.ok()) return 1;
    screen.coverWithWhite();

    // The private session bus, for the program (inherited) and the peers.
    const std::string address = "unix:path=" + (root / "bus").string();
    const int bus =
        veviva::ChildProcess::spawn({.executable = "/usr/bin/dbus-daemon",
                                     .arguments = {"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                                   "--address=" + address, "--nofork", "--nopidfile"},
                                     .nullInput = true});
    if (bus <= 0 || !waitFor([&] { return fs::exists(root / "bus"); }, 30s)) {
        std::fprintf(stderr, "bus-peers-bench: dbus-daemon did not start\n");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const std::map<std::string, std::string> peerEnvironment = {
        {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"DBUS_SESSION_BUS_ADDRESS", address}};
    const std::string peers = ZADADIZU_SOURCE_DIR "/tests/Peers/Bus/status_items.py";
    testsupport::PeerProcess watcher("/usr/bin/python3", {peers, "watcher"}, peerEnvironment);
    if (!heard(watcher, "ready", 30)) {
        std::fprintf(stderr, "bus-peers-bench: the watcher did not start\n");
        return 1;
    }
    const auto crowd = [&](int count, int side) {
        return std::make_unique<testsupport::PeerProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{peers, "crowd", std::to_string(count), std::to_string(side), "tell"}, peerEnvironment);
    };
    constexpr int listed = 256;  // the items the program lists and reads; the rest wait in line

    const fs::path probe = root / "probe.json";
    const fs::path veviva = root / "veviva";
    pid_t program = startReturningProgram(options.zadadizu, root, display);
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "bus-peers-bench: %s (log in %s)\n", why, (root / "program.log").c_str());
        if (program > 0) {
            ::kill(program, SIGTERM);
            ::waitpid(program, nullptr, 0);
        }
        return 1;
    };
    if (program < 0) return fail("the first start never showed the island");
    const auto up = [&] {
        return waitFor([&] { return widgetFrom(probe, "island").has_value() && fs::exists(veviva / "hooks.sock"); }, 120s,
                       100ms);
    };
    if (!up()) return fail("the island never showed");

    // Memory: at rest, with 300 items of 1024 × 1024 pictures once the listed ones answered, and
    // after they went.
    std::this_thread::sleep_for(10s);
    const double restRSS = rssMB(program);
    double picturesRSS = 0, afterRSS = 0;
    {
        auto large = crowd(300, 1024);
        if (!heard(*large, "answered " + std::to_string(listed), 600)) return fail("the large items were never all read");
        std::this_thread::sleep_for(3s);
        picturesRSS = rssMB(program);
    }
    std::this_thread::sleep_for(5s);
    afterRSS = rssMB(program);

    // Signal storms: CPU per second of the program, quiet and while items storm.
    const auto perSecond = [&](double seconds) {
        const double before = cpuSeconds(program);
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return (cpuSeconds(program) - before) / std::chrono::duration<double>(Clock::now() - started).count();
    };
    const double quietCPU = perSecond(10);
    struct Storm {
        int items;
        double cpu = 0;
        long reads = 0, sent = 0;
        double seconds = 0;
    };
    std::vector<Storm> storms{{20}, {256}};
    for (Storm& storm : storms) {
        constexpr int stormSeconds = 20;
        testsupport::PeerProcess peer("/usr/bin/python3",
                                      {peers, "storm", std::to_string(storm.items), "100", std::to_string(stormSeconds)},
                                      peerEnvironment);
        if (!heard(peer, "storming", 600)) return fail("the storm's items were never all read");
        const double before = cpuSeconds(program);
        const auto started = Clock::now();
        std::optional<std::string> line;
        while ((line = peer.readLine(600)) && !line->starts_with("stormed ")) {}
        if (!line) return fail("the storm never ended");
        storm.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        storm.cpu = (cpuSeconds(program) - before) / storm.seconds;
        std::istringstream(line->substr(8)) >> storm.reads >> storm.sent;
    }
    std::this_thread::sleep_for(3s);

    benchload::Spinners load(options.busy);
    // Hook to card. The island's centre and the allow button as they look at rest.
    std::optional<std::array<int, 4>> panel = widgetFrom(probe, "island");
    if (!panel) return fail("no island");
    const int centre = (*panel)[0] + (*panel)[2] / 2;
    const int below = 34;  // just below the 30-point strip: the open surface's first frame covers it
    std::array<int, 4> allowRect{};
    std::vector<std::uint32_t> allowLook;
    {
        screen.moveTo(centre, 760);
        Hook hook(options.zadadizu, veviva, payload());
        std::optional<std::array<int, 4>> allow;
        if (!waitFor([&] { return (allow = widgetFrom(probe, "island.card.allow")).has_value(); }, 30s))
            return fail("no card for the first request");
        std::this_thread::sleep_for(3s);
        allowRect = *widgetFrom(probe, "island.card.allow");
        allowLook = screen.area(allowRect);
        screen.moveTo(allowRect[0] + allowRect[2] / 2, allowRect[1] + allowRect[3] / 2);
        screen.click();
        hook.decided(30s);
    }
    // One request: the times to its first frame and to its allow button readable; false when the
    // card never came.
    const auto measure = [&](std::vector<double>& frames, std::vector<double>& readables) {
        screen.moveTo(centre, 760);
        if (!waitFor([&] { return screen.pixel(centre, below) == white; }, 20s)) return false;
        const auto started = Clock::now();
        Hook hook(options.zadadizu, veviva, payload());
        std::optional<Clock::time_point> frame, readable;
        waitFor(
            [&] {
                if (!frame && screen.pixel(centre, below) != white) frame = Clock::now();
                if (!readable && looksLike(screen.area(allowRect), allowLook)) readable = Clock::now();
                return frame && readable;
            },
            60s, 1ms);
        if (!frame || !readable) return false;
        frames.push_back(milliseconds(started, *frame));
        readables.push_back(milliseconds(started, *readable));
        std::this_thread::sleep_for(1500ms);
        screen.moveTo(allowRect[0] + allowRect[2] / 2, allowRect[1] + allowRect[3] / 2);
        std::this_thread::sleep_for(500ms);
        screen.click();
        return hook.decided(30s);
    };

    std::vector<double> noneFrame, noneReadable, arrivingFrame, arrivingReadable, registeredFrame, registeredReadable,
        readFrame, readReadable;
    for (int i = 0; i < options.runs; ++i) {
        std::this_thread::sleep_for(1500ms);
        if (!measure(noneFrame, noneReadable)) return fail("no card with no items");
    }
    std::unique_ptr<testsupport::PeerProcess> items;
    for (int i = 0; i < options.runs; ++i) {
        // A new crowd each time: its arrival is what may stall the program.
        items.reset();
        std::this_thread::sleep_for(3s);
        items = crowd(3000, 22);
        if (!heard(*items, "registering", 60)) return fail("the crowd did not start");
        if (!measure(arrivingFrame, arrivingReadable)) return fail("no card while the items arrived");
        if (!heard(*items, "ready", 600)) return fail("the crowd never registered");
        if (!measure(registeredFrame, registeredReadable)) return fail("no card just after the items registered");
        if (!heard(*items, "answered " + std::to_string(listed), 600)) return fail("the listed items were never all read");
        if (!measure(readFrame, readReadable)) return fail("no card once the items were read");
    }
    items.reset();

    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    program = -1;
    veviva::ChildProcess::stop(bus, 1.0);
    if (!options.keep) fs::remove_all(root);

    std::printf("status items on the session bus, %d runs each (%s):\n", options.runs, benchload::describe(load).c_str());
    report("hook to first frame, 3,000 items arriving", arrivingFrame, median(noneFrame));
    report("hook to first frame, just after they registered", registeredFrame, median(noneFrame));
    report("hook to first frame, the listed ones read", readFrame, median(noneFrame));
    report("hook to allow readable, 3,000 items arriving", arrivingReadable, median(noneReadable));
    report("hook to allow readable, just after they registered", registeredReadable, median(noneReadable));
    report("hook to allow readable, the listed ones read", readReadable, median(noneReadable));
    std::printf(
        "  RSS: at rest %.1f MB; 300 items of 1024 x 1024 pictures (%d read) %.1f MB (+%.1f MB); after they went %.1f MB\n",
        restRSS, listed, picturesRSS, picturesRSS - restRSS, afterRSS);
    std::printf("  CPU: quiet %.3f s/s\n", quietCPU);
    for (const Storm& storm : storms)
        std::printf("  CPU: %d items storming (%ld signals in %.1f s, %.0f/s): %.3f s/s; %ld reads of their properties\n",
                    storm.items, storm.sent, storm.seconds, storm.sent / storm.seconds, storm.cpu, storm.reads);
    const auto list = [](const char* name, const std::vector<double>& values) {
        std::printf("  %s:", name);
        for (double v : values) std::printf(" %.1f", v);
        std::printf("\n");
    };
    list("none, frame", noneFrame);
    list("none, readable", noneReadable);
    list("arriving, frame", arrivingFrame);
    list("registered, frame", registeredFrame);
    list("read, frame", readFrame);
    return 0;
}
