// Frame times of the work map as a user sees it: the map's own window (WorkMapWindow, 1100 × 700)
// with 2,000 tasks in 60 projects, on a private X server with a window manager (Xvfb and
// openbox, no compositor: every frame's pixels go to the server over the X socket, as the
// program sends them without shared memory). The pointer is moved and pressed as a device
// would (XTest), so the map moves through the same event loop a user's hand drives. Cases: at
// rest (only its pulses repaint), dragging the map, growing in (a showing after it was hidden,
// over as many showings as it takes), the pointer moving over it (hit testing and hover), and
// at rest again; plus one publish of the sessions to the next frame on screen.
//
// A frame is one event of the main thread that painted the window (an update request, a tick of
// the animation clock that repainted, an exposure), from its start to the X server having taken
// the frame's pixels (a round trip on the program's own connection after the paint's flush):
// the time the main thread is not free for the next frame. Beside each, the main thread's CPU
// for it. The floor, one frame after each of the map's: a window of the same size that draws
// the map's picture as one opaque image, timed the same way (the least a frame can cost with
// the copy to the server). WORK_MAP_FRAMES_LIST=1 lists every frame (wall and CPU);
// WORK_MAP_FRAMES_TRACE=<file> writes each of the map's frames (case, start on CLOCK_MONOTONIC
// in ms, wall, CPU) to lay beside a scheduler trace (`perf record -k CLOCK_MONOTONIC`). Last, the
// process's resident memory before the map, with it open, after it hid, and after it went with
// its window as a closed window does.
//
//   work-map-frames [--frames 120] [--busy N]
//
// The X server and the window manager run in a session of their own, as a desktop's do
// (BENCH_SERVER_SAME_SESSION=1: in the bench's, beside its load).
//
// With --busy, N processes of the bench's own spin beside it for the whole run (in their own
// session; BENCH_BUSY_SAME_SESSION=1: in the program's); the load is printed with the figures.
//
// Goal: every case's 95th percentile within 16 ms (one frame at 60 Hz).
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Process/ProcessMemory.h"
#include "PlatformQt/QtMainQueue.h"
#include "VevivaCore/Support/LocalCalendar.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"
#include "ZizediZezi/WorkMap/WorkMapWindow.h"
#include "bench/BusyLoad.h"
#include "tests/Support/XServer.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace veviva;

namespace {

std::vector<CodingSession> busyDay(Date now, int tasks, int projects, int variant) {
    std::vector<CodingSession> out;
    const char* titles[] = {"Fix the login redirect",
                            "重构解析器并补上测试",
                            "Update the README",
                            "整理发布说明",
                            "Investigate flaky CI job on arm64",
                            "修复同步冲突"};
    for (int i = 0; i < tasks; ++i) {
        CodingSession s;
        s.sessionID = "s-" + std::to_string(i);
        s.provider = i % 3 == 0 ? CodingProvider::claude : CodingProvider::codex;
        s.title = std::string(titles[(i + variant) % 6]) + " " + std::to_string(i);
        s.cwd = "/nonexistent/work-map-bench/project-" + std::to_string(i % projects);
        s.source = "cli";
        s.status = i % 17 == 0   ? CodingSessionStatus::running
                   : i % 23 == 0 ? CodingSessionStatus::waiting
                                 : CodingSessionStatus::completed;
        s.updatedAt = now - std::chrono::seconds(60 + i * 7);
        s.lastActivityAt = s.updatedAt;
        out.push_back(std::move(s));
    }
    return out;
}

struct Figures {
    double median = 0, p95 = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.95))]};
}

double residentMegabytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes / 1024.0;
}

double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A frame of one window: its wall time (to the server having the pixels) and the main thread's CPU.
struct Frame {
    double wall = 0, cpu = 0;
    double start = 0;  // CLOCK_MONOTONIC, ms
};

