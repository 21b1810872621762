// How long a hover takes to open the island, from the pointer's arrival to the first expanded
// frame on screen and to the top row (the expanded header) readable, on a private desktop
// without a compositor.
//
// It starts Xvfb and openbox, lays a white window over the whole screen (the desktop behind
// the island), starts Zadadizu as a returning user has it (a first start made the
// configuration; the second, in the background, shows nothing but the island), opens the
// island once by hovering and notes how its header looks at rest, and then, `--runs` times:
// takes the pointer away until the island is compact and quiet, moves it onto the compact
// strip, and notes when the X server has made that move (XTest, then a round trip on this
// program's own connection), when the first pixel below the strip turns black on the screen
// (the surface's first frame past the strip) and when the header's area reads as it does at
// rest (all but a few of its pixels).
//
//   hover-bench --zadadizu PATH [--runs 20] [--keep]
//
// Goal: the design's 0.15 s hover delay plus at most one frame (1/60 s), for both.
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
    const pid_t program = startReturningProgram(options.zadadizu, root, display);
    std::optional<std::array<int, 4>> panel;
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "hover-bench: %s (log in %s)\n", why, (root / "program.log").c_str());
        if (program > 0) {
            ::kill(program, SIGTERM);
            ::waitpid(program, nullptr, 0);
        }
        return 1;
    };
    if (program < 0) return fail("the first start never showed the island");
    if (!waitFor([&] { return (panel = widgetFrom(probe, "island")).has_value(); }, 120s, 100ms))
        return fail("the island never showed");
    const int centre = (*panel)[0] + (*panel)[2] / 2;
    const int below = 34;  // just below the 30-point strip: the open surface's first frame covers it

    // The header at rest, the pointer where the runs leave it.
    screen.moveTo(centre, 700);
    std::this_thread::sleep_for(3s);
    screen.moveTo(centre, 12);
    std::optional<std::array<int, 4>> header;
    if (!waitFor([&] { return (header = widgetFrom(probe, "header")).has_value(); }, 20s)) return fail("no header");
    std::this_thread::sleep_for(1500ms);
    header = widgetFrom(probe, "header");
    if (!header) return fail("the header went");
    const std::vector<std::uint32_t> headerLook = screen.area(*header);

    std::vector<double> latencies, readable;
    for (int i = 0; i < options.runs; ++i) {
        screen.moveTo(centre, 700);
        if (!waitFor([&] { return screen.pixel(centre, below) == white; }, 10s)) return fail("the island did not close");
        // Quiet: the island back at rest, nothing of the last run still moving.
        std::this_thread::sleep_for(1500ms);
        const auto arrived = screen.moveTo(centre, 12);
        std::optional<Clock::time_point> drawn, read;
        waitFor(
            [&] {
                if (!drawn && screen.pixel(centre, below) != white) drawn = Clock::now();
                if (!read && looksLike(screen.area(*header), headerLook)) read = Clock::now();
                return drawn && read;
            },
            5000ms, 1ms);
        if (!drawn) return fail("the island did not open");
        if (!read) return fail("the header never read as it does at rest");
        latencies.push_back(milliseconds(arrived, *drawn));
        readable.push_back(milliseconds(arrived, *read));
    }
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    if (!options.keep) fs::remove_all(root);

    const double floor = 150.0, goal = 150.0 + 1000.0 / 60;
    std::printf("hover, %zu runs (the pointer moved by the server to pixels on screen; load average %s):\n",
                latencies.size(), loadAverage().c_str());
    for (const auto& [what, values] : {std::pair{"first expanded frame", &latencies}, std::pair{"top row readable", &readable}}) {
        std::vector<double> sorted = *values;
        std::sort(sorted.begin(), sorted.end());
        const double m = median(*values);
        std::printf("  %-22s median %.1f ms, min %.1f ms, max %.1f ms; %.2fx the floor (the 0.15 s hover delay); "
                    "goal %.1f ms: %s\n",
                    what, m, sorted.front(), sorted.back(), m / floor, goal, m <= goal ? "met" : "missed");
        std::printf("    runs:");
        for (double l : *values) std::printf(" %.1f", l);
        std::printf("\n");
    }
    return 0;
}
