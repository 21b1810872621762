// The cost of the open onboarding window at rest: its halo breathing, the focused card's ring
// turning and its button pulsing, nothing else changing; against the same process at rest with
// a still window of the same size open instead (the floor: nothing on screen moves). Both run
// in this process, taking turns, for the same time, as windows on a private X server with a
// window manager (Xvfb and openbox, as a user's desktop without a compositor: every frame goes
// through the window system), or with --offscreen on Qt's offscreen platform; the figures are
// their CPU seconds and what the window costs above the floor in percent of one core, counting
// what the X server and the window manager spend on the window's frames beside the process's
// own (the user's machine pays both), and how often the main thread woke. A third window takes
// the same turns: still but for a thin strip repainted at the ring's pace, the least a light
// turning that often can cost on this machine (each step a wake of the program and of the X
// server). Files opened while the window is at rest are counted (opens are seen where Qt and
// the program make them): there should be none.
//
//   home-idle-bench [--seconds 10] [--still | --complete] [--offscreen] [--busy N]
//
// With --busy, N processes of the bench's own spin beside it for the whole run.
//
// Goal: the window at most 0.5 % of one core above the floor, and no file opened while it draws.
#include "Platform/Files/UserDefaults.h"
#include "PlatformQt/QtDesktopServices.h"
#include "VevivaCore/Settings/HomeMotion.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "ZizediZezi/Home/HomeView.h"
#include "ZizediZezi/Kit/Animation.h"
#include "bench/BusyLoad.h"
#include "tests/Support/XServer.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::atomic<bool> counting{false};
std::atomic<int> opened{0};

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void count() {
    if (counting) ++opened;
}

}  // namespace

// Every open through the dynamic linker passes here first.
extern "C" {
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    count();
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    count();
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    count();
    return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    va_end(args);
    count();
    return next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
}
}

using namespace veviva;

namespace {

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The CPU seconds of another process so far (all its threads, to the nanosecond where the
// kernel keeps scheduler statistics); 0 for none.
double processSeconds(int pid) {
    if (pid <= 0) return 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    double total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream file(tasks + "/" + entry->d_name + "/schedstat");
        double nanoseconds = 0;
        if (file >> nanoseconds) total += nanoseconds / 1e9;
    }
    ::closedir(dir);
    return total;
}

// How often the main thread has slept and woken so far.
long mainThreadWakes() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return 0;
}

// What one stretch cost: this process, and the desktop (X server and window manager) beside
// it; and how often the main thread woke.
struct Cost {
    double own = 0;
    double desktop = 0;
    long wakes = 0;
    double total() const { return own + desktop; }
    Cost& operator+=(const Cost& other) {
        own += other.own;
        desktop += other.desktop;
        wakes += other.wakes;
        return *this;
    }
};

std::vector<int> desktopPids;

double desktopSeconds() {
    double total = 0;
    for (int pid : desktopPids) total += processSeconds(pid);
    return total;
}

// Runs the event loop for `seconds`; the CPU it took. With `countOpens`, the files opened
// meanwhile are counted (not the bench's own reads of the desktop's figures).
Cost runFor(double seconds, bool countOpens = false) {
    const double start = cpuSeconds(), desktopStart = desktopSeconds();
    const long wakesStart = mainThreadWakes();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    counting = countOpens;
    loop.exec();
    counting = false;
    return {cpuSeconds() - start, desktopSeconds() - desktopStart, mainThreadWakes() - wakesStart};
}

// A still window of the same size but for a strip along its top repainted at the pace of the
// focused card's ring (72 steps a turn), on a timer of its own while the program's clock is
// off: the least any turning light costs, a wake and a small frame for each step.
class PacedStrip : public QWidget {
public:
    PacedStrip() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++step_;
            update(0, 0, width(), 2);
            schedule();
        });
    }
    void setRunning(bool running) {
        step_ = 0;
        since_.start();
        if (running) schedule();
        else timer_.stop();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor::fromHsv(step_ % 72 * 5, 90, 60));
    }

