// The island's widgets on a real X server (Xvfb + openbox) under the island controller:
// the compact strip at the top centre of the screen, a hover that expands it, and a
// click on a session row that opens the session through the monitor.
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/QtMainQueue.h"
#include "PlatformQt/QtPanelWindow.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Kit/Animation.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/VevivaCore/Island/IslandHarness.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

TEST(IslandWidgetsX11, ShowsAtTheTopCentreExpandsOnHoverAndOpensARow) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    // With animation off, the row is not caught midway when its position is read once for the
    // click.
    kit::AnimationClock::shared().setDisabled(true);
    DesktopPlatform platform = makeDesktopPlatform();
    auto monitor = std::make_shared<islandtest::FakeMonitor>();
    CodingSession session;
    session.sessionID = "019a-login";
    session.provider = CodingProvider::codex;
    session.status = CodingSessionStatus::running;
    session.title = "修复登录测试";
    session.cwd = "/home/dev/web-console";
    session.lastActivityAt = SystemClock().now();
    monitor->list = {session};

    auto defaults = std::make_shared<MemoryUserDefaults>();
    // makePanel fills panel and root by reference. Both are declared before the controller, so it
    // is destroyed first, while they still exist.
    std::shared_ptr<QtPanelWindow> panel;
    IslandRootView* root = nullptr;
    std::unique_ptr<CodexIslandController> island;
    const IslandRowDetails details;

    IslandControllerDependencies d;
    d.mainQueue = std::make_shared<QtMainQueue>(qApp);
    d.clock = std::make_shared<SystemClock>();
    d.executor = std::make_shared<ManualExecutor>();
    d.screens = platform.screens;
    d.fullScreen = platform.fullScreen;
    d.pointer = platform.pointer;
    d.beeper = platform.beeper;
    d.clipboard = platform.clipboard;
    d.makePanel = [&] {
        panel = std::make_shared<QtPanelWindow>();
        root = new IslandRootView(defaults, panel->content());
        return panel;
    };
    island = std::make_unique<CodexIslandController>(monitor, d);
    island->setVisible(true);
    // The controller must have called makePanel by now: the lines below dereference both pointers.
    ASSERT_TRUE(panel && root);
    root->bind(*island, monitor.get(), &details);
    root->resize(panel->content()->size());
    root->show();

    x11test::XClient client;
    const auto id = panel->windowID();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(spinUntil([&] { return client.isViewable(id); }));
    const auto frame = client.geometry(id);
    EXPECT_EQ(frame.y, 0) << "the island hangs from the top edge";
    // QRect's centre rounds down: on a screen 1280 wide starting at 0 it is 639, so 639.5 is
    // compared with a frame middle of, say, 640. The tolerance of 1 covers that half pixel and an
    // odd width.
    EXPECT_NEAR(frame.x + frame.width / 2.0, screen.center().x() + 0.5, 1) << "and sits at the top centre";
    EXPECT_FALSE(island->expanded.current());

    // Hover over the strip: the island expands.
    const int stripX = screen.center().x();
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(stripX), "8"}));
    ASSERT_TRUE(spinUntil([&] { return island->expanded.current(); })) << "hovering did not expand the island";
    // The controller's flag alone is not enough: the widget must have followed it and built a row,
    // since front() below needs a list that is not empty.
    ASSERT_TRUE(spinUntil([&] { return root->expanded() && !root->expandedContent()->rows().empty(); }));

    // A click on the row opens its session through the monitor.
    auto* row = root->expandedContent()->rows().front();
    QApplication::processEvents();
    // mapTo gives the point within the panel's content, and adding frame makes it a screen
    // position. frame was read before the hover, so the sum relies on the window's origin not
    // having moved since. With frame.x at 340, a row at (120, 90) that is 40 high is clicked at
    // (520, 110).
    const QPoint inPanel = row->mapTo(panel->content(), QPoint(60, row->height() / 2));
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(frame.x + inPanel.x()),
                                  std::to_string(frame.y + inPanel.y()), "click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return !monitor->opened.empty(); })) << "the row click did not reach the monitor";
    EXPECT_EQ(monitor->opened.front().sessionID, "019a-login");
    // Stopped while the panel, the root view and the monitor still exist.
    island->stop();
}

}  // namespace
