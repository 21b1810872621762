// The cost of the open onboarding window at rest: its halo breathing, the focused card's ring
// turning and its button pulsing, nothing else changing; against the same process at rest with
// a still window of the same size open instead (the floor: nothing on screen moves). Both run
// in this process, taking turns, for the same time, as windows on a private X server with a
// window manager (Xvfb and openbox, as a user's desktop without a compositor: every frame goes
// through the window system), or with --offscreen on Qt's offscreen platform; the figures are
// their CPU seconds and what the window costs above the floor in percent of one core. Files
// opened while the window is at rest are counted (opens are seen where Qt and the program make
// them): there should be none.
//
//   home-idle-bench [--seconds 10] [--still | --complete] [--offscreen] [--busy N]
//
// With --busy, N processes of the bench's own spin beside it for the whole run.
//
// Goal: the window at most 0.5 % of one core above the floor, and no file opened while it draws.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "ZizediZezi/Home/HomeView.h"
#include "ZizediZezi/Kit/Animation.h"
#include "bench/BusyLoad.h"
#include "tests/Support/XServer.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>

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

// Runs the event loop for `seconds`; the CPU seconds it took.
double runFor(double seconds) {
    const double start = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return cpuSeconds() - start;
}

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
        // As the program opens its X connection: without shared memory.
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    QApplication app(argc, argv);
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

    // Floor and window take turns, four rounds each, so a change in the machine's load
    // falls on both; the window is hidden and its motion stopped while the floor runs.
    double floor = 0, idle = 0;
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        window.hide();
        kit::AnimationClock::shared().setDisabled(true);
        resting.show();
        runFor(0.5);
        floor += runFor(seconds / rounds);
        resting.hide();
        kit::AnimationClock::shared().setDisabled(false);
        window.show();
        runFor(2);  // the done badges spring in again on every show
        counting = true;
        idle += runFor(seconds / rounds);
        counting = false;
    }

    const double above = 100.0 * (idle - floor) / seconds;
    std::printf("%s, %s (load average %s before)\n", offscreen ? "offscreen" : "on Xvfb with openbox",
                benchload::describe(load).c_str(), loadBefore.c_str());
    std::printf("floor (a still window):  %.3f s CPU in %.0f s (%.2f %% of one core)\n", floor, seconds,
                100.0 * floor / seconds);
    std::printf("open window at rest:     %.3f s CPU in %.0f s (%.2f %% of one core)\n", idle, seconds,
                100.0 * idle / seconds);
    std::printf("above the floor: %.2f %% of one core (goal <= 0.5); files opened while at rest: %d (goal 0)\n", above,
                opened.load());
    return above <= 0.5 && opened == 0 ? 0 : 1;
}
