/*
 * Counts paint events on a window and its child while the window is sent activation and
 * deactivation events, first with an inactive colour that differs and then after
 * kit::sameWhenInactive. The first pass is the control: it proves that the counter sees repaints,
 * so the zero of the second pass means something. Before each pass the pending paints are let
 * through and the count is cleared.
 */
#include "ZizediZezi/Kit/Palette.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

// A window that gains or loses the keyboard is not drawn again: the island's click would
// otherwise be drawn before it is answered.
TEST(Palette, AWindowSameWhenInactiveIsNotDrawnOnActivation) {
    kittest::QuietAnimations quiet;
    QWidget window;
    window.resize(120, 60);
    auto* child = new QWidget(&window);
    child->setGeometry(10, 10, 50, 30);
    window.show();
    QApplication::processEvents();
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            // Returning false passes the event on, so the widgets still paint as usual while they
            // are counted.
            return false;
        }
    } paints;
    window.installEventFilter(&paints);
    child->installEventFilter(&paints);
    auto activate = [&] {
        for (QEvent::Type type : {QEvent::WindowActivate, QEvent::WindowDeactivate}) {
            QEvent event(type);
            QApplication::sendEvent(&window, &event);
            QApplication::processEvents();
        }
    };
    QPalette differing = window.palette();
    differing.setColor(QPalette::Inactive, QPalette::Window, Qt::red);
    window.setPalette(differing);
    QApplication::processEvents();
    paints.count = 0;
    activate();
    ASSERT_GT(paints.count, 0) << "colours that differ draw the window again";

    kit::sameWhenInactive(&window);
    QApplication::processEvents();
    paints.count = 0;
    activate();
    EXPECT_EQ(paints.count, 0);
    // The inactive red set above must have given way to the active colour.
    EXPECT_EQ(window.palette().color(QPalette::Inactive, QPalette::Window),
              window.palette().color(QPalette::Active, QPalette::Window));
}
