// The cost of the open onboarding window at rest: its halo breathing, the focused card's ring
// turning and its button pulsing, nothing else changing; against one widget that repaints a
// 104-point circle 60 times a second (the floor). Both run in this process, taking turns, for
// the same time, as windows on a private X server with a window manager (Xvfb and openbox, as a
// user's desktop without a compositor: every frame goes through the window system), or with
// --offscreen on Qt's offscreen platform; the figure is their CPU seconds. Files opened while the
// window is at rest are counted (opens are seen where Qt and the program make them): there
// should be none.
//
//   home-idle-bench [--seconds 10] [--still | --complete] [--offscreen] [--busy N]
//
// With --busy, N processes of the bench's own spin beside it for the whole run.
//
// Goal: window ≤ 1.5 × floor, and no file opened while it draws.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "ZizediZezi/Home/HomeView.h"
#include "ZizediZezi/Kit/Animation.h"
#include "bench/BusyLoad.h"
#include "tests/Support/XServer.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <QApplication>
#include <QEventLoop>
#include <QPainter>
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

class Circle : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(15, 16, 18));
        painter.setPen(QPen(QColor(35, 36, 38), 5));
        painter.drawEllipse(QRectF(54, 54, 104, 104));
    }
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
    }
    QApplication app(argc, argv);
    kit::AnimationClock::shared().setDisabled(false);

    // The window: nothing granted, so the agents card is focused (ring and pulse) and the halo breathes.
    monitortest::Harness h;
    auto& monitor = h.make();
    monitor.availableProviders.initialize(complete ? std::set<CodingProvider>{CodingProvider::claude} : std::set<CodingProvider>{});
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
    runFor(2);  // entrance animations end

    // The floor.
    Circle circle;
    circle.resize(212, 212);
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, &circle, [&] { circle.update(); });

    // Floor and window take turns, four rounds each, so a change in the machine's load
    // falls on both; the window is hidden and its motion stopped while the floor runs.
    double floor = 0, idle = 0;
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        window.hide();
        kit::AnimationClock::shared().setDisabled(true);
        circle.show();
        frames.start();
        runFor(0.5);
        floor += runFor(seconds / rounds);
        frames.stop();
        circle.hide();
        kit::AnimationClock::shared().setDisabled(false);
        window.show();
        runFor(2);  // the done badges spring in again on every show
        counting = true;
        idle += runFor(seconds / rounds);
        counting = false;
    }

    const double ratio = floor > 0 ? idle / floor : 0;
    std::printf("%s, %s (load average %s before)\n", offscreen ? "offscreen" : "on Xvfb with openbox",
                benchload::describe(load).c_str(), loadBefore.c_str());
    std::printf("floor (104-point circle at 60 Hz): %.3f s CPU in %.0f s\n", floor, seconds);
    std::printf("open window at rest:               %.3f s CPU in %.0f s\n", idle, seconds);
    std::printf("ratio: %.2f (goal <= 1.5); files opened while at rest: %d (goal 0)\n", ratio, opened.load());
    return ratio <= 1.5 && opened == 0 ? 0 : 1;
}
