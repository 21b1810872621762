// How long a hover takes to open the island, from the pointer's arrival to what the user reads:
// the first expanded frame on screen, the header and the first session row readable, on a
// private desktop without a compositor, beside a floor taken in the same run.
//
// It starts Xvfb and openbox, lays a white window over the whole screen (the desktop behind
// the island), makes a Codex home of a dozen recent sessions, starts Zadadizu as a returning
// user has it (a first start made the configuration; the second, in the background, shows
// nothing but the island), opens the island once by hovering and notes where its header and its
// first session row are (from the program's interface probe) and how they look at rest, starts it
// again without the probe (as a user runs it), and then, `--runs` times: takes the pointer away until the
// island is compact and quiet, moves it onto the compact strip, and notes when the X server
// has made that move (XTest, then a round trip on this program's own connection), when the
// first pixel below the strip turns black on the screen (the surface's first frame past the
// strip) and when the header's and the first row's areas read as they do at rest (all but a
// few of their pixels).
//
// The floor: a window of the bench's own that, told by the X server that the pointer entered
// it, waits the design's 0.15 s hover delay and then shows a black square; from the same kind
// of move to that square on screen. It prices the pointer event's way to a client, a timer and
// a frame on this machine at this moment.
//
//   hover-bench --zadadizu PATH [--runs 20] [--busy N] [--keep]
//
// With --busy, N processes of the bench's own spin beside the program (and the floor) for the
// whole run.
//
// Goal: the first session row readable within the hover delay plus one frame (166.7 ms) on a
// quiet machine, within 200 ms beside a load.
#include "bench/AgentHomes.h"
#include "bench/DesktopBench.h"
#include "tests/Support/XServer.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>

using namespace desktopbench;

namespace {

constexpr double hoverDelay = 0.15;

// The visible widget whose name starts with `prefix` that lies highest in the probe (the first
// row of a list), as x, y, width, height.
std::optional<std::array<int, 4>> topmostWidget(const fs::path& probe, const std::string& prefix) {
    std::ifstream in(probe);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::array<int, 4>> best;
    for (std::size_t at = text.find("\"" + prefix); at != std::string::npos; at = text.find("\"" + prefix, at + 1)) {
        const std::size_t nameEnd = text.find('"', at + 1);
        if (nameEnd == std::string::npos) break;
        if (auto frame = widgetFrom(probe, text.substr(at + 1, nameEnd - at - 1)))
            if (!best || (*frame)[1] < (*best)[1]) best = frame;
    }
    return best;
}

// The floor's window: on its own connection and thread. The pointer entering it starts the
// hover delay, after which a black square fills it; reset() takes the square away.
class HoverFloor {
public:
    HoverFloor(const std::string& display, int x, int y, int size)
        : c_(xcb_connect(display.c_str(), nullptr)), x_(x), y_(y), size_(size) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_ENTER_WINDOW};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        square_ = xcb_generate_id(c_);
        const std::uint32_t black[] = {screen->black_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, square_, window_, 0, 0, static_cast<std::uint16_t>(size),
                          static_cast<std::uint16_t>(size), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, black);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        thread_ = std::thread([this] { loop(); });
    }
    ~HoverFloor() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    bool ok() const { return !xcb_connection_has_error(c_); }
    int centreX() const { return x_ + size_ / 2; }
    int centreY() const { return y_ + size_ / 2; }
    void reset() {
        std::lock_guard lock(mutex_);
        entered_.reset();
        xcb_unmap_window(c_, square_);
        xcb_flush(c_);
    }

private:
    void loop() {
        while (!stop_) {
            int wait = 20;
            {
                std::lock_guard lock(mutex_);
                if (entered_) {
                    const auto due =
                        *entered_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(hoverDelay));
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                    if (left <= 0) {
                        xcb_map_window(c_, square_);
                        xcb_flush(c_);
                        entered_.reset();
                    } else {
                        wait = static_cast<int>(std::min<long long>(wait, left));
                    }
                }
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, wait);
            std::lock_guard lock(mutex_);
            while (auto* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7f) == XCB_ENTER_NOTIFY) entered_ = Clock::now();
                std::free(e);
            }
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0, square_ = 0;
    int x_, y_, size_;
    std::optional<Clock::time_point> entered_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

