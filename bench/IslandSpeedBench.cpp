// How fast the island answers a waiting agent, round by round beside floors in one run, on a
// private desktop without a compositor, with 50 finished sessions in the agents' homes:
//   - hook to card: the relay (`Zadadizu --hook claude`) started as the agent starts it and
//     waiting on its standard input; from the agent's write of a permission request there to
//     the island's first frame past its strip, and to the allow button's area readable (on
//     screen as it looks once the island rests: all but a few of its pixels);
//     floor: the same relay and write to a socket of this program that answers at once and
//     maps a window, to that window's first pixel on screen;
//   - click to reply: from the press of a click on the allow button (XTest, the release right
//     after it) to the relay's whole decision line printed; two floors: the same click on a
//     window of this program that writes a byte to a pipe on its release, and the same click on
//     that window writing the program's decision line, on its release, on the held connection of
//     the same relay (to a second socket of this program that holds it until the click), to the
//     relay's line printed: the relay is a hop no program can spare, so the goal beside a load
//     is judged against this second floor;
//   - CPU: the program's CPU over a window with one request waiting (the island open for it,
//     animations on) against the same window at rest before it; the program's RSS at the end of each.
// Each round measures the program, then its floors, so the machine's load falls on both alike.
// It learns where the allow button is through the program's interface probe (a first request),
// then starts the program again without the probe, as a user runs it, for all it measures.
//
//   island-speed-bench --zadadizu PATH [--runs 20] [--seconds 60] [--busy N] [--keep] [--front-window] [--welcome]
//
// With --busy, N processes of the bench's own spin beside the program for the whole run (a
// build on the user's machine): the floors are taken beside the same load.
// With --front-window, as on a user's desktop, another program's window is in front throughout
// (the window manager's active window, owned by a process that is not the agent's): the program
// asks about it when a request comes and when the card is pressed.
// With --welcome, the program is started as from the menu, its welcome window open and moving
// on the same main thread throughout, as at a first start.
//
// Goals: click to reply median <= 5 ms; hook to the allow button readable <= 50 ms and within 3x
// its floor (beside a load of --busy, each within 3x its floor, the click within 3x the relay's
// floor); a waiting request <= 1 % of one core and <= 76 MB resident.
#include "bench/AgentHomes.h"
#include "bench/DesktopBench.h"
#include "tests/Support/XServer.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

using namespace desktopbench;

