// The island's widgets on a real X server (Xvfb + openbox) under the island controller:
// the compact strip at the top centre of the screen, a hover that expands it, a meter
// dragged one place over, the row's context menu, and a click on a session row that opens
// the session through the monitor.
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "PlatformQt/QtDesktopServices.h"
#include "PlatformQt/QtMainQueue.h"
#include "PlatformQt/QtPanelWindow.h"
#include "PlatformQt/X11/X11WindowShape.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Island/ReorderableMeter.h"
#include "ZizediZezi/Kit/Animation.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/VevivaCore/Island/IslandHarness.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

// Two agents' meters, so the header has something to drag.
class TwoMeters final : public IslandRowDetails {
public:
    // Both windows are dated relative to the `now` passed in, so they lie ahead of it whenever the
    // view asks. Claude comes first; the drag test asserts that order before it moves anything.
    std::vector<AgentUsage> usage(Date now) const override {
        using namespace std::chrono_literals;
        return {{CodingProvider::claude, {{"5h", 42, now + 2h}, {"7d", 71, now + 48h}}, now},
                {CodingProvider::codex, {{"5h", 12, now + 2h}, {"7d", 30, now + 48h}}, now}};
    }
};

// Returns the first visible top-level menu, or null when none is open. The hover test polls it
// both ways: non-null to catch the context menu, null to know it has closed.
QMenu* openMenu() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

