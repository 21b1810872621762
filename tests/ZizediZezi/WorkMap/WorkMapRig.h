/*
 * Runs the work map's window in a test with time and background work under the test's control. Rig
 * takes a monitor from the harness, hands the window the harness's clock, queue and executor, and
 * puts recorders where sounds and copied texts would go. A test calls shown() to load sessions,
 * finds an item by its probe name, moves to it or clicks it, and reads the recorders. Work moves
 * on when run() is called, as shown() and click() do; regroupings given to a HeldGroupings wait
 * until then, or until the test runs them one by one.
 */
#pragma once
// The work map's window over a monitor on a manual clock and queue, animations quiet: a fixed
// day's sessions, the sounds it plays and the texts it copies, and renders compared.
#include "Platform/BackgroundExecutor.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/UiProbe.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/WorkMap/MapStyles.h"
#include "ZizediZezi/WorkMap/WorkMapChrome.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"
#include "ZizediZezi/WorkMap/WorkMapWindow.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace workmaptest {

using namespace veviva;
using monitortest::Harness;
using settingstest::settle;
using testsupport::FakeChat;
using testsupport::TempDir;
using Sound = AlertSound::Interface;

// Noon (UTC) of a fixed day; the map reckons its day in UTC here.
inline const Date noon = dateFromSeconds(1'765'800'000 - 1'765'800'000 % 86400 + 43200);

// Makes a session last active `minutesAgo` before noon, cut to whole seconds: 0.5 gives 11:59:30.
// Both times are set alike.
inline CodingSession task(CodingProvider provider, std::string id, std::string title, std::string cwd, double minutesAgo,
                          CodingSessionStatus status = CodingSessionStatus::completed) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = provider;
    s.title = std::move(title);
    s.cwd = std::move(cwd);
    s.source = "cli";
    s.status = status;
    s.updatedAt = noon - std::chrono::seconds(static_cast<long>(minutesAgo * 60));
    s.lastActivityAt = s.updatedAt;
    return s;
}

// Five sessions lie between 10:50 and 11:55 of the fixed day. "c-old" is 840 minutes back, at
// 22:00 UTC the day before, so it falls outside the day. An empty title and one with a terminal
// escape sequence are among them on purpose of their edge cases.
inline std::vector<CodingSession> day() {
    using P = CodingProvider;
    using S = CodingSessionStatus;
    return {
        task(P::claude, "k-1", "Fix the login redirect", "/srv/zz-map/web", 5, S::running),
        task(P::codex, "c-1", "重构解析器", "/srv/zz-map/web", 30),
        task(P::codex, "c-2", "Add tests\x1b[31m", "/srv/zz-map/api", 12, S::waiting),
        task(P::claude, "k-2", "", "/srv/zz-map/api", 50, S::failed),
        task(P::codex, "c-3", "整理 README 和 CHANGELOG", "/srv/zz-map/site", 70),
        task(P::codex, "c-old", "昨天的任务", "/srv/zz-map/site", 60 * 14),
    };
}

// Records the sounds the gate lets through instead of playing them. The gate's callback holds
// `this`, so the object must stay where it was made; a copy's gate would still write to the first
// one.
class RecordingSounds {
public:
    std::vector<Sound> played;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<InterfaceSound> gate;
    RecordingSounds() {
        defaults->set(InterfaceSound::soundEnabledKey, true);
        gate = std::make_shared<InterfaceSound>(defaults, [this](Sound sound, double) { played.push_back(sound); });
    }
};

// Keeps copied texts in order, and reports each URL as opened without opening anything.
class CopyingNavigation final : public NavigationServices {
public:
    std::vector<std::string> copied;
    void copyText(const std::string& text) override { copied.push_back(text); }
    bool openURL(const std::string&) override { return true; }
};

// Holds the map's regroupings until a test runs them, the oldest or the newest first.
class HeldGroupings final : public BackgroundExecutor {
public:
    void run(std::function<void()> work) override { held_.push_back(std::move(work)); }
    bool runOldest() { return runAt(held_.begin()); }
    // The empty case is taken apart because stepping back from the end of an empty vector is
    // undefined; runAt() answers false for the end.
    bool runNewest() { return runAt(held_.empty() ? held_.end() : std::prev(held_.end())); }
    std::size_t count() const { return held_.size(); }

private:
    // The work is moved out and erased before it runs, since it may call run() and add to held_,
    // which can invalidate the iterator.
    bool runAt(std::vector<std::function<void()>>::iterator at) {
        if (at == held_.end()) return false;
        auto work = std::move(*at);
        held_.erase(at);
        work();
        return true;
    }
    std::vector<std::function<void()>> held_;
};

