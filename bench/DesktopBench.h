#pragma once
// What the benchmarks on a private desktop share: waits, one X connection that reads pixels,
// covers the screen in white and moves and clicks the pointer as a device would (XTest), a
// widget's frame from the program's interface probe, and starting Zadadizu with a private home.
#include "bench/BusyLoad.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktopbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = 20ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU time a process has used so far, user and system, from /proc.
inline double cpuSeconds(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

inline double milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class Screen {
public:
    explicit Screen(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Screen() { xcb_disconnect(c_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_connection_t* raw() const { return c_; }
    xcb_window_t root() const { return screen_->root; }
    xcb_screen_t* screen() const { return screen_; }

    std::uint32_t pixel(int x, int y) {
        auto* reply = xcb_get_image_reply(c_,
                                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<std::int16_t>(x),
                                                        static_cast<std::int16_t>(y), 1, 1, ~0u),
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

    // Moves the pointer there as a device would (XTest); when the server has done it (a round
    // trip after the request), which is when the clients hear of the move.
    Clock::time_point moveTo(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return Clock::now();
    }

    // A click of the first button where the pointer is, as a device would make it (XTest): the
    // press and at once the release. When the press left for the server, which is when the
    // user's wait starts; it returns once the server has done both (a round trip after them).
    Clock::time_point click() {
        const auto pressed = Clock::now();
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return pressed;
    }

    // The pixels of a rectangle of the screen, row by row (24-bit colours).
    std::vector<std::uint32_t> area(const std::array<int, 4>& rect) {
        std::vector<std::uint32_t> pixels;
        auto* reply =
            xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<std::int16_t>(rect[0]),
                                              static_cast<std::int16_t>(rect[1]), static_cast<std::uint16_t>(rect[2]),
                                              static_cast<std::uint16_t>(rect[3]), ~0u),
                                nullptr);
        const std::size_t count = static_cast<std::size_t>(rect[2]) * static_cast<std::size_t>(rect[3]);
        if (reply && xcb_get_image_data_length(reply) >= static_cast<int>(count * 4)) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
            for (std::size_t i = 0; i < count; ++i) pixels.push_back(data[i] & 0xFFFFFFu);
        }
        std::free(reply);
        return pixels;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
};

// A named widget's frame (x, y, width, height) from the interface probe, while it is visible.
inline std::optional<std::array<int, 4>> widgetFrom(const fs::path& probe, const std::string& name) {
    std::ifstream in(probe);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find("\"" + name + "\"");
    if (at == std::string::npos) return std::nullopt;
    const auto end = text.find('}', at);
    auto field = [&](const char* key) -> std::optional<int> {
        const auto f = text.find(std::string("\"") + key + "\":", at);
        if (f == std::string::npos || f > end) return std::nullopt;
        return std::atoi(text.c_str() + f + std::strlen(key) + 3);
    };
    const auto visible = text.find("\"visible\": true", at);
    if (visible == std::string::npos || visible > end) return std::nullopt;
    auto x = field("x"), y = field("y"), w = field("w"), h = field("h");
    if (!x || !y || !w || !h) return std::nullopt;
    return std::array<int, 4>{*x, *y, *w, *h};
}

// Zadadizu in the background with a private home under `root` (home, veviva, run), its
// output in root/program.log and, with `probe`, its interface probe in root/probe.json. The
// probe is the tests' view of the program, which a user's program does not run: benchmarks
// learn where things are with it and measure a program without it. Without `background` it
// starts as a user starts it from the menu: its welcome window opens.
inline pid_t startProgram(const std::string& executable, const fs::path& root, const std::string& display, bool probe = true,
                          bool background = true) {
    for (const char* folder : {"home", "veviva", "run", "home/.config", "home/.codex", "home/.claude", "home/.gemini"})
        fs::create_directories(root / folder);
    for (const char* folder : {"veviva", "run"}) fs::permissions(root / folder, fs::perms::owner_all);
    const pid_t program = ::fork();
    if (program == 0) {
        const int out = ::open((root / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const fs::path home = root / "home";
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"HOME", home.string()},
                                                              {"VEVIVA_HOME", (root / "veviva").string()},
                                                              {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                              {"XDG_RUNTIME_DIR", (root / "run").string()},
                                                              {"CLAUDE_CONFIG_DIR", (home / ".claude").string()},
                                                              {"CODEX_HOME", (home / ".codex").string()},
                                                              {"DISPLAY", display},
                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                              {"HTTPS_PROXY", "http://127.0.0.1:9"},
                                                              {"HTTP_PROXY", "http://127.0.0.1:9"}})
            ::setenv(name.c_str(), value.c_str(), 1);
        if (probe) ::setenv("ZADADIZU_UI_PROBE", (root / "probe.json").c_str(), 1);
        else ::unsetenv("ZADADIZU_UI_PROBE");
        if (background) ::execl(executable.c_str(), executable.c_str(), "--background", static_cast<char*>(nullptr));
        else ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return program;
}

// The same as a returning user has it: a first start makes the configuration and hooks (and
// shows the onboarding window), then ends; the second, in the background, shows nothing but
// the island. False when the first start never showed its island.
inline pid_t startReturningProgram(const std::string& executable, const fs::path& root, const std::string& display,
                                   bool probe = true) {
    const pid_t first = startProgram(executable, root, display);
    const bool shown = waitFor([&] { return widgetFrom(root / "probe.json", "island").has_value(); }, 120s, 100ms);
    ::kill(first, SIGTERM);
    ::waitpid(first, nullptr, 0);
    if (!shown) return -1;
    // What the second start makes: waited for afresh.
    fs::remove(root / "probe.json");
    fs::remove(root / "veviva" / "hooks.sock");
    return startProgram(executable, root, display, probe);
}

// Ends a program started here and starts it again without the probe, as the user runs it;
// -1 when its hook socket never came back.
inline pid_t restartWithoutProbe(pid_t program, const std::string& executable, const fs::path& root,
                                 const std::string& display, bool background = true) {
    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    fs::remove(root / "veviva" / "hooks.sock");
    const pid_t again = startProgram(executable, root, display, false, background);
    if (!waitFor([&] { return fs::exists(root / "veviva" / "hooks.sock"); }, 120s, 100ms)) return -1;
    return again;
}

// The options every desktop benchmark takes: --zadadizu PATH [--runs N] [--seconds S] [--busy N] [--keep].
struct Options {
    std::string zadadizu;
    int runs = 20;
    int seconds = 60;  // only where the benchmark measures over a window
    int busy = 0;      // spinning processes of the bench's own beside the program
    bool keep = false;
};

// Nothing (after a usage line) when the arguments are wrong.
inline std::optional<Options> parseOptions(int argc, char** argv, const char* name, bool takesSeconds) {
    Options options;
    bool understood = true;
    for (int i = 1; i < argc && understood; ++i) {
        const std::string a = argv[i];
        if (a == "--zadadizu" && i + 1 < argc) options.zadadizu = argv[++i];
        else if (a == "--runs" && i + 1 < argc) options.runs = std::max(1, std::atoi(argv[++i]));
        else if (takesSeconds && a == "--seconds" && i + 1 < argc) options.seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--busy" && i + 1 < argc) options.busy = std::max(0, std::atoi(argv[++i]));
        else if (a == "--keep") options.keep = true;
        else understood = false;
    }
    if (!understood || options.zadadizu.empty()) {
        std::fprintf(stderr, "usage: %s --zadadizu PATH [--runs 20]%s [--busy N] [--keep]\n", name,
                     takesSeconds ? " [--seconds 60]" : "");
        return std::nullopt;
    }
    return options;
}

// A new folder of this run's own under $TMPDIR (else /tmp); empty when it cannot be made.
inline fs::path runFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Whether an area reads as it did: all but a few of its pixels (an edge's antialiasing) within a
// little of the reference's colour.
inline bool looksLike(const std::vector<std::uint32_t>& pixels, const std::vector<std::uint32_t>& reference) {
    if (pixels.empty() || pixels.size() != reference.size()) return false;
    std::size_t off = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((pixels[i] >> shift) & 0xFF),
                      b = static_cast<int>((reference[i] >> shift) & 0xFF);
            if (std::abs(a - b) > 12) {
                ++off;
                break;
            }
        }
    return off * 50 <= pixels.size();
}

using benchload::loadAverage;

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace desktopbench
