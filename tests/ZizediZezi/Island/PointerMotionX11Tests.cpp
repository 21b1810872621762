// The pointer's motion reports on a real X server (XInput raw events on the root), and the
// island under its controller on them: at rest nothing polls, and a move onto the strip is
// still seen and expands the island.
#include "Platform/Clock.h"
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/QtMainQueue.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/QtWindowPointer.h"
#include "PlatformQt/X11/X11Pointer.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/VevivaCore/Island/IslandHarness.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace veviva;
using x11test::spinUntil;

namespace {

// The application's queue, counting the timed steps that are still to run.
class CountingQueue final : public MainQueue {
public:
    explicit CountingQueue(QObject* context) : inner_(context) {}
    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    void postAfter(double seconds, std::function<void()> work) override {
        ++*outstanding_;
        // Steps may run after this queue is gone; the count outlives it.
        inner_.postAfter(seconds, [outstanding = outstanding_, work = std::move(work)] {
            --*outstanding;
            work();
        });
    }
    int outstanding() const { return *outstanding_; }

private:
    QtMainQueue inner_;
    std::shared_ptr<int> outstanding_ = std::make_shared<int>(0);
};

}  // namespace

TEST(PointerMotionX11, MovesAndButtonsAreReportedOnlyToLiveObservers) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto connection = x11::Connection::open();
    ASSERT_TRUE(connection);
    x11::X11Pointer pointer(connection, std::make_shared<x11::Keyboard>(connection));
    ASSERT_TRUE(pointer.reportsMotion()) << "the server has no XInput 2.2";
    ASSERT_TRUE(x11test::xdotool({"mousemove", "20", "20"}));

    int gone = 0, moves = 0;
    auto ended = pointer.observeMotion([&] { ++gone; });
    ended.reset();
    auto live = pointer.observeMotion([&] { ++moves; });
    // A move of the pointing device (XTest), not a warp: warps make no raw events.
    ASSERT_TRUE(x11test::xdotool({"mousemove_relative", "40", "30"}));
    ASSERT_TRUE(spinUntil([&] { return moves > 0; })) << "a move was not reported";
    EXPECT_NE(pointer.sample().position, (desktop::Point{20, 20}));

    const int beforePress = moves;
    ASSERT_TRUE(x11test::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(spinUntil([&] { return moves > beforePress; })) << "a press was not reported";
    const int beforeRelease = moves;
    ASSERT_TRUE(x11test::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(spinUntil([&] { return moves > beforeRelease; })) << "a release was not reported";
    EXPECT_EQ(gone, 0) << "an ended observation was still called";

    // The last observer gone, a new one starts the reports again.
    live.reset();
    int again = 0;
    auto renewed = pointer.observeMotion([&] { ++again; });
    ASSERT_TRUE(x11test::xdotool({"mousemove_relative", "5", "5"}));
    ASSERT_TRUE(spinUntil([&] { return again > 0; }));
}

TEST(PointerMotionX11, TheIslandSeesAMoveOntoItWithNoPollingTimerRunning) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    DesktopPlatform platform = makeDesktopPlatform();
    ASSERT_TRUE(platform.pointer->reportsMotion());
    auto monitor = std::make_shared<islandtest::FakeMonitor>();
    monitor->list = {islandtest::session("A")};
    auto queue = std::make_shared<CountingQueue>(qApp);
    std::shared_ptr<QtPanelWindow> panel;

    IslandControllerDependencies d;
    d.mainQueue = queue;
    d.clock = std::make_shared<SystemClock>();
    d.executor = std::make_shared<ManualExecutor>();
    d.screens = platform.screens;
    d.fullScreen = platform.fullScreen;
    d.pointer = platform.pointer;
    d.restingPointerInterval = 0;  // no sampling at rest at all: only the motion report can wake it
    d.makePanel = [&] { return panel = std::make_shared<QtPanelWindow>(); };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(screen.center().x()), std::to_string(screen.bottom() - 10)}));
    CodexIslandController island(monitor, d);
    island.setVisible(true);
    ASSERT_TRUE(panel);

    // Collapsed with the pointer far below: once the last armed tick has run, nothing is timed.
    ASSERT_TRUE(spinUntil([&] { return queue->outstanding() == 0; })) << "the pointer is still polled at rest";
    EXPECT_FALSE(island.isPointerInside());

    // The pointing device moves straight up onto the strip (stopped by the top edge).
    ASSERT_TRUE(x11test::xdotool({"mousemove_relative", "--", "0", std::to_string(-screen.height())}));
    ASSERT_TRUE(spinUntil([&] { return island.expanded.current(); })) << "the move onto the strip was not seen";
    EXPECT_TRUE(island.isPointerInside());

    // Away again: the island collapses and goes back to rest.
    ASSERT_TRUE(x11test::xdotool({"mousemove_relative", "0", std::to_string(screen.height())}));
    ASSERT_TRUE(spinUntil([&] { return !island.expanded.current(); }));
    ASSERT_TRUE(spinUntil([&] { return queue->outstanding() == 0; }));
    island.stop();
}

// The pointer as our own windows see it: known over them (a warp too, which makes no raw
// event), unknown once it left, presses on them counted; nothing asks the server.
TEST(PointerMotionX11, OurWindowsTellWhereThePointerIsAndWhenItLeaves) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    QtWindowPointer pointer;
    QWidget window(nullptr, QtPanelWindow::unmanagedWindowFlags());
    window.setGeometry(100, 100, 200, 100);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    int calls = 0;
    auto observed = pointer.observeMotion([&] { ++calls; });

    ASSERT_TRUE(x11test::xdotool({"mousemove", "150", "140"}));
    ASSERT_TRUE(spinUntil([&] {
        return calls > 0 && pointer.sample().known && pointer.sample().position == desktop::Point{150, 140};
    })) << "the warp onto the window was not seen";
    ASSERT_TRUE(x11test::xdotool({"mousemove", "160", "150"}));
    ASSERT_TRUE(spinUntil([&] { return pointer.sample().position == desktop::Point{160, 150}; }));

    const auto presses = pointer.buttonPresses();
    ASSERT_TRUE(x11test::xdotool({"click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return pointer.buttonPresses() == presses + 1; }));

    const int before = calls;
    ASSERT_TRUE(x11test::xdotool({"mousemove", "600", "500"}));
    ASSERT_TRUE(spinUntil([&] { return calls > before && !pointer.sample().known; })) << "leaving the window was not seen";

    // A window that goes from under the pointer leaves it unknown as well.
    ASSERT_TRUE(x11test::xdotool({"mousemove", "150", "140"}));
    ASSERT_TRUE(spinUntil([&] { return pointer.sample().known; }));
    window.hide();
    ASSERT_TRUE(spinUntil([&] { return !pointer.sample().known; }));
}