struct Series {
    const char* what;
    std::vector<double> values;
};

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parseOptions(argc, argv, "hover-bench", false);
    if (!parsed) return 2;
    const Options& options = *parsed;
    const fs::path root = runFolder("hover-bench");
    if (root.empty()) return 1;
    const std::string loadBefore = loadAverage();
    benchload::Spinners load(options.busy);

    // A dozen Codex sessions of the last quarter hour: the list has rows to read.
    const veviva::Date now = std::chrono::time_point_cast<veviva::Date::duration>(std::chrono::system_clock::now());
    benchhomes::makeCodexHome(root / "home/.codex", fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex",
                              {.threads = 12, .rollouts = 12}, now);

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
    HoverFloor floorWindow(display, 200, 600, 60);
    if (!floorWindow.ok()) {
        std::fprintf(stderr, "hover-bench: the floor's window failed\n");
        return 1;
    }

    const fs::path probe = root / "probe.json";
    pid_t program = startReturningProgram(options.zadadizu, root, display);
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

    // The header and the first row at rest, the pointer where the runs leave it.
    screen.moveTo(centre, 700);
    std::this_thread::sleep_for(3s);
    screen.moveTo(centre, 12);
    std::optional<std::array<int, 4>> header, row;
    if (!waitFor([&] { return (header = widgetFrom(probe, "header")).has_value(); }, 20s)) return fail("no header");
    if (!waitFor([&] { return (row = topmostWidget(probe, "island.row.")).has_value(); }, 20s))
        return fail("no session row");
    std::this_thread::sleep_for(1500ms);
    header = widgetFrom(probe, "header");
    row = topmostWidget(probe, "island.row.");
    if (!header || !row) return fail("the header or the first row went");
    const std::vector<std::uint32_t> headerLook = screen.area(*header);
    const std::vector<std::uint32_t> rowLook = screen.area(*row);
    // Measured as the user runs it: without the tests' probe.
    screen.moveTo(centre, 700);
    program = restartWithoutProbe(program, options.zadadizu, root, display);
    if (program < 0) return fail("the program did not start again");
    if (!waitFor([&] { return screen.pixel(centre, 5) == black; }, 60s)) return fail("the island did not show again");

    Series frame{"first expanded frame"}, headerRead{"header readable"}, rowRead{"first session row readable"},
        floorRead{"floor (delay, then a square)"};
    for (int i = 0; i < options.runs; ++i) {
        screen.moveTo(centre, 700);
        if (!waitFor([&] { return screen.pixel(centre, below) == white; }, 10s)) return fail("the island did not close");
        // Quiet: the island back at rest, nothing of the last run still moving.
        std::this_thread::sleep_for(1500ms);
        const auto arrived = screen.moveTo(centre, 12);
        std::optional<Clock::time_point> drawn, headerAt, rowAt;
        waitFor(
            [&] {
                if (!drawn && screen.pixel(centre, below) != white) drawn = Clock::now();
                if (!headerAt && looksLike(screen.area(*header), headerLook)) headerAt = Clock::now();
                if (!rowAt && looksLike(screen.area(*row), rowLook)) rowAt = Clock::now();
                return drawn && headerAt && rowAt;
            },
            5000ms, 1ms);
        if (!drawn) return fail("the island did not open");
        if (!headerAt) return fail("the header never read as it does at rest");
        if (!rowAt) return fail("the first row never read as it does at rest");
        frame.values.push_back(milliseconds(arrived, *drawn));
        headerRead.values.push_back(milliseconds(arrived, *headerAt));
        rowRead.values.push_back(milliseconds(arrived, *rowAt));

        // The floor beside it, on the same desktop.
        screen.moveTo(floorWindow.centreX() - 100, floorWindow.centreY());
        floorWindow.reset();
        if (!waitFor([&] { return screen.pixel(floorWindow.centreX(), floorWindow.centreY()) == white; }, 10s))
            return fail("the floor's square did not go");
        std::this_thread::sleep_for(300ms);
        const auto entered = screen.moveTo(floorWindow.centreX(), floorWindow.centreY());
        std::optional<Clock::time_point> shown;
        waitFor(
            [&] {
                if (screen.pixel(floorWindow.centreX(), floorWindow.centreY()) != black) return false;
                shown = Clock::now();
                return true;
            },
            5000ms, 1ms);
        if (!shown) return fail("the floor's square never showed");
        floorRead.values.push_back(milliseconds(entered, *shown));
    }
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    if (!options.keep) fs::remove_all(root);

    const double floor = median(floorRead.values);
    const double goal = options.busy > 0 ? 200.0 : 1000 * hoverDelay + 1000.0 / 60;
    std::printf("hover, %d runs (the pointer moved by the server to pixels on screen; load average %s before, %s):\n",
                options.runs, loadBefore.c_str(), benchload::describe(load).c_str());
    for (const Series* series : {&floorRead, &frame, &headerRead, &rowRead}) {
        std::vector<double> sorted = series->values;
        std::sort(sorted.begin(), sorted.end());
        const double m = median(series->values);
        std::printf("  %-28s median %6.1f ms, min %6.1f, max %6.1f; %.2fx the floor", series->what, m, sorted.front(),
                    sorted.back(), floor > 0 ? m / floor : 0.0);
        if (series == &rowRead) std::printf("; goal %.1f ms: %s", goal, m <= goal ? "met" : "missed");
        std::printf("\n    runs:");
        for (double v : series->values) std::printf(" %.1f", v);
        std::printf("\n");
    }
    return median(rowRead.values) <= goal ? 0 : 3;
}