namespace {

// The process's CPU ticks, waited-for children included.
long long ticksOf(pid_t pid) {
    const std::string text = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<long long> fields;
    for (std::size_t at = close + 2; at < text.size();) {
        auto end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        fields.push_back(std::atoll(text.c_str() + at));
        at = end + 1;
    }
    // utime is field 14; fields[0] is field 3.
    if (fields.size() < 15) return 0;
    return fields[11] + fields[12] + fields[13] + fields[14];
}

double cpuPercent(pid_t pid, int seconds) {
    const long long before = ticksOf(pid);
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    return 100.0 * double(ticksOf(pid) - before) / double(::sysconf(_SC_CLK_TCK)) / wall;
}

// The time a thread of the process ran, in ms (the scheduler's own count, finer than ticks).
double threadRunMs(pid_t pid, pid_t thread) {
    const std::string text = readAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/schedstat");
    return double(std::atoll(text.c_str())) / 1e6;
}

// The process's resident memory in MB.
double rssMB(pid_t pid) {
    const std::string text = readAll("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const auto at = text.find("\nRss:");
    return at == std::string::npos ? 0 : double(std::atoll(text.c_str() + at + 5)) / 1024.0;
}

// One relay run, started as the agent starts its hook: it waits on its standard input, a pipe
// this side writes the request into (the agent's write, where the user's wait starts); its
// standard output a pipe read here.
struct Relay {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string request;

    Relay(const std::string& zadadizu, const fs::path& veviva, const fs::path& payload) : request(readAll(payload)) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::setenv("VEVIVA_HOME", veviva.c_str(), 1);
            ::execl(zadadizu.c_str(), zadadizu.c_str(), "--hook", "claude", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    // Started and blocked reading its standard input: ready for the agent's write.
    bool reading(std::chrono::milliseconds limit = 30s) const {
        const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
        const std::string waiting = std::to_string(SYS_read) + " 0x0 ";
        return pid > 0 && waitFor([&] { return readAll(file).starts_with(waiting); }, limit, 1ms);
    }
    // The agent's write: the whole request, then its end. When it began.
    Clock::time_point write() {
        const auto at = Clock::now();
        for (std::size_t done = 0; done < request.size();) {
            const ssize_t n = ::write(input, request.data() + done, request.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(input);
        input = -1;
        return at;
    }
    ~Relay() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
    }
    // When it has printed its decision: a whole line, or all it prints (kept in `text`).
    std::optional<Clock::time_point> decided(std::chrono::milliseconds limit, std::string* text = nullptr) const {
        const auto deadline = Clock::now() + limit;
        std::string printed;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return printed.empty() ? std::nullopt : std::optional(Clock::now());
            printed.append(buffer, static_cast<std::size_t>(n));
            if (text) *text = printed;
            if (printed.find('\n') != std::string::npos) return Clock::now();
        }
    }
};

// A listening Unix socket at `path`; -1 when it cannot be made.
int listenAt(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A relay's request: read up to its line's end.
void readLine(int client) {
    std::string line;
    char buffer[65536];
    for (ssize_t n; line.find('\n') == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
}

// The floors' own window: on its connection, in its own thread. A line on the floor's hook
// socket maps it; a button released on it writes a byte to a pipe, or, while a relay waits on
// the held socket, writes `decision` on that relay's connection and ends it.
class FloorWindow {
public:
    FloorWindow(const std::string& display, const fs::path& socket, const fs::path& heldSocket, int x, int y, int size)
        : c_(xcb_connect(display.c_str(), nullptr)), x_(x), y_(y), size_(size) {
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_flush(c_);
        [[maybe_unused]] int made = ::pipe2(pressed_, O_CLOEXEC);
        listener_ = listenAt(socket);
        heldListener_ = listenAt(heldSocket);
        if (listener_ < 0 || heldListener_ < 0) failed_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    ~FloorWindow() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::close(heldListener_);
        if (held_ >= 0) ::close(held_);
        ::close(pressed_[0]);
        ::close(pressed_[1]);
        xcb_disconnect(c_);
    }
    bool ok() const { return !failed_ && !xcb_connection_has_error(c_); }
    int centreX() const { return x_ + size_ / 2; }
    int centreY() const { return y_ + size_ / 2; }
    void map(bool shown) {
        std::lock_guard lock(mutex_);
        if (shown) xcb_map_window(c_, window_);
        else xcb_unmap_window(c_, window_);
        xcb_flush(c_);
    }
    // What the window writes to a held relay on the next release.
    void setDecision(std::string line) {
        std::lock_guard lock(mutex_);
        decision_ = std::move(line);
    }
    // A relay's request was read on the held socket and its connection waits for the click.
    bool holding() {
        std::lock_guard lock(mutex_);
        return held_ >= 0;
    }
    std::optional<Clock::time_point> nextPress(std::chrono::milliseconds limit) const {
        pollfd fd{pressed_[0], POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        const auto at = Clock::now();
        char byte;
        [[maybe_unused]] auto n = ::read(pressed_[0], &byte, 1);
        return at;
    }

private:
    void loop() {
        while (!stop_) {
            pollfd fds[3] = {{listener_, POLLIN, 0}, {xcb_get_file_descriptor(c_), POLLIN, 0}, {heldListener_, POLLIN, 0}};
            ::poll(fds, 3, 50);
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    readLine(client);
                    map(true);
                    const char reply[] = "{}\n";
                    [[maybe_unused]] auto n = ::write(client, reply, sizeof reply - 1);
                    ::close(client);
                }
            }
            if (fds[2].revents & POLLIN) {
                const int client = ::accept4(heldListener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    readLine(client);
                    std::lock_guard lock(mutex_);
                    if (held_ >= 0) ::close(held_);
                    held_ = client;
                }
            }
            std::lock_guard lock(mutex_);
            while (auto* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7f) == XCB_BUTTON_RELEASE) {
                    if (held_ >= 0) {
                        // As the program answers: the line, then the connection ends.
                        [[maybe_unused]] auto n = ::send(held_, decision_.data(), decision_.size(), MSG_NOSIGNAL);
                        ::shutdown(held_, SHUT_RDWR);
                        ::close(held_);
                        held_ = -1;
                    } else {
                        const char byte = 1;
                        [[maybe_unused]] auto n = ::write(pressed_[1], &byte, 1);
                    }
                }
                std::free(e);
            }
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    int x_, y_, size_;
    int pressed_[2] = {-1, -1};
    int listener_ = -1;
    int heldListener_ = -1;
    int held_ = -1;
    std::string decision_ = "{}\n";
    bool failed_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

// A managed window of another process (a child sleeping here) that the window manager makes the
// active one; false when it never became active.
class FrontWindow {
public:
    explicit FrontWindow(Screen& screen) : screen_(screen) {
        owner_ = ::fork();
        if (owner_ == 0) {
            ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto* c = screen.raw();
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {screen.screen()->black_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root(), 20, 640, 150, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.screen()->root_visual, XCB_CW_BACK_PIXEL, values);
        const std::uint32_t pid = static_cast<std::uint32_t>(owner_);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, screen.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, window_);
        xcb_flush(c);
    }
    ~FrontWindow() {
        ::kill(owner_, SIGKILL);
        ::waitpid(owner_, nullptr, 0);
    }
    bool active() {
        auto* c = screen_.raw();
        const xcb_atom_t active = screen_.atom("_NET_ACTIVE_WINDOW");
        auto isActive = [&] {
            auto* reply =
                xcb_get_property_reply(c, xcb_get_property(c, 0, screen_.root(), active, XCB_ATOM_WINDOW, 0, 1), nullptr);
            const bool is = reply && xcb_get_property_value_length(reply) >= 4 &&
                            *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == window_;
            std::free(reply);
            return is;
        };
        if (waitFor(isActive, 5s)) return true;
        // The window manager did not focus the new window: asked as a pager asks.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = active;
        message.data.data32[0] = 2;
        xcb_send_event(c, 0, screen_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        return waitFor(isActive, 10s);
    }

private:
    Screen& screen_;
    pid_t owner_ = -1;
    xcb_window_t window_ = 0;
};

// Quiet, the goal is a time and three times the floor; beside a load, three times the floor of the same run.
void report(const char* what, const std::vector<double>& values, const std::vector<double>& floor, double goal,
            bool loaded) {
    const double m = median(values), f = median(floor);
    const double ratio = f > 0 ? m / f : 0.0;
    if (loaded)
        std::printf("  %-34s median %8.1f ms (floor %6.1f ms, %5.1fx); goal <= 3x the floor: %s\n", what, m, f, ratio,
                    ratio <= 3 ? "met" : "missed");
    else
        std::printf("  %-34s median %8.1f ms (floor %6.1f ms, %5.1fx); goal %.0f ms and <= 3x the floor: %s\n", what, m, f,
                    ratio, goal, m <= goal && ratio <= 3 ? "met" : "missed");
}

// The click beside both its floors; the goal judged against the relay's, the hop every answer
// takes: within 3x it and 3 ms above it (quiet, also the time).
void reportClick(const std::vector<double>& values, const std::vector<double>& bare, const std::vector<double>& relay,
                 double goal, bool loaded) {
    const double m = median(values), b = median(bare), r = median(relay);
    const double toBare = b > 0 ? m / b : 0.0, toRelay = r > 0 ? m / r : 0.0;
    std::printf("  %-34s median %8.1f ms (floor %6.1f ms, %5.1fx; relay's floor %6.1f ms, %5.1fx, %+.1f ms); ",
                "click to the decision printed", m, b, toBare, r, toRelay, m - r);
    const bool nearRelay = toRelay <= 3 && m - r <= 3;
    if (loaded) std::printf("goal <= 3x and <= 3 ms above the relay's floor: %s\n", nearRelay ? "met" : "missed");
    else
        std::printf("goal %.0f ms, <= 3x and <= 3 ms above the relay's floor: %s\n", goal,
                    m <= goal && nearRelay ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    // A relay that ended before its request was written fails that round (and the program is
    // stopped), rather than the bench dying of the write and leaving the program running.
    ::signal(SIGPIPE, SIG_IGN);
    // The one option of its own, taken out before the common ones are read.
    bool frontWindow = false, welcome = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--front-window") == 0) frontWindow = true;
        else if (std::strcmp(argv[i], "--welcome") == 0) welcome = true;
        else arguments.push_back(argv[i]);
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    const auto parsed = parseOptions(argc, argv, "island-speed-bench", true);
    if (!parsed) return 2;
    const Options& options = *parsed;
    const fs::path root = runFolder("island-speed-bench");
    if (root.empty()) return 1;
    const std::string loadBefore = loadAverage();
    benchload::Spinners load(options.busy);
    const fs::path floorHome = root / "floor";
    fs::create_directories(floorHome);
    fs::permissions(floorHome, fs::perms::owner_all);
    const fs::path relayFloorHome = root / "relay-floor";
    fs::create_directories(relayFloorHome);
    fs::permissions(relayFloorHome, fs::perms::owner_all);
    const std::string request = readAll(ZADADIZU_SOURCE_DIR "/tests/fixtures/hooks/claude/bash-PermissionRequest.json");
    const std::string session = "c3526211-74fe-4ea8-9a5f-23af370950fd";
    // A request of its own session each time, so no run finds an earlier one's decision.
    auto payload = [&](int run) {
        std::string text = request;
        char tail[13];
        std::snprintf(tail, sizeof tail, "%012d", run);
        for (std::size_t at; (at = text.find(session)) != std::string::npos;)
            text.replace(at, session.size(), session.substr(0, 24) + tail);
        const fs::path file = root / ("request-" + std::to_string(run) + ".json");
        std::ofstream(file) << text;
        return file;
    };

    // Finished sessions of the last hour behind the card, half Claude Code, half Codex, as a
    // user who runs agents all day has them.
    constexpr int sessions = 50;
    const veviva::Date now = std::chrono::time_point_cast<veviva::Date::duration>(std::chrono::system_clock::now());
    benchhomes::makeClaudeHome(root / "home/.claude", {.transcripts = sessions / 2, .transcriptKB = 64}, now);
    benchhomes::makeCodexHome(root / "home/.codex", fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex",
                              {.threads = sessions / 2, .rollouts = sessions / 2}, now);

    auto server = testsupport::XServer::start();
    if (!server) {
        std::fprintf(stderr, "island-speed-bench: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    const std::string display = server->display();
    Screen screen(display);
    if (!screen.ok()) {
        std::fprintf(stderr, "island-speed-bench: no connection to the private server\n");
        return 1;
    }
    screen.coverWithWhite();
    std::optional<FrontWindow> front;
    if (frontWindow && !front.emplace(screen).active()) {
        std::fprintf(stderr, "island-speed-bench: the window in front never became active\n");
        return 1;
    }
    FloorWindow floorWindow(display, floorHome / "hooks.sock", relayFloorHome / "hooks.sock", 200, 500, 60);
    if (!floorWindow.ok()) {
        std::fprintf(stderr, "island-speed-bench: the floor's window or socket failed\n");
        return 1;
    }

    const fs::path probe = root / "probe.json";
    const fs::path veviva = root / "veviva";
    pid_t program = startReturningProgram(options.zadadizu, root, display);
    if (program < 0) {
        std::fprintf(stderr, "island-speed-bench: the first start never showed the island (log in %s)\n",
                     (root / "program.log").c_str());
        return 1;
    }
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "island-speed-bench: %s (log in %s)\n", why, (root / "program.log").c_str());
        ::kill(program, SIGTERM);
        ::waitpid(program, nullptr, 0);
        return 1;
    };
    std::optional<std::array<int, 4>> panel;
    if (!waitFor([&] { return (panel = widgetFrom(probe, "island")).has_value() && fs::exists(veviva / "hooks.sock"); },
                 120s, 100ms))
        return fail("the island never showed");
    const int centre = (*panel)[0] + (*panel)[2] / 2;
    const int below = 34;  // just below the 30-point strip: the open surface's first frame covers it
    auto pointerAway = [&] { screen.moveTo(centre, 760); };

    // Where the allow button is, from the probe, and how it looks once the island rests without
    // the pointer on it: what "readable" compares with.
    pointerAway();
    std::array<int, 4> allowRect{};
    std::vector<std::uint32_t> allowLook;
    {
        Relay relay(options.zadadizu, veviva, payload(999));
        if (!relay.reading()) return fail("the relay never waited for its request");
        relay.write();
        if (!waitFor([&] { return widgetFrom(probe, "island.card.allow").has_value(); }, 30s))
            return fail("no card for the waiting request");
        std::this_thread::sleep_for(3s);
        const auto allow = widgetFrom(probe, "island.card.allow");
        if (!allow) return fail("the card went while it waited");
        allowRect = *allow;
        allowLook = screen.area(allowRect);
        screen.moveTo((*allow)[0] + (*allow)[2] / 2, (*allow)[1] + (*allow)[3] / 2);
        screen.click();
        std::string decision;
        if (!relay.decided(30s, &decision)) return fail("the click on the card did not reach the agent");
        // The relay's floor answers with the very line the program wrote.
        floorWindow.setDecision(decision);
    }
    // Measured as the user runs it: without the tests' probe (with --welcome, its window open).
    program = restartWithoutProbe(program, options.zadadizu, root, display, !welcome);
    if (program < 0) return fail("the program did not start again");
    auto click = [&] {
        screen.moveTo(allowRect[0] + allowRect[2] / 2, allowRect[1] + allowRect[3] / 2);
        return screen.click();
    };

    // At rest, then with one request waiting.
    pointerAway();
    std::this_thread::sleep_for(10s);
    // What shows just below the closed strip: the desktop, or the welcome window where it reaches up.
    const auto closed = screen.pixel(centre, below);
    const double restCPU = cpuPercent(program, options.seconds);
    const double restRSS = rssMB(program);
    double waitingCPU = -1, waitingRSS = -1;
    {
        Relay relay(options.zadadizu, veviva, payload(1000));
        if (!relay.reading()) return fail("the relay never waited for its request");
        relay.write();
        if (!waitFor([&] { return looksLike(screen.area(allowRect), allowLook); }, 30s))
            return fail("no card for the waiting request");
        std::this_thread::sleep_for(3s);
        waitingCPU = cpuPercent(program, options.seconds);
        waitingRSS = rssMB(program);
        if (!looksLike(screen.area(allowRect), allowLook)) return fail("the card went while it waited");
        click();
        relay.decided(30s);
    }

    // Each round the program, then its floors, so a change in the machine's load falls on both.
    std::vector<double> hookToFrame, hookToReadable, clickToReply, floorHook, floorClick, floorRelayClick;
    // The program's main thread's work from the agent's write to the card readable.
    std::vector<double> mainThreadPerCard;
    auto clickFloor = [&] {
        screen.moveTo(floorWindow.centreX(), floorWindow.centreY());
        std::this_thread::sleep_for(300ms);
        return screen.click();
    };
    for (int i = 0; i < options.runs; ++i) {
        // The island compact and quiet, the floor's window gone.
        floorWindow.map(false);
        pointerAway();
        if (!waitFor([&] { return screen.pixel(centre, below) == closed; }, 20s)) return fail("the island did not close");
        if (!waitFor([&] { return screen.pixel(floorWindow.centreX(), floorWindow.centreY()) == white; }, 10s))
            return fail("the floor's window did not go");
        std::this_thread::sleep_for(1500ms);

        {
            Relay relay(options.zadadizu, veviva, payload(i));
            if (!relay.reading()) return fail("the relay never waited for its request");
            const double ranBefore = threadRunMs(program, program);
            const auto started = relay.write();
            std::optional<Clock::time_point> frame, readable;
            double ranUntilReadable = 0;
            waitFor(
                [&] {
                    if (!frame && screen.pixel(centre, below) != closed) frame = Clock::now();
                    if (!readable && looksLike(screen.area(allowRect), allowLook)) {
                        readable = Clock::now();
                        ranUntilReadable = threadRunMs(program, program);
                    }
                    return frame && readable;
                },
                30s, 1ms);
            if (!frame) return fail("the island did not open for the request");
            if (!readable) return fail("the allow button never read as it does at rest");
            hookToFrame.push_back(milliseconds(started, *frame));
            hookToReadable.push_back(milliseconds(started, *readable));
            mainThreadPerCard.push_back(ranUntilReadable - ranBefore);

            screen.moveTo(allowRect[0] + allowRect[2] / 2, allowRect[1] + allowRect[3] / 2);
            std::this_thread::sleep_for(1500ms);  // hover effects settle
            const auto clicked = screen.click();
            const auto reply = relay.decided(30s);
            if (!reply) return fail("the click did not reach the agent");
            clickToReply.push_back(milliseconds(clicked, *reply));
        }

        // The hook's floor: the same relay, the same write, to a window mapped at once.
        pointerAway();
        if (!waitFor([&] { return screen.pixel(centre, below) == closed; }, 20s)) return fail("the island did not close");
        std::this_thread::sleep_for(300ms);
        {
            Relay relay(options.zadadizu, floorHome, payload(i));
            if (!relay.reading()) return fail("the floor's relay never waited for its request");
            const auto started = relay.write();
            std::optional<Clock::time_point> shown;
            waitFor(
                [&] {
                    if (screen.pixel(floorWindow.centreX(), floorWindow.centreY()) != black) return false;
                    shown = Clock::now();
                    return true;
                },
                30s, 1ms);
            if (!shown) return fail("the floor's window never showed");
            floorHook.push_back(milliseconds(started, *shown));
        }

        // The click's floors: a bare window, then the same window answering a held relay.
        const auto clicked = clickFloor();
        const auto byte = floorWindow.nextPress(5000ms);
        if (!byte) return fail("the floor's click did not arrive");
        floorClick.push_back(milliseconds(clicked, *byte));
        {
            Relay relay(options.zadadizu, relayFloorHome, payload(i));
            if (!relay.reading()) return fail("the floor's relay never waited for its request");
            relay.write();
            if (!waitFor([&] { return floorWindow.holding(); }, 30s))
                return fail("the relay never reached the floor's socket");
            const auto pressed = clickFloor();
            const auto reply = relay.decided(30s);
            if (!reply) return fail("the floor's click did not reach the relay");
            floorRelayClick.push_back(milliseconds(pressed, *reply));
        }
    }

    ::kill(program, SIGTERM);
    ::waitpid(program, nullptr, 0);
    if (!options.keep) fs::remove_all(root);

    std::printf(
        "island speed, %d rounds of the program and its floors, %d sessions behind the card (load average %s "
        "before, %s)%s%s:\n",
        options.runs, sessions, loadBefore.c_str(), benchload::describe(load).c_str(),
        frontWindow ? ", another program's window in front" : "", welcome ? ", the welcome window open" : "");
    const bool loaded = options.busy > 0;
    report("hook to first frame past the strip", hookToFrame, floorHook, 50, loaded);
    report("hook to the allow button readable", hookToReadable, floorHook, 50, loaded);
    std::printf("  %-34s median %8.1f ms\n", "main thread's CPU, hook to readable", median(mainThreadPerCard));
    reportClick(clickToReply, floorClick, floorRelayClick, 5, loaded);
    std::printf("  CPU over %d s: at rest %.2f %%, one request waiting %.2f %% of one core; goal <= 1 %%: %s\n",
                options.seconds, restCPU, waitingCPU, waitingCPU <= 1.0 ? "met" : "missed");
    std::printf("  RSS: at rest %.1f MB, one request waiting %.1f MB; goal <= 76 MB: %s\n", restRSS, waitingRSS,
                waitingRSS <= 76.0 ? "met" : "missed");
    auto list = [](const char* name, const std::vector<double>& values) {
        std::printf("  %s:", name);
        for (double v : values) std::printf(" %.1f", v);
        std::printf("\n");
    };
    list("hook to frame", hookToFrame);
    list("hook to readable", hookToReadable);
    list("main thread's CPU per card", mainThreadPerCard);
    list("click to reply", clickToReply);
    list("floor hook", floorHook);
    list("floor click", floorClick);
    list("floor click through the relay", floorRelayClick);
    return 0;
}
