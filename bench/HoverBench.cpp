// How long a hover takes to open the island, from the pointer's arrival to the first expanded
// frame on screen, on a private desktop without a compositor.
//
// It starts Xvfb and openbox, lays a white window over the whole screen (the desktop behind
// the island), starts Zadadizu with a private home, and then, `--runs` times: takes the
// pointer away until the island is compact and quiet, moves it onto the compact strip, and
// notes when the X server has made that move (XTest, then a round trip on this program's own
// connection) and when the first pixel below the strip turns black on the screen (the
// surface's first frame past the strip). The figure is the time between the two.
//
//   hover-bench --zadadizu PATH [--runs 20] [--keep]
//
// Goal: the design's 0.15 s hover delay plus at most one frame (1/60 s).
#include "bench/DesktopBench.h"
#include "tests/Support/XServer.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

using namespace desktopbench;

int main(int argc, char** argv) {
    const auto parsed = parseOptions(argc, argv, "hover-bench", false);
    if (!parsed) return 2;
    const Options& options = *parsed;
    const fs::path root = runFolder("hover-bench");
    if (root.empty()) return 1;

    auto server = testsupport::XServer::start();
    if (!server) {
        std::fprintf(stderr, "hover-bench: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    const std::string display = server->display();
    Screen screen(display);
    if (!screen.ok()) {
        std::fprintf(stderr, "hover-bench: no connection to the private server\n");
        return 1;
    }
    screen.coverWithWhite();

    const fs::path probe = root / "probe.json";
    const pid_t program = startProgram(options.zadadizu, root, display);
    std::optional<std::array<int, 4>> panel;
    if (!waitFor([&] { return (panel = widgetFrom(probe, "island")).has_value(); }, 120s, 100ms)) {
        std::fprintf(stderr, "hover-bench: the island never showed (log in %s)\n", (root / "program.log").c_str());
        ::kill(program, SIGTERM);
        ::waitpid(program, nullptr, 0);
        return 1;
    }
    const int centre = (*panel)[0] + (*panel)[2] / 2;
    const int below = 34;  // just below the 30-point strip: the open surface's first frame covers it

    std::vector<double> latencies;
    for (int i = 0; i < options.runs; ++i) {
        screen.moveTo(centre, 700);
        if (!waitFor([&] { return screen.pixel(centre, below) == white; }, 10s)) {
            std::fprintf(stderr, "hover-bench: the island did not close\n");
            break;
        }
        // Quiet: the island back at rest, nothing of the last run still moving.
        std::this_thread::sleep_for(1500ms);
        const auto arrived = screen.moveTo(centre, 12);
        std::optional<Clock::time_point> drawn;
        waitFor([&] {
            if (screen.pixel(centre, below) == white) return false;
            drawn = Clock::now();
            return true;
        }, 5000ms, 1ms);
        if (!drawn) {
            std::fprintf(stderr, "hover-bench: the island did not open\n");
            break;
        }
        latencies.push_back(milliseconds(arrived, *drawn));
    }
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    if (!options.keep) fs::remove_all(root);
    if (latencies.empty()) return 1;

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double median = desktopbench::median(latencies);
    const double floor = 150.0, goal = 150.0 + 1000.0 / 60;
    std::printf("hover to first expanded frame, %zu runs (the pointer moved by the server to pixels on screen):\n", sorted.size());
    std::printf("  median %.1f ms, min %.1f ms, max %.1f ms\n", median, sorted.front(), sorted.back());
    std::printf("  floor (the 0.15 s hover delay) %.1f ms: median %.2fx the floor; goal %.1f ms: %s\n", floor,
                median / floor, goal, median <= goal ? "met" : "missed");
    std::printf("  runs:");
    for (double l : latencies) std::printf(" %.1f", l);
    std::printf("\n");
    return 0;
}
