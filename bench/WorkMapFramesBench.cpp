// Frame times of the work map on a busy day: 2,000 tasks in 60 projects, the panel's 1100 × 700,
// drawn offscreen into an image as the window system would ask for a frame. Four cases, each
// a run of frames: at rest, while dragging the map, while it grows in (its own frames only,
// from a showing after the map was hidden, over as many showings as it takes), and with the
// pointer moving over it (hit testing and hover); plus one publish of the sessions to the next
// drawn frame. The floor is a plain blit: the frame as the map drew it, copied opaque into the
// same image, timed beside each frame. Beside them, the same frame drawn without the map's
// images (WORK_MAP_FRAMES_FRESH=0 leaves those frames out, so the map's own frames follow one
// another as on screen), how far the frame as timed differs from it (the largest difference of
// a channel; a few levels where clipped edges round differently, more half way through the
// grow-in, whose tasks are scaled images), and the process's CPU per frame, which the machine's
// load moves less than the wall time. WORK_MAP_FRAMES_SAVE=<folder> saves both;
// WORK_MAP_FRAMES_LIST=1 lists every frame (wall and CPU). Last, the process's resident memory
// before the map, with it open, after it hid, and after it went with its window as a closed
// window does.
//
//   work-map-frames [--frames 120] [--busy N]
//
// With --busy, N processes of the bench's own spin beside it for the whole run (a build on the
// user's machine); the load is printed with the figures.
//
// Goal: every case's 95th percentile within 16 ms (one frame at 60 Hz); the ratio to the floor
// says how far each frame is from a plain copy.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ProcessMemory.h"
#include "VevivaCore/History/DayRecap.h"
#include "VevivaCore/History/SessionHistoryModel.h"
#include "VevivaCore/Support/LocalCalendar.h"
#include "VevivaCore/WorkMap/MapViewport.h"
#include "ZizediZezi/Kit/Animation.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"
#include "bench/BusyLoad.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace veviva;

namespace {

class LoopQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    void postAfter(double, std::function<void()>) override {}  // the midnight step is not needed here
    void drain() {
        while (!work_.empty()) {
            auto next = std::move(work_.front());
            work_.pop_front();
            next();
        }
    }

private:
    std::deque<std::function<void()>> work_;
};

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

double processMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU of the process (all its threads) over the last timed work: on a loaded machine the
// wall time also counts the turns other programs took.
double lastCpu = 0;

double millisecondsOf(const std::function<void()>& work) {
    const double cpu = processMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    lastCpu = processMilliseconds() - cpu;
    return wall;
}

// WORK_MAP_FRAMES_PERF=<case> with WORK_MAP_FRAMES_PERF_CONTROL=<ctl fifo>,<ack fifo> (perf
// record -D -1 --control fifo:<ctl>,<ack>): perf samples that case's frames only.
class PerfWindow {
public:
    explicit PerfWindow(const char* name) {
        const char* only = std::getenv("WORK_MAP_FRAMES_PERF");
        const char* control = std::getenv("WORK_MAP_FRAMES_PERF_CONTROL");
        if (!only || !control || std::strcmp(only, name) != 0) return;
        const std::string both = control;
        const auto comma = both.find(',');
        if (comma == std::string::npos) return;
        ctl_ = both.substr(0, comma), ack_ = both.substr(comma + 1);
        say("enable");
    }
    ~PerfWindow() {
        if (!ctl_.empty()) say("disable");
    }
    PerfWindow(const PerfWindow&) = delete;
    PerfWindow& operator=(const PerfWindow&) = delete;

private:
    void say(const char* command) const {
        if (std::FILE* out = std::fopen(ctl_.c_str(), "w")) {
            std::fprintf(out, "%s\n", command);
            std::fclose(out);
        }
        if (std::FILE* in = std::fopen(ack_.c_str(), "r")) {
            char line[16];
            (void)std::fgets(line, sizeof line, in);
            std::fclose(in);
        }
    }
    std::string ctl_, ack_;
};

}  // namespace