// The order of the members matters: the harness and the navigation have to exist before `monitor`
// is initialised, since h.make() runs there with a customisation that reads `navigation`. The
// window is declared after them and so is destroyed before them. Callbacks hold `this`, so a Rig
// must not be moved.
struct Rig {
    kittest::QuietAnimations quiet;
    std::shared_ptr<HeldGroupings> groupings;
    Harness h;
    std::shared_ptr<CopyingNavigation> navigation = std::make_shared<CopyingNavigation>();
    CodexMonitorModel& monitor;
    TempDir config;
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
    RecordingSounds sounds;
    std::unique_ptr<WorkMapWindow> window;

    // `groupings`: where the map regroups (none: the monitor's executor).
    explicit Rig(std::shared_ptr<HeldGroupings> groupings = nullptr)
        : groupings(std::move(groupings)),
          monitor((
              h.customize = [this](MonitorDependencies& d) { d.services.navigation = navigation; }, h.make())) {
        h.clock->set(noon);
        monitor.workMapEnabled.set(true);
        WorkMapWindow::Dependencies d;
        // The monitor is only borrowed here, so the deleter does nothing; an ordinary shared_ptr
        // would delete an object it does not own.
        d.monitor = std::shared_ptr<CodexMonitorModel>(&monitor, [](CodexMonitorModel*) {});
        d.openSettings = [this](std::optional<MainPane> pane) { opened.push_back(pane); };
        d.mainQueue = h.queue;
        d.executor = h.executor;
        // `this->` is needed: the plain name means the constructor's parameter, which was moved
        // from and is now null.
        d.awaited = this->groupings;
        d.clock = h.clock;
        d.store = ConfigStore(config.path());
        d.chat = chat;
        d.sounds = sounds.gate;
        // The day's bounds are fixed to UTC, so the result does not depend on the machine's time
        // zone.
        d.calendar = [] { return *LocalCalendar::inZone("UTC"); };
        window = std::make_unique<WorkMapWindow>(std::move(d));
    }
    std::vector<std::optional<MainPane>> opened;

    // Shows the map with the day's sessions loaded.
    WorkMapView& shown(std::vector<CodingSession> sessions = day()) {
        window->show();
        EXPECT_TRUE(window->panel());
        run();  // the real load of the empty homes
        // Set after the first run(), so that the real load has finished and cannot replace these
        // sessions with its own result.
        window->history().sessions.set(std::move(sessions));
        window->history().loadedAt.set(noon);
        window->history().isLoading.set(false);
        run();
        return *window->view();
    }
    // Goes round four times because work on the executor can post to the main queue, and that in
    // turn can start more work. Held regroupings are run until none is left, so a test that wants
    // them to stay held has to step the executor and queue itself.
    void run() {
        for (int i = 0; i < 4; ++i) {
            h.executor->runAll();
            if (groupings)
                while (groupings->runOldest()) {}
            h.queue->drain();
            settle();
        }
    }
    // Gives the first item of that name, or null. The pointer leads into the view's own list, so
    // look the item up again after the map has changed.
    const WorkMapView::Item* item(const std::string& probeName) {
        for (const auto& item : window->view()->items())
            if (item.probeName == probeName) return &item;
        return nullptr;
    }
    // An unknown name fails the test. An item that exists but is not painted gives the point (0,
    // 0) without a failure, as paintedItems() has no place for it.
    QPoint centreOf(const std::string& probeName) {
        const auto* found = item(probeName);
        EXPECT_TRUE(found) << probeName;
        if (!found) return {};
        WorkMapView& view = *window->view();
        for (const auto& painted : view.paintedItems())
            if (painted.name == probeName) return painted.rect.center();
        return {};
    }
    // The event is delivered to the view at once and the real pointer stays where it is. Unlike
    // click(), this does not call run().
    void move(const QPoint& at) {
        QMouseEvent event(QEvent::MouseMove, at, window->view()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(window->view(), &event);
    }
    void click(const QPoint& at) {
        QTest::mouseClick(window->view(), Qt::LeftButton, Qt::NoModifier, at);
        run();
    }
    void saveMap(const std::string& name) { kittest::save(window->panel()->grab().toImage(), "workmap-" + name); }
};

// The largest difference of a channel between two renders of the same size.
inline int largestDifference(const QImage& a, const QImage& b) {
    // 255 is the most a channel can differ, so renders of unequal size fail any smaller tolerance.
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Rows are read as 32-bit pixels, so both images need a 32-bit format. Alpha is left out
        // of the comparison.
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            most = std::max({most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                             std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return most;
}

}  // namespace workmaptest