// Times every event of the main thread that painted the map's or the floor's window.
class FrameApplication final : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* map = nullptr;
    QWidget* floor = nullptr;
    std::function<void(const Frame&)> onMapFrame, onFloorFrame;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0) {
            if (event->type() == QEvent::Paint && receiver->isWidgetType()) {
                QWidget* window = static_cast<QWidget*>(receiver)->window();
                if (window == map) paintedMap_ = true;
                else if (window == floor) paintedFloor_ = true;
            }
            ++depth_;
            const bool done = QApplication::notify(receiver, event);
            --depth_;
            return done;
        }
        const double wall = wallMilliseconds(), cpu = threadMilliseconds();
        paintedMap_ = paintedFloor_ = false;
        depth_ = 1;
        const bool done = QApplication::notify(receiver, event);
        depth_ = 0;
        if (paintedMap_ || paintedFloor_) {
            // The server has taken the frame once it answers a request sent after it.
            if (xcb_connection_t* c = qtConnection())
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            const Frame frame{wallMilliseconds() - wall, threadMilliseconds() - cpu, wall};
            if (paintedMap_ && onMapFrame) onMapFrame(frame);
            else if (paintedFloor_ && onFloorFrame) onFloorFrame(frame);
        }
        return done;
    }

private:
    int depth_ = 0;
    bool paintedMap_ = false, paintedFloor_ = false;
};

// The floor: the map's picture drawn as one opaque image.
class FloorWindow final : public QWidget {
public:
    QImage picture;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QPoint(), picture);
    }
};

// The pointer, moved and pressed as a device would (XTest), on a connection of the bench's own.
class Pointer {
public:
    explicit Pointer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~Pointer() { xcb_disconnect(c_); }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    void moveTo(QPoint at) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(at.x()),
                            static_cast<std::int16_t>(at.y()), 0);
        xcb_flush(c_);
    }
    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
};