private:
    void schedule() {
        const double due = (step_ + 1) * HomeMotion::ringTurn / 72 * 1000;
        timer_.start(std::max(0, static_cast<int>(std::lround(due - since_.nsecsElapsed() / 1e6))));
    }
    long step_ = 0;
    QElapsedTimer since_;
    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    bool still = false;     // --still: with motion reduced (no breathing, ring or pulse)
    bool complete = false;  // --complete: every required step done (the halo breathes, nothing is focused)
    bool offscreen = false;
    const int busy = benchload::takeBusy(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--still") == 0) still = true;
        if (std::strcmp(argv[i], "--complete") == 0) complete = true;
        if (std::strcmp(argv[i], "--offscreen") == 0) offscreen = true;
    }
    const std::string loadBefore = benchload::loadAverage();
    benchload::Spinners load(busy);
    std::unique_ptr<testsupport::XServer> server;
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        server = testsupport::XServer::start();
        if (!server) {
            std::fprintf(stderr, "home-idle-bench: %s\n", testsupport::XServer::lastError().c_str());
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
        desktopPids = {server->serverPid(), server->windowManagerPid()};
    }
    // The X connection made as the program makes it.
    XcbConnectionChoices xcb(argc, argv);
    QApplication app(argc, argv);
    xcb.applicationMade();
    kit::AnimationClock::shared().setDisabled(false);

    // The window: nothing granted, so the agents card is focused (ring and pulse) and the halo breathes.
    monitortest::Harness h;
    auto& monitor = h.make();
    monitor.availableProviders.initialize(complete ? std::set<CodingProvider>{CodingProvider::claude}
                                                   : std::set<CodingProvider>{});
    monitor.hooksEnabled.initialize(complete);
    if (complete) monitor.hookStatus.initialize({{CodingProvider::claude, HookStatus{true, "", false}}});
    PermissionCenter::Dependencies d;
    auto system = std::make_shared<SimulatedSystemPermissions>();
    system->setAccessibilityTrusted(complete);
    d.system = system;
    d.defaults = std::make_shared<MemoryUserDefaults>();
    d.queue = h.queue;
    d.executor = h.executor;
    d.isInstalled = [](const std::string&) { return false; };
    d.isRunning = [](const std::string&) { return false; };
    d.usesITerm = [] { return false; };
    PermissionCenter permissions(std::move(d));
    home::HomeViewServices s;
    s.monitor = &monitor;
    s.permissions = &permissions;
    s.defaults = std::make_shared<MemoryUserDefaults>();
    s.modelReady = [] { return false; };
    s.phoneReady = [] { return false; };
    s.reduceMotion = still;
    QWidget window;
    window.resize(660, 776);
    auto* view = new home::HomeView(std::move(s), &window);
    view->resize(window.size());
    window.show();
    // The entrance animations end and the focused card's ring turns once (3.5 s), drawing each of
    // its steps' pictures: what the window costs at rest comes after.
    runFor(4);

    // The floor: a window of the same size that draws once and then rests.
    QWidget resting;
    resting.resize(window.size());
    PacedStrip strip;
    strip.resize(window.size());

    // Floor, strip and window take turns, four rounds each, so a change in the machine's load
    // falls on all; the window is hidden and its motion stopped while the others run.
    Cost floor, idle, paced;
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        window.hide();
        kit::AnimationClock::shared().setDisabled(true);
        resting.show();
        runFor(0.5);
        floor += runFor(seconds / rounds);
        resting.hide();
        strip.show();
        strip.setRunning(true);
        runFor(0.5);
        paced += runFor(seconds / rounds);
        strip.setRunning(false);
        strip.hide();
        kit::AnimationClock::shared().setDisabled(false);
        window.show();
        runFor(2);  // the done badges spring in again on every show
        idle += runFor(seconds / rounds, true);
    }

    const double above = 100.0 * (idle.total() - floor.total()) / seconds;
    auto percent = [seconds](double cpu) { return 100.0 * cpu / seconds; };
    std::printf("%s, %s (load average %s before)\n", offscreen ? "offscreen" : "on Xvfb with openbox",
                benchload::describe(load).c_str(), loadBefore.c_str());
    auto line = [&](const char* name, const Cost& cost) {
        std::printf(
            "%-26s %.3f s CPU in %.0f s (%.2f %% of one core: process %.2f, X server and window manager "
            "%.2f); main thread woke %.1f times a second\n",
            name, cost.total(), seconds, percent(cost.total()), percent(cost.own), percent(cost.desktop),
            static_cast<double>(cost.wakes) / seconds);
    };
    line("floor (a still window):", floor);
    line("open window at rest:", idle);
    line("a strip at the ring's pace:", paced);
    std::printf(
        "the strip above the floor: %.2f %% of one core (the least a light turning at the ring's pace costs "
        "here)\n",
        100.0 * (paced.total() - floor.total()) / seconds);
    std::printf(
        "above the floor: %.2f %% of one core (process %.2f, X server and window manager %.2f; goal <= 0.5); "
        "files opened while at rest: %d (goal 0)\n",
        above, percent(idle.own - floor.own), percent(idle.desktop - floor.desktop), opened.load());
    return above <= 0.5 && opened == 0 ? 0 : 1;
}
