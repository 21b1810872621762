/*
 * Puts the bar into a scroll area whose content is taller than its view, then checks its geometry,
 * its painted pixels and its answers to mouse events sent straight to it. The steps build on one
 * another: the drag leaves the bar at its end, and the track press is measured from there.
 */
#include "ZizediZezi/Kit/ThinScrollBar.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

TEST(ThinScrollBar, TheHandleShowsThePageAndDragsAndPagesTheList) {
    kittest::QuietAnimations quiet;
    QScrollArea area;
    auto* bar = new ThinScrollBar(QColor(255, 255, 255, 60));
    area.setVerticalScrollBar(bar);
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    // Four times the area's height, so the handle takes about a quarter of the bar; content that
    // fitted would leave maximum() at 0 and nothing to drag.
    content->setMinimumHeight(400);
    area.setWidget(content);
    area.resize(200, 100);
    area.show();
    QApplication::processEvents();
    EXPECT_TRUE(area.styleSheet().isEmpty());
    EXPECT_EQ(bar->width(), ThinScrollBar::width_) << "the bar takes its own thin width";
    ASSERT_GT(bar->maximum(), 0);
    const QRect handle = bar->handleRect();
    EXPECT_EQ(handle.top(), 0);
    EXPECT_NEAR(handle.height(), bar->height() * bar->pageStep() / double(bar->maximum() + bar->pageStep()), 1)
        << "the handle is as long as the page is of the whole";
    const QImage drawn = kittest::render(*bar, 1);
    EXPECT_GT(qAlpha(drawn.pixel(3, handle.center().y())), 0) << "the handle is drawn";
    EXPECT_EQ(qAlpha(drawn.pixel(3, bar->height() - 2)), 0) << "no track under it";

    auto mouse = [&](QEvent::Type type, int y, Qt::MouseButtons buttons) {
        const QPoint at(3, y);
        QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    };
    // A drag of the handle to the bottom scrolls to the end; a press on the track pages back.
    mouse(QEvent::MouseButtonPress, handle.center().y(), Qt::LeftButton);
    // The pointer goes 50 pixels past the bar, so the value must also stop at the maximum.
    mouse(QEvent::MouseMove, bar->height() + 50, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, bar->height() + 50, Qt::NoButton);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(bar->handleRect().bottom(), bar->height() - 1);
    const int end = bar->value();
    // The handle now sits at the bottom, so y = 1 hits the track above it and pages up.
    mouse(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 1, Qt::NoButton);
    EXPECT_EQ(bar->value(), end - bar->pageStep());
}