TEST(IslandWidgetsX11, ShowsAtTheTopCentreExpandsOnHoverAndOpensARow) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    // The animation clock is shared by the whole process. With it disabled, this test never has to
    // step time by hand, unlike the morph test below.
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
    // The panel factory fills `panel` and `root` through reference captures. They are declared
    // before `island`, so the controller that holds the factory is destroyed before them.
    std::shared_ptr<QtPanelWindow> panel;
    IslandRootView* root = nullptr;
    std::unique_ptr<CodexIslandController> island;
    const TwoMeters details;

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
    // The factory must have run by the time setVisible() returns, because everything below
    // dereferences both pointers.
    ASSERT_TRUE(panel && root);
    root->bind(*island, monitor.get(), &details);
    root->resize(panel->content()->size());
    root->show();

    x11test::XClient client;
    const auto id = panel->windowID();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A window is mapped asynchronously, so its geometry is worth reading only once the server
    // reports it viewable.
    ASSERT_TRUE(spinUntil([&] { return client.isViewable(id); }));
    // Read once from the server and reused as the origin for every later screen coordinate, so the
    // checks below rely on the panel window staying where it is while the island opens and closes.
    const auto frame = client.geometry(id);
    EXPECT_EQ(frame.y, 0) << "the island hangs from the top edge";
    // QRect::center() rounds down. On a screen 1280 wide it gives 639, plus 0.5 is 639.5, while a
    // centred window works out at 640; the tolerance of 1 absorbs that half pixel.
    EXPECT_NEAR(frame.x + frame.width / 2.0, screen.center().x() + 0.5, 1) << "and sits at the top centre";
    EXPECT_FALSE(island->expanded.current());

    // Hover over the strip: the island expands.
    const int stripX = screen.center().x();
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(stripX), "8"}));
    ASSERT_TRUE(spinUntil([&] { return island->expanded.current(); })) << "hovering did not expand the island";
    // The open island is drawn and takes clicks where it draws (its header under the strip).
    ASSERT_TRUE(spinUntil([&] {
        // The controller's flag turns before the view has caught up, so the wait also needs the
        // view expanded, its form change finished and at least one row to click.
        if (!root->expanded() || root->changingForm() || root->expandedContent()->rows().empty()) return false;
        // Shape rectangles are relative to the window, whose top is the screen's top. One that
        // ends beyond y = 60 shows that the server now delivers clicks below the strip.
        for (const auto& r : client.inputShape(id))
            if (r.y + r.height > 60) return true;
        return false;
    })) << "the open island does not take clicks below the strip";

    // Turns a point in a widget into xdotool arguments: mapped to the panel's content, then
    // shifted by the window's origin. With the window at (284, 0), a content point of (60, 80)
    // becomes "344" "80". Qt points are added to X pixels directly, which holds at a scale factor
    // of 1.
    const auto screenPoint = [&](QWidget* w, QPoint local) {
        const QPoint p = w->mapTo(panel->content(), local);
        return std::vector<std::string>{std::to_string(frame.x + p.x()), std::to_string(frame.y + p.y())};
    };
    // Appends the coordinates to a command, so {"mousemove"} and {"344", "80"} make "mousemove 344
    // 80". The words are taken by value because they are extended in place.
    const auto at = [](std::vector<std::string> words, const std::vector<std::string>& point) {
        words.insert(words.end(), point.begin(), point.end());
        return words;
    };

    // The first meter dragged one place (five meter sizes) to the right: the order is stored
    // and the row re-sorts.
    ASSERT_TRUE(spinUntil([&] { return root->expandedContent()->headerMeters().size() == 2; }));
    auto* claude = root->expandedContent()->headerMeters()[0];
    ASSERT_EQ(claude->usage().provider, CodingProvider::claude);
    const QPoint grip(claude->width() / 2, claude->height() / 2);
    ASSERT_TRUE(x11test::xdotool(at({"mousemove"}, screenPoint(claude, grip))));
    ASSERT_TRUE(x11test::xdotool({"mousedown", "1"}));
    // The pointer passes through a halfway point, 40 to the right, before it reaches 80, so the
    // drag is made of more than one motion while the button is held.
    ASSERT_TRUE(x11test::xdotool(at({"mousemove"}, screenPoint(claude, grip + QPoint(40, 0)))));
    ASSERT_TRUE(x11test::xdotool(at({"mousemove"}, screenPoint(claude, grip + QPoint(80, 0)))));
    ASSERT_TRUE(x11test::xdotool({"mouseup", "1"}));
    // The order is stored as one comma-separated string of provider names. It is awaited apart
    // from the widgets, which are checked next.
    ASSERT_TRUE(spinUntil([&] { return defaults->stringValue("islandUsageOrder") == "codex,claude"; }))
        << "the drag did not store the new order";
    ASSERT_TRUE(spinUntil([&] {
        // The meters are fetched again on each try instead of going through `claude`, since it is
        // the order of the list that has to change.
        const auto& meters = root->expandedContent()->headerMeters();
        return meters.size() == 2 && meters[0]->usage().provider == CodingProvider::codex;
    }));
    EXPECT_TRUE(island->expanded.current()) << "dragging a meter keeps the island open";

    // A click on the row opens its session through the monitor.
    auto* row = root->expandedContent()->rows().front();
    // Pending layout work is run first, so the row is measured where it will be when the click
    // arrives.
    QApplication::processEvents();
    const QPoint inPanel = row->mapTo(panel->content(), QPoint(60, row->height() / 2));
    ASSERT_TRUE(x11test::xdotool(
        {"mousemove", std::to_string(frame.x + inPanel.x()), std::to_string(frame.y + inPanel.y()), "click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return !monitor->opened.empty(); })) << "the row click did not reach the monitor";
    EXPECT_EQ(monitor->opened.front().sessionID, "019a-login");
    ASSERT_TRUE(spinUntil([&] { return !island->expanded.current(); })) << "opening a session collapses the island";

    // Away and back over the strip, the row's context menu: "标为已读" reaches the monitor.
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(stripX), std::to_string(screen.height() - 10)}));
    // The pointer must be seen to leave before it returns. Otherwise moving back to the strip
    // would not count as a fresh hover and the island could stay collapsed.
    ASSERT_TRUE(spinUntil([&] { return !island->isPointerInside.current(); }));
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(stripX), "8"}));
    ASSERT_TRUE(spinUntil([&] { return island->expanded.current() && root->expanded(); }));
    ASSERT_TRUE(spinUntil([&] { return !root->expandedContent()->rows().empty(); }));
    QApplication::processEvents();
    // Fetched anew after the collapse and reopening; the earlier pointer may refer to a row that
    // has since been replaced. The object name then confirms which session it stands for.
    row = root->expandedContent()->rows().front();
    EXPECT_EQ(row->objectName(), "island.row.019a-login");
    ASSERT_TRUE(x11test::xdotool(at({"mousemove"}, screenPoint(row, QPoint(60, row->height() / 2)))));
    ASSERT_TRUE(x11test::xdotool({"click", "3"}));
    QMenu* menu = nullptr;
    // The predicate keeps the menu it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(spinUntil([&] { return (menu = openMenu()) != nullptr; })) << "no context menu";
    QAction* markRead = nullptr;
    for (auto* action : menu->actions())
        if (action->text() == "标为已读") markRead = action;
    ASSERT_NE(markRead, nullptr);
    // The menu is a top-level window of its own, so its item is mapped to global coordinates
    // rather than through the panel's origin.
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(markRead).center());
    ASSERT_TRUE(x11test::xdotool({"mousemove", std::to_string(item.x()), std::to_string(item.y()), "click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return !monitor->marked.empty(); })) << "the menu item did not reach the monitor";
    EXPECT_EQ(monitor->marked.front(), "019a-login");
    // Waits for the popup to close, so none is left open when the island is stopped.
    ASSERT_TRUE(spinUntil([&] { return openMenu() == nullptr; }));

    island->stop();
}

// Without a compositor the panel is cut to what the island draws at rest and at every frame
// of a morph (a white window below shows around it), and a click that comes with the pointer
// lands on what is drawn, whatever the hover state.
TEST(IslandWidgetsX11, CutToWhatItDrawsThroughAMorphAndClicksLandAtOnce) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto& clock = kit::AnimationClock::shared();
    // Time stands still from here and moves only through advance(), so each frame of the morph can
    // be examined for as long as the server needs. The clock has to be enabled explicitly because
    // the test above leaves it disabled.
    clock.setDisabled(false);
    clock.useManualTime(0);
    x11test::XClient other;
    // The backdrop serves twice: where the panel is cut away its white shows through, and a click
    // that misses the island is counted on it.
    const auto desktopWindow = other.createWindow({0, 0, 1280, 800}, "desktop");
    DesktopPlatform platform = makeDesktopPlatform();
    auto monitor = std::make_shared<islandtest::FakeMonitor>();
    for (const char* id : {"019a-one", "019a-two", "019a-three"}) {
        CodingSession session;
        session.sessionID = id;
        session.provider = CodingProvider::codex;
        session.status = CodingSessionStatus::running;
        session.title = std::string("任务 ") + id;
        session.lastActivityAt = SystemClock().now();
        monitor->list.push_back(session);
    }
    auto defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<QtPanelWindow> panel;
    IslandRootView* root = nullptr;
    IslandControllerDependencies d;
    d.mainQueue = std::make_shared<QtMainQueue>(qApp);
    d.clock = std::make_shared<SystemClock>();
    d.executor = std::make_shared<ManualExecutor>();
    d.screens = platform.screens;
    d.fullScreen = platform.fullScreen;
    d.pointer = platform.pointer;
    d.makePanel = [&] {
        panel = std::make_shared<QtPanelWindow>();
        root = new IslandRootView(defaults, panel->content());
        return panel;
    };
    // Parks the pointer far below the strip before the island exists, so no hover can open it.
    ASSERT_TRUE(x11test::xdotool({"mousemove", "640", "700"}));
    auto island = std::make_unique<CodexIslandController>(monitor, d);
    island->setVisible(true);
    ASSERT_TRUE(panel && root);
    root->bind(*island, monitor.get());
    root->resize(panel->content()->size());
    root->show();
    const auto id = panel->windowID();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(id); }));
    // The whole test rests on this: the bounding shape is compared with the drawn region only for
    // the case without a compositor.
    ASSERT_FALSE(panel->compositorRunning());
    const auto frame = other.geometry(id);

    // The window's bounding shape is what the view draws, as X rectangles.
    auto shapeIsDrawn = [&] {
        std::vector<x11test::Geometry> expected;
        for (const auto& r : X11WindowShape::deviceRects(root->drawnRegion(), 1))
            expected.push_back({r.x, r.y, r.width, r.height});
        auto actual = other.boundingShape(id);
        auto order = [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); };
        std::sort(expected.begin(), expected.end(), order);
        std::sort(actual.begin(), actual.end(), order);
        return !expected.empty() && actual == expected;
    };
    auto at = [&](int x, int y) { return other.pixelAt(frame.x + x, frame.y + y); };
    constexpr std::uint32_t white = 0xFFFFFF, black = 0;
    // Shape and pixels are awaited together, because a window can be cut to shape before its
    // contents have been painted.
    ASSERT_TRUE(spinUntil([&] { return shapeIsDrawn() && at(356, 15) == black; })) << "at rest";
    EXPECT_EQ(at(356, 60), white) << "below the strip";
    EXPECT_EQ(at(20, 40), white) << "beside it";
    x11test::save(other.screenshot(), "island-at-rest");

    // Opened from the keyboard, the pointer away: three frames of the morph.
    island->expandFromKeyboard();
    for (double time : {0.03, 0.07, 0.14}) {
        // The listed times are absolute while advance() takes a step, so the steps are 0.03, 0.04
        // and 0.07.
        clock.advance(time - clock.now());
        ASSERT_TRUE(spinUntil([&] { return shapeIsDrawn(); })) << "frame at " << time;
        const QRectF surface = root->surfaceRect();
        // These two bounds prove that the frame is really in mid-morph: taller than 30, yet still
        // short of the expanded content's bottom edge plus 12.
        ASSERT_GT(surface.height(), 30);
        ASSERT_LT(surface.height(), root->expandedContent()->geometry().bottom() + 12);
        // Four pixels under the outline, after dropping the fraction: a bottom of 180.6 gives 184.
        const int below = static_cast<int>(surface.bottom()) + 4;
        EXPECT_TRUE(spinUntil([&] { return at(356, below) == white; })) << "nothing drawn below the outline at " << time;
        x11test::save(other.screenshot(), "island-opening-" + std::to_string(static_cast<int>(time * 100)));
    }
    // Takes the clock from 0.14 to 1.14, past the frames sampled above, and the open form is then
    // awaited.
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return root->expandedContent()->isVisible() && !root->expandedContent()->rows().empty(); }));
    ASSERT_TRUE(spinUntil([&] { return shapeIsDrawn(); }));
    x11test::save(other.screenshot(), "island-open");

    // The pointer never came near: moved onto a row and clicked in one instant, the click opens it.
    QApplication::processEvents();
    auto* row = root->expandedContent()->rows().back();
    const QPoint inPanel = row->mapTo(panel->content(), QPoint(60, row->height() / 2));
    // Move and click go out in one xdotool command, with no turn of this event loop between them,
    // so the island gets no chance to react to the hover before the press.
    ASSERT_TRUE(x11test::xdotool(
        {"mousemove", std::to_string(frame.x + inPanel.x()), std::to_string(frame.y + inPanel.y()), "click", "1"}));
    ASSERT_TRUE(spinUntil([&] { return !monitor->opened.empty(); })) << "the click did not land on the row";
    // A press that fell through the shape would have reached the backdrop instead.
    EXPECT_EQ(other.buttonPressesOn(desktopWindow), 0);
    island->stop();
    // The clock is shared, so left in manual mode it would freeze the animations of later tests in
    // the same process.
    clock.useSystemTime();
}

}  // namespace