int main(int argc, char** argv) {
    processmemory::tuneAllocator();  // as the program does
    int frames = 120;
    const std::string loadBefore = benchload::loadAverage();
    benchload::Spinners load(benchload::takeBusy(argc, argv));
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto& clock = kit::AnimationClock::shared();
    clock.useManualTime(0);
    clock.setDisabled(false);

    auto queue = std::make_shared<LoopQueue>();
    auto executor = std::make_shared<ManualExecutor>();
    // Noon today, on the map's own clock: the busy day's four hours lie in today at any hour
    // the bench runs (run shortly after midnight, most of them were yesterday's).
    const Date now = LocalCalendar::current().startOfDay(Clock::system()->now()) + std::chrono::hours(12);
    auto dayClock = std::make_shared<ManualClock>(now);
    const auto folder = std::filesystem::temp_directory_path() / "work-map-frames-bench";
    std::filesystem::create_directories(folder);
    SessionHistoryModel history({.mainQueue = queue, .executor = executor});
    MapViewport viewport;
    DayRecap recap({.store = ConfigStore(folder), .executor = executor, .mainQueue = queue});
    WorkMapView::Services s;
    s.history = &history;
    s.viewport = &viewport;
    s.recap = &recap;
    s.mainQueue = queue;
    s.executor = executor;
    s.clock = dayClock;
    // Resident memory before the map is made, to compare with it open and after it went.
    const double rssBefore = residentMegabytes();
    auto owned = std::make_unique<WorkMapView>(std::move(s));
    WorkMapView& view = *owned;
    view.resize(1100, 700);
    view.show();
    history.sessions.set(busyDay(now, 2000, 60, 0));
    history.loadedAt.set(now);
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            executor->runAll();
            queue->drain();
            QCoreApplication::processEvents();
        }
    };
    settle();
    viewport.onScreen.set(true);
    viewport.shown.set(1);
    settle();
    clock.advance(3);  // grown in
    std::printf("groups %zu, painted elements %zu, scale %.3f\n", view.groups().size(), view.items().size(), view.scale());

    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const auto frame = [&] { view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); };
    // The same frame drawn without the image of the map at rest (as the map drew every frame before it).
    const auto freshFrame = [&] {
        view.setFrameCache(false);
        frame();
        view.setFrameCache(true);
    };

    // The floor: the frame as the map drew it, copied into the window's image as one plain blit
    // (an opaque image of the frame's size, nothing to blend): the least a frame can cost.
    frame();
    const QImage still = image.convertToFormat(QImage::Format_RGB32);
    const auto floorFrame = [&](QPointF) {
        QPainter p(&image);
        p.drawImage(QPoint(), still);
    };
    for (int i = 0; i < 5; ++i) frame(), floorFrame({});
    // WORK_MAP_FRAMES_FRESH=0: no frames drawn without the cache (for profiling the map's own).
    const bool withFresh =
        !std::getenv("WORK_MAP_FRAMES_FRESH") || std::strcmp(std::getenv("WORK_MAP_FRAMES_FRESH"), "0") != 0;

    struct Case {
        const char* name;
        std::vector<double> map, floor, fresh, cpu;
        int difference = 0;  // the last frame against the same frame drawn without the cache
    };
    // The largest difference of a channel between the frame as timed and drawn from nothing.
    const auto difference = [&] {
        frame();
        const QImage cached = image.copy();
        view.setFrameCache(false);
        frame();
        view.setFrameCache(true);
        int most = 0, count = 0;
        QRect where;
        for (int y = 0; y < image.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(cached.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int d = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                        std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
                most = std::max(most, d);
                if (d > 2) ++count, where |= QRect(x, y, 1, 1);
            }
        }
        if (std::getenv("WORK_MAP_FRAMES_SAVE"))
            std::printf("%d pixels differ by more than 2 in %d,%d %dx%d\n", count, where.x(), where.y(), where.width(),
                        where.height());
        if (const char* folder = std::getenv("WORK_MAP_FRAMES_SAVE")) {
            static int n = 0;
            cached.save(QString::fromUtf8(folder) + QStringLiteral("/cached-%1.png").arg(n));
            image.save(QString::fromUtf8(folder) + QStringLiteral("/drawn-%1.png").arg(n));
            const QRect crop(380, 280, 160, 90);
            cached.copy(crop)
                .scaled(crop.size() * 5)
                .save(QString::fromUtf8(folder) + QStringLiteral("/cached-crop-%1.png").arg(n));
            image.copy(crop)
                .scaled(crop.size() * 5)
                .save(QString::fromUtf8(folder) + QStringLiteral("/drawn-crop-%1.png").arg(n++));
        }
        return most;
    };
    std::vector<Case> cases;
    std::vector<double> starts;  // a showing to the grow-in's start

    {
        Case c{"at rest", {}, {}};
        const PerfWindow profiled(c.name);
        for (int i = 0; i < frames; ++i) {
            clock.advance(1.0 / 60);
            c.map.push_back(millisecondsOf(frame));
            c.cpu.push_back(lastCpu);
            c.floor.push_back(millisecondsOf([&] { floorFrame({}); }));
            if (withFresh) c.fresh.push_back(millisecondsOf(freshFrame));
        }
        c.difference = difference();
        cases.push_back(std::move(c));
    }
    {
        Case c{"dragging", {}, {}};
        const PerfWindow profiled(c.name);
        const QPointF start(550, 600);
        QMouseEvent press(QEvent::MouseButtonPress, start, start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        for (int i = 0; i < frames; ++i) {
            const QPointF at = start + QPointF(3.0 * i, -2.0 * i);
            c.map.push_back(millisecondsOf([&] {
                QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(&view, &move);
                frame();
            }));
            c.cpu.push_back(lastCpu);
            c.floor.push_back(millisecondsOf([&] { floorFrame(at - start); }));
            if (withFresh) c.fresh.push_back(millisecondsOf(freshFrame));
        }
        c.difference = difference();  // still held
        const QPointF end = start + QPointF(3.0 * frames, -2.0 * frames);
        QMouseEvent release(QEvent::MouseButtonRelease, end, end, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
        view.fit();
        clock.advance(2);
        cases.push_back(std::move(c));
    }
    {
        // Only the frames of the grow-in, from its first to the last before it settles, over as
        // many showings as it takes.
        Case c{"growing in", {}, {}};
        const PerfWindow profiled(c.name);
        for (int shown = 2; int(c.map.size()) < frames; ++shown) {
            // Shown again after being hidden: nothing drawn is kept.
            view.hide();
            view.show();
            // The showing up to the motion's start, which makes what its first frames need.
            starts.push_back(millisecondsOf([&] {
                viewport.shown.set(shown);
                queue->drain();
            }));
            while (int(c.map.size()) < frames) {
                clock.advance(1.0 / 60);
                if (!view.growingIn()) break;
                c.map.push_back(millisecondsOf(frame));
                c.cpu.push_back(lastCpu);
                c.floor.push_back(millisecondsOf([&] { floorFrame({}); }));
                if (withFresh) c.fresh.push_back(millisecondsOf(freshFrame));
            }
        }
        // The frame half way, as drawn from the tasks' images and afresh.
        view.hide();
        view.show();
        viewport.shown.set(1000);
        queue->drain();
        clock.advance(0.95);
        c.difference = difference();
        clock.advance(2);
        cases.push_back(std::move(c));
    }
    {
        Case c{"pointer moving", {}, {}};
        const PerfWindow profiled(c.name);
        for (int i = 0; i < frames; ++i) {
            const QPointF at(100 + (i * 37) % 900, 200 + (i * 23) % 450);
            c.map.push_back(millisecondsOf([&] {
                QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(&view, &move);
                clock.advance(1.0 / 60);
                frame();
            }));
            c.cpu.push_back(lastCpu);
            c.floor.push_back(millisecondsOf([&] { floorFrame({}); }));
            if (withFresh) c.fresh.push_back(millisecondsOf(freshFrame));
        }
        c.difference = difference();
        cases.push_back(std::move(c));
    }

    {
        Case c{"at rest again", {}, {}};
        const PerfWindow profiled(c.name);
        for (int i = 0; i < frames; ++i) {
            clock.advance(1.0 / 60);
            c.map.push_back(millisecondsOf(frame));
            c.cpu.push_back(lastCpu);
            c.floor.push_back(millisecondsOf([&] { floorFrame({}); }));
            if (withFresh) c.fresh.push_back(millisecondsOf(freshFrame));
        }
        c.difference = difference();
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
    std::printf("work map frames, %s (load average %s before):\n", benchload::describe(load).c_str(), loadBefore.c_str());
    std::printf("%-16s %10s %10s %10s %10s %8s %10s %10s %6s %8s %8s\n", "case", "median ms", "p95 ms", "floor med",
                "floor p95", "ratio", "fresh med", "fresh p95", "diff", "cpu med", "cpu p95");
    bool met = true;
    for (const auto& c : cases) {
        const Figures map = figures(c.map), floor = figures(c.floor), fresh = figures(c.fresh), cpu = figures(c.cpu);
        const double ratio = map.median / std::max(floor.median, 1e-6);
        met = met && map.p95 <= 16;
        std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %8.2f %10.2f %10.2f %6d %8.2f %8.2f\n", c.name, map.median, map.p95,
                    floor.median, floor.p95, ratio, fresh.median, fresh.p95, c.difference, cpu.median, cpu.p95);
    }
    // One publish of the sessions (a task changed) to the next drawn frame.
    std::vector<std::vector<CodingSession>> days;
    for (int i = 0; i < 20; ++i) days.push_back(busyDay(now, 2000, 60, i + 1));
    std::vector<double> publish;
    for (int i = 0; i < 20; ++i) {
        publish.push_back(millisecondsOf([&] {
            history.sessions.set(std::move(days[i]));
            queue->drain();
            frame();
        }));
    }
    const Figures p = figures(publish);
    std::printf("publish → frame: median %.2f ms, p95 %.2f ms\n", p.median, p.p95);
    std::printf("showing → grow-in starts: %s ms\n",
                [&] {
                    std::string out;
                    for (double ms : starts)
                        out += (out.empty() ? "" : ", ") + std::to_string(ms).substr(0, std::to_string(ms).find('.') + 2);
                    return out;
                }()
                    .c_str());
    // The window closed: as it only hid before, and as it goes now (its content with it, and
    // the freed pages given back, half a second later).
    const double rssOpen = residentMegabytes();
    view.hide();
    QCoreApplication::processEvents();
    const double rssHidden = residentMegabytes();
    owned.reset();
    QCoreApplication::processEvents();
    processmemory::returnFreed();
    const double rssGone = residentMegabytes();
    std::printf("RSS MB: before the map %.1f, open %.1f, closed and hidden %.1f, closed and gone %.1f\n", rssBefore, rssOpen,
                rssHidden, rssGone);
    std::printf("%s\n", met ? "goal met" : "goal NOT met");
    return 0;
}