// Runs the event loop until `done` or `seconds` passed (looking every 10 ms); whether it was done.
bool runUntil(const std::function<bool()>& done, double seconds) {
    if (done()) return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || timer.elapsed() > seconds * 1000) loop.quit();
    });
    look.start(10);
    loop.exec();
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    processmemory::tuneAllocator();  // as the program does
    int frames = 120;
    const std::string loadBefore = benchload::loadAverage();
    benchload::Spinners load(benchload::takeBusy(argc, argv));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    // The desktop in a session of its own, as a user's X server is (BENCH_SERVER_SAME_SESSION=1:
    // in the bench's, beside the load, as earlier runs had it).
    const bool serverApart = !std::getenv("BENCH_SERVER_SAME_SESSION");
    auto server = testsupport::XServer::start({.width = 2400, .height = 900, .ownSession = serverApart});
    if (!server) {
        std::fprintf(stderr, "work-map-frames: %s\n", testsupport::XServer::lastError().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
    if (!std::getenv("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");  // as the program connects
    FrameApplication app(argc, argv);
    kit::AnimationClock::shared().setDisabled(false);
    Pointer pointer(server->display());

    monitortest::Harness h;
    auto& monitor = h.make();
    monitor.workMapEnabled.initialize(true);
    auto monitorOwned = std::shared_ptr<CodexMonitorModel>(&monitor, [](CodexMonitorModel*) {});
    auto queue = std::make_shared<QtMainQueue>(&app);
    // The history's read and the repositories' walks run when the bench says: the read finds
    // empty homes, and the busy day is published in its place.
    auto executor = std::make_shared<ManualExecutor>();
    // Noon today, on the map's own clock: the busy day's four hours lie in today at any hour.
    const Date now = LocalCalendar::current().startOfDay(Clock::system()->now()) + std::chrono::hours(12);
    auto dayClock = std::make_shared<ManualClock>(now);
    const double rssBefore = residentMegabytes();
    auto window = std::make_unique<WorkMapWindow>(WorkMapWindow::Dependencies{
        .monitor = monitorOwned,
        .mainQueue = queue,
        .executor = executor,
        .awaited = BackgroundExecutor::awaited(),  // the regroupings, as the program has them
        .clock = dayClock,
        .store = ConfigStore(h.dir / "config"),
    });
    window->show();
    QWidget* panel = window->panel();
    panel->move(0, 40);
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            executor->runAll();
            QCoreApplication::processEvents();
        }
    };
    settle();
    window->history().sessions.set(busyDay(now, 2000, 60, 0));
    window->history().loadedAt.set(now);
    settle();
    WorkMapView* view = window->view();
    if (!view || !runUntil([&] { return panel->windowHandle()->isExposed() && view->grown() && !view->growingIn(); }, 60)) {
        std::fprintf(stderr, "work-map-frames: the map never showed\n");
        return 1;
    }
    runUntil([] { return false; }, 1);
    std::printf("groups %zu, painted elements %zu, scale %.3f\n", view->groups().size(), view->items().size(),
                view->scale());

    FloorWindow floor;
    floor.picture = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    floor.setWindowTitle(QStringLiteral("floor"));
    floor.resize(panel->size());
    floor.move(1200, 40);
    floor.show();
    app.map = panel;
    app.floor = &floor;
    runUntil([&] { return floor.windowHandle()->isExposed(); }, 30);
    runUntil([] { return false; }, 0.5);

    struct Case {
        const char* name;
        std::vector<double> map, floor, cpu, floorCpu;
    };
    Case* recording = nullptr;
    std::FILE* trace =
        std::getenv("WORK_MAP_FRAMES_TRACE") ? std::fopen(std::getenv("WORK_MAP_FRAMES_TRACE"), "w") : nullptr;
    app.onMapFrame = [&](const Frame& f) {
        if (!recording) return;
        if (trace)
            std::fprintf(trace, "%s\t%.3f\t%.3f\t%.3f\n", recording->name, f.start, f.wall, f.cpu), std::fflush(trace);
        recording->map.push_back(f.wall);
        recording->cpu.push_back(f.cpu);
        floor.update();  // one floor frame after each of the map's
    };
    app.onFloorFrame = [&](const Frame& f) {
        if (!recording) return;
        recording->floor.push_back(f.wall);
        recording->floorCpu.push_back(f.cpu);
    };
    const auto enough = [&] { return recording && int(recording->map.size()) >= frames; };
    // Up to `frames` frames, for at most `seconds`.
    const auto record = [&](Case& c, double seconds, const std::function<bool()>& stop = {}) {
        recording = &c;
        runUntil([&] { return enough() || (stop && stop()); }, seconds);
        recording = nullptr;
    };
    const QPoint origin = view->mapToGlobal(QPoint());
    std::vector<Case> cases;

    {
        // Only the pulses of the running and waiting tasks repaint.
        Case c{"at rest"};
        record(c, 8);
        cases.push_back(std::move(c));
    }
    {
        Case c{"dragging"};
        const QPoint start = origin + QPoint(550, 600);
        pointer.moveTo(start);
        runUntil([] { return false; }, 0.2);
        pointer.button(true);
        int step = 0;
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            ++step;
            pointer.moveTo(start + QPoint((3 * step) % 600, -((2 * step) % 400)));
        });
        hand.start(16);
        record(c, 30);
        hand.stop();
        pointer.button(false);
        runUntil([] { return false; }, 0.3);
        view->fit();
        runUntil([&] { return !view->gliding(); }, 10);
        runUntil([] { return false; }, 1);
        cases.push_back(std::move(c));
    }
    {
        // Shown again after being hidden, as many times as it takes: nothing drawn is kept.
        Case c{"growing in"};
        pointer.moveTo(origin + QPoint(1095, 5));
        for (int showing = 0; showing < 50 && int(c.map.size()) < frames; ++showing) {
            panel->hide();
            QCoreApplication::processEvents();
            panel->show();
            window->viewport().shown.set(window->viewport().shown() + 1);
            // From its first frame to its last.
            bool started = false;
            record(c, 10, [&] {
                started = started || view->growingIn();
                return started && !view->growingIn();
            });
        }
        runUntil([&] { return !view->growingIn(); }, 10);
        cases.push_back(std::move(c));
    }
    {
        Case c{"pointer moving"};
        int step = 0;
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            ++step;
            pointer.moveTo(origin + QPoint(100 + (step * 37) % 900, 200 + (step * 23) % 450));
        });
        hand.start(16);
        record(c, 30);
        hand.stop();
        pointer.moveTo(origin + QPoint(1095, 5));
        runUntil([] { return false; }, 1);
        cases.push_back(std::move(c));
    }
    {
        Case c{"at rest again"};
        record(c, 8);
        cases.push_back(std::move(c));
    }
    if (std::getenv("WORK_MAP_FRAMES_LIST"))
        for (const auto& c : cases) {
            std::printf("%s:", c.name);
            for (double ms : c.map) std::printf(" %.1f", ms);
            std::printf("\n%s, cpu:", c.name);
            for (double ms : c.cpu) std::printf(" %.1f", ms);
            std::printf("\n");
        }
    std::printf("work map frames on Xvfb with openbox (%s), %s (load average %s before, %s after):\n",
                serverApart ? "in a session of their own" : "in the bench's session", benchload::describe(load).c_str(),
                loadBefore.c_str(), benchload::loadAverage().c_str());
    std::printf("%-16s %7s %10s %10s %10s %10s %8s %8s %8s %9s\n", "case", "frames", "median ms", "p95 ms", "floor med",
                "floor p95", "ratio", "cpu med", "cpu p95", "floor cpu");
    bool met = true;
    for (const auto& c : cases) {
        const Figures map = figures(c.map), fl = figures(c.floor), cpu = figures(c.cpu), flCpu = figures(c.floorCpu);
        const double ratio = map.median / std::max(fl.median, 1e-6);
        met = met && map.p95 <= 16;
        std::printf("%-16s %7zu %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %8.2f %9.2f\n", c.name, c.map.size(), map.median,
                    map.p95, fl.median, fl.p95, ratio, cpu.median, cpu.p95, flCpu.median);
    }
    // One publish of the sessions (every task's title changed) to the first frame on screen that
    // shows them; beside it, the frames drawn meanwhile.
    std::vector<double> publish;
    Case during{"while publishing"};
    for (int i = 0; i < 20; ++i) {
        Case c{"publish"};
        auto day = busyDay(now, 2000, 60, i + 1);
        const std::string newest = day.front().title;
        const auto showsNewest = [&] {
            for (const auto& group : view->groups())
                for (const auto& session : group.sessions)
                    if (session.id() == day.front().id()) return session.title == newest;
            return false;
        };
        bool shown = false;
        const auto forPublish = app.onMapFrame;
        app.onMapFrame = [&](const Frame& f) {
            if (shown) return;
            if (showsNewest()) {
                shown = true;
                return forPublish(f);
            }
            during.map.push_back(f.wall);
            during.cpu.push_back(f.cpu);
        };
        const auto sessions = day;
        const double start = wallMilliseconds();
        recording = &c;
        window->history().sessions.set(sessions);
        runUntil([&] { return shown; }, 10);
        recording = nullptr;
        app.onMapFrame = forPublish;
        if (shown) publish.push_back(wallMilliseconds() - start);
        runUntil([&] { return !view->gliding(); }, 10);
    }
    const Figures p = figures(publish);
    std::printf("publish → frame on screen: median %.2f ms, p95 %.2f ms (%zu of 20)\n", p.median, p.p95, publish.size());
    const Figures meanwhile = figures(during.map), meanwhileCpu = figures(during.cpu);
    std::printf("frames while publishing: %zu, median %.2f ms, p95 %.2f ms, cpu median %.2f ms, p95 %.2f ms\n",
                during.map.size(), meanwhile.median, meanwhile.p95, meanwhileCpu.median, meanwhileCpu.p95);
    // The window closed: hidden at once, its content gone half a second later.
    const double rssOpen = residentMegabytes();
    floor.hide();
    panel->close();
    QCoreApplication::processEvents();
    const double rssHidden = residentMegabytes();
    runUntil([&] { return window->view() == nullptr; }, 10);
    processmemory::returnFreed();
    const double rssGone = residentMegabytes();
    std::printf("RSS MB: before the map %.1f, open %.1f, closed %.1f, its content gone %.1f\n", rssBefore, rssOpen,
                rssHidden, rssGone);
    std::printf("%s\n", met ? "goal met" : "goal NOT met");
    if (trace) std::fclose(trace);
    window.reset();
    return 0;
}
