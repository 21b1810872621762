// How long a hover takes to open the island, from the pointer's arrival to the first expanded
// frame on screen, on a private desktop without a compositor.
//
// It starts Xvfb and openbox, lays a white window over the whole screen (the desktop behind
// the island), starts Zadadizu with a private home, and then, `--runs` times: takes the
// pointer away until the island is compact and quiet, moves it onto the compact strip, and
// notes when the X server's raw motion event for that move reaches this program (XInput 2.2,
// its own connection) and when the first pixel below the strip turns black on the screen
// (the surface's first frame past the strip). The figure is the time between the two.
//
//   hover-bench --zadadizu PATH [--runs 20] [--keep]
//
// Goal: the design's 0.15 s hover delay plus at most one frame (1/60 s).
#include "tests/Support/XServer.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;

struct Options {
    std::string zadadizu;
    int runs = 20;
    bool keep = false;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = 20ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

int run(const std::vector<std::string>& arguments, const std::string& display) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Screen {
public:
    explicit Screen(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Screen() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_connection_t* raw() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    std::uint32_t pixel(int x, int y) {
        auto* reply = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
            nullptr);
        std::uint32_t value = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4) std::memcpy(&value, xcb_get_image_data(reply), 4);
        std::free(reply);
        return value & 0xFFFFFFu;
    }

    // The desktop behind the island: white over the whole screen.
    void coverWithWhite() {
        const xcb_window_t w = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen_->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root(), 0, 0, screen_->width_in_pixels, screen_->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &desktop);
        xcb_map_window(c_, w);
        xcb_flush(c_);
    }

    // XInput 2.2 raw motion of every master device, on the root.
    bool listenForMotion() {
        const auto* extension = xcb_get_extension_data(c_, &xcb_input_id);
        if (!extension || !extension->present) return false;
        opcode_ = extension->major_opcode;
        auto* version = xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
        const bool ok = version && (version->major_version > 2 || version->minor_version >= 2);
        std::free(version);
        if (!ok) return false;
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c_, root(), 1, &mask.head);
        xcb_flush(c_);
        return true;
    }
    void dropEvents() {
        while (auto* e = xcb_poll_for_event(c_)) std::free(e);
    }
    // When the next raw motion arrives (read as soon as the connection says so).
    std::optional<Clock::time_point> nextMotion(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            while (auto* e = xcb_poll_for_event(c_)) {
                const bool motion = (e->response_type & 0x7f) == XCB_GE_GENERIC &&
                                    reinterpret_cast<xcb_ge_generic_event_t*>(e)->extension == opcode_ &&
                                    reinterpret_cast<xcb_ge_generic_event_t*>(e)->event_type == XCB_INPUT_RAW_MOTION;
                std::free(e);
                if (motion) return Clock::now();
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    }
    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
    std::uint8_t opcode_ = 0;
};

// The island's panel rectangle from the interface probe: x, y, width, height.
std::optional<std::array<int, 4>> panelFrom(const fs::path& probe) {
    std::ifstream in(probe);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find("\"island\"");
    if (at == std::string::npos) return std::nullopt;
    auto field = [&](const char* name) -> std::optional<int> {
        const auto f = text.find(std::string("\"") + name + "\":", at);
        if (f == std::string::npos) return std::nullopt;
        return std::atoi(text.c_str() + f + std::strlen(name) + 3);
    };
    auto x = field("x"), y = field("y"), w = field("w"), h = field("h");
    if (!x || !y || !w || !h) return std::nullopt;
    return std::array<int, 4>{*x, *y, *w, *h};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--zadadizu" && i + 1 < argc) options.zadadizu = argv[++i];
        else if (a == "--runs" && i + 1 < argc) options.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") options.keep = true;
        else {
            std::fprintf(stderr, "usage: hover-bench --zadadizu PATH [--runs 20] [--keep]\n");
            return 2;
        }
    }
    if (options.zadadizu.empty()) {
        std::fprintf(stderr, "hover-bench: --zadadizu is required\n");
        return 2;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hover-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    for (const char* folder : {"home", "veviva", "run", "home/.config", "home/.codex", "home/.claude", "home/.gemini"})
        fs::create_directories(root / folder);
    ::chmod((root / "run").c_str(), 0700);

    auto server = testsupport::XServer::start();
    if (!server) {
        std::fprintf(stderr, "hover-bench: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    const std::string display = server->display();
    Screen screen(display);
    if (!screen.ok() || !screen.listenForMotion()) {
        std::fprintf(stderr, "hover-bench: no XInput 2.2 on the private server\n");
        return 1;
    }
    screen.coverWithWhite();

    const fs::path probe = root / "probe.json";
    const pid_t program = ::fork();
    if (program == 0) {
        const int out = ::open((root / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const fs::path home = root / "home";
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", home.string()},
                 {"VEVIVA_HOME", (root / "veviva").string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_RUNTIME_DIR", (root / "run").string()},
                 {"CLAUDE_CONFIG_DIR", (home / ".claude").string()},
                 {"CODEX_HOME", (home / ".codex").string()},
                 {"DISPLAY", display},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"ZADADIZU_UI_PROBE", probe.string()},
                 {"HTTPS_PROXY", "http://127.0.0.1:9"},
                 {"HTTP_PROXY", "http://127.0.0.1:9"}})
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execl(options.zadadizu.c_str(), options.zadadizu.c_str(), "--background", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::optional<std::array<int, 4>> panel;
    if (!waitFor([&] { return (panel = panelFrom(probe)).has_value(); }, 120s, 100ms)) {
        std::fprintf(stderr, "hover-bench: the island never showed (log in %s)\n", (root / "program.log").c_str());
        ::kill(program, SIGTERM);
        ::waitpid(program, nullptr, 0);
        return 1;
    }
    const int centre = (*panel)[0] + (*panel)[2] / 2;
    const int below = 34;  // just below the 30-point strip: the open surface's first frame covers it
    const std::string xdotool = "/usr/bin/xdotool";

    std::vector<double> latencies;
    for (int i = 0; i < options.runs; ++i) {
        run({xdotool, "mousemove", std::to_string(centre), "700"}, display);
        if (!waitFor([&] { return screen.pixel(centre, below) == white; }, 10s)) {
            std::fprintf(stderr, "hover-bench: the island did not close\n");
            break;
        }
        // Quiet: the island back at rest, nothing of the last run still moving.
        std::this_thread::sleep_for(1500ms);
        screen.dropEvents();
        run({xdotool, "mousemove", std::to_string(centre), "12"}, display);
        const auto arrived = screen.nextMotion(5000ms);
        if (!arrived) {
            std::fprintf(stderr, "hover-bench: no motion event\n");
            break;
        }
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
        latencies.push_back(std::chrono::duration<double, std::milli>(*drawn - *arrived).count());
    }
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    if (!options.keep) fs::remove_all(root);
    if (latencies.empty()) return 1;

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    const double floor = 150.0, goal = 150.0 + 1000.0 / 60;
    std::printf("hover to first expanded frame, %zu runs (pointer event arrival to pixels on screen):\n", sorted.size());
    std::printf("  median %.1f ms, min %.1f ms, max %.1f ms\n", median, sorted.front(), sorted.back());
    std::printf("  floor (the 0.15 s hover delay) %.1f ms: median %.2fx the floor; goal %.1f ms: %s\n", floor,
                median / floor, goal, median <= goal ? "met" : "missed");
    std::printf("  runs:");
    for (double l : latencies) std::printf(" %.1f", l);
    std::printf("\n");
    return 0;
}
