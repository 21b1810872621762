// The work map's window on a manual clock and queue: what it does on each show, and the panel it
// gives back a moment after it closed.
#include "ZizediZezi/WorkMap/WorkMapWindow.h"

#include "tests/ZizediZezi/WorkMap/WorkMapRig.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace settingstest;
using namespace workmaptest;
using Kind = WorkMapView::Item::Kind;

TEST(WorkMapWindow, ShowsOnlyWhenSwitchedOnAndCountsShowingsFromHidden) {
    Rig rig;
    rig.monitor.workMapEnabled.set(false);
    rig.window->show();
    EXPECT_FALSE(rig.window->panel());
    EXPECT_FALSE(rig.window->history().isLoading());
    EXPECT_EQ(rig.window->viewport().shown(), 0);

    rig.monitor.workMapEnabled.set(true);
    rig.window->show();
    QWidget* panel = rig.window->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle().toStdString(), "今日图谱");
    EXPECT_EQ(panel->size(), QSize(1100, 700));
    EXPECT_EQ(panel->minimumSize(), QSize(720, 480));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(rig.window->history().isLoading()) << "every show reloads";
    EXPECT_EQ(rig.window->viewport().shown(), 1);
    EXPECT_TRUE(rig.window->viewport().onScreen());
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::loading);
    EXPECT_FALSE(rig.window->view()->header()->reloadButton()->isEnabled()) << "no second load while one runs";
    rig.run();
    EXPECT_TRUE(rig.window->view()->grown());
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::empty) << "a finished load";
    EXPECT_TRUE(rig.window->view()->header()->reloadButton()->isEnabled());
    EXPECT_EQ(rig.window->view()->header()->reloadAngle(), 0);

    // Brought forward while visible: reloaded again, no new showing.
    rig.window->history().isLoading.set(false);
    rig.window->show();
    EXPECT_TRUE(rig.window->history().isLoading());
    EXPECT_EQ(rig.window->viewport().shown(), 1);

    // Closing hides the same panel; the next show brings it back and counts.
    panel->close();
    rig.run();
    EXPECT_FALSE(rig.window->viewport().onScreen());
    rig.window->show();
    EXPECT_EQ(rig.window->panel(), panel);
    EXPECT_EQ(rig.window->viewport().shown(), 2);
    EXPECT_TRUE(rig.window->viewport().onScreen());
}

TEST(WorkMapWindow, AClosedPanelGoesAMomentLaterUnlessItCameBackAndReturnsShowingTheSame) {
    Rig rig;
    WorkMapView& view = rig.shown();
    const std::string web = rig.window->view()->groups()[0].key;
    view.toggleFold(web);
    view.zoomIn();
    rig.window->panel()->resize(900, 600);
    rig.run();
    QWidget* const first = rig.window->panel();
    const auto drawn = [&] {
        std::vector<std::pair<std::string, QRect>> out;
        for (const auto& painted : rig.window->view()->paintedItems()) out.emplace_back(painted.name, painted.rect);
        return out;
    };
    const auto before = drawn();
    const double scale = view.scale();

    // Shown again before the moment passes: the same panel stays.
    first->close();
    rig.h.queue->advance(ClosedWindowContent::delay / 2);
    rig.window->show();
    rig.h.queue->advance(ClosedWindowContent::delay);
    EXPECT_EQ(rig.window->panel(), first);
    EXPECT_TRUE(rig.window->view());

    // Closed for good: the panel and its view go, and nothing counts as on screen.
    first->close();
    rig.h.queue->advance(ClosedWindowContent::delay);
    EXPECT_EQ(rig.window->panel(), nullptr);
    EXPECT_EQ(rig.window->view(), nullptr);
    EXPECT_FALSE(rig.window->viewport().onScreen());

    // The next show makes a new one, the same size, showing the same folds, zoom and places.
    WorkMapView& again = rig.shown();
    ASSERT_TRUE(rig.window->panel());
    EXPECT_EQ(rig.window->panel()->size(), QSize(900, 600));
    EXPECT_TRUE(again.folded().contains(web));
    EXPECT_DOUBLE_EQ(again.scale(), scale);
    EXPECT_EQ(drawn(), before);
    EXPECT_EQ(rig.window->viewport().shown(), 3);
}
