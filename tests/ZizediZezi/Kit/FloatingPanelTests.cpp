/*
 * Drives a floating panel with made-up mouse events and a simulated pointer, to pin down who
 * receives a press and how a drag moves the window. Target widgets stand for the card and for
 * whatever lies in the margin, and count the presses that reach them. The panel tells card from
 * margin only once a CardMarker has been made for the card, so the tests make one before they
 * expect outside clicks or drags.
 */
#include "ZizediZezi/Kit/FloatingPanel.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

namespace {

// A mouse event delivered the way the event loop delivers it (through the filters).
bool click(QWidget* window, QPoint inWindow, Qt::MouseButton button = Qt::LeftButton) {
    // childAt finds the visible child under the point, or null where only the window itself lies
    // there; the window then takes the event.
    QWidget* target = window->childAt(inWindow);
    if (!target) target = window;
    const QPoint local = target->mapFrom(window, inWindow);
    QMouseEvent press(QEvent::MouseButtonPress, local, window->mapToGlobal(inWindow), button, button, Qt::NoModifier);
    const bool delivered = QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, window->mapToGlobal(inWindow), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    return delivered && press.isAccepted();
}

// Counts the presses it receives.
class Target : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

}  // namespace

TEST(FloatingPanel, ClicksBesideTheCardGoToTheOwnerOnly) {
    kittest::QuietAnimations quiet;
    FloatingPanel panel(QSize(560, 420), "composer");
    // The margin adds 64 on both sides of the card: 560 + 2 * 64 = 688 and 420 + 2 * 64 = 548.
    EXPECT_EQ(panel.size(), QSize(688, 548));
    EXPECT_EQ(panel.windowTitle(), "composer");
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));

    auto* margin = new Target(&panel);  // something in the transparent margin
    margin->setGeometry(0, 0, 64, 548);
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 560, 420);
    int outside = 0;
    panel.onOutsideClick = [&] { ++outside; };
    panel.show();

    // Before the card is marked no click counts as outside.
    click(&panel, {10, 10});
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(margin->presses, 1);

    new CardMarker(card);
    EXPECT_EQ(panel.card(), card);
    // Both clicks fall in the strip from 0 to 64 left of the card, and either button counts as
    // outside.
    click(&panel, {10, 10});
    click(&panel, {10, 12}, Qt::RightButton);
    EXPECT_EQ(outside, 2);
    EXPECT_EQ(margin->presses, 1);  // dropped, not delivered
    click(&panel, {100, 100});
    EXPECT_EQ(card->presses, 1);
    EXPECT_EQ(outside, 2);
    panel.hide();
}

// Cut to its card, the window never sees a click beside it: the pointer's global presses do.
TEST(FloatingPanel, GlobalPressesBesideTheCardWhileShownGoToTheOwner) {
    kittest::QuietAnimations quiet;
    auto pointer = std::make_shared<desktop::SimulatedPointer>();
    pointer->setReportsMotion(true);
    FloatingPanel panel(QSize(200, 100), "task");
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 200, 100);
    new CardMarker(card);
    panel.hearPressesFrom(pointer);
    panel.move(300, 200);
    int outside = 0;
    panel.onOutsideClick = [&] { ++outside; };
    auto pressAt = [&](double x, double y, std::uint32_t button = desktop::mousebuttons::left) {
        // The pointer moves before the button goes down, so the press happens at the new place;
        // releasing at once lets the next call be a fresh press.
        pointer->moveTo({x, y});
        pointer->setPressedButtons(button);
        pointer->setPressedButtons(0);
    };

    pressAt(310, 210);  // hidden: nobody listens
    // Handing over the pointer does not start the listening: the panel observes it only from
    // show() to hide().
    EXPECT_EQ(pointer->motionObserverCount(), 0u);
    panel.show();
    // Taken after show(), so the presses are placed from where the panel then stands.
    const QPoint origin = panel.geometry().topLeft();
    pressAt(origin.x() + 10, origin.y() + 10);                                // beside the card
    pressAt(origin.x() + 10, origin.y() + 12, desktop::mousebuttons::right);  // the other button
    pressAt(origin.x() + 100, origin.y() + 100);                              // on the card
    pressAt(origin.x() - 50, origin.y() - 50);                                // outside the window
    pointer->moveTo({double(origin.x() + 5), double(origin.y() + 5)});        // a move, no press
    // Two of the five actions count, the left and the right press beside the card. The press 50
    // pixels beyond the window's corner is not the panel's concern, though it misses the card too.
    EXPECT_EQ(outside, 2);
    panel.hide();
    EXPECT_EQ(pointer->motionObserverCount(), 0u);
    pressAt(origin.x() + 10, origin.y() + 10);
    EXPECT_EQ(outside, 2);
}

TEST(FloatingPanel, DraggingTheCardMovesThePanelByThePointersTravel) {
    kittest::QuietAnimations quiet;
    FloatingPanel panel(QSize(200, 100), "task");
    auto* card = new Target(&panel);
    card->setGeometry(64, 64, 200, 100);
    new CardMarker(card);
    dragsFloatingPanel(card);
    panel.move(300, 200);
    panel.show();

    auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        // The local position is worked out afresh for each event, because the card travels with
        // the panel while the global points stay fixed to the screen.
        QMouseEvent event(type, card->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(card, &event);
    };
    const QPoint start = card->mapToGlobal(QPoint(20, 10));
    mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(QEvent::MouseMove, start + QPoint(5, 0), Qt::LeftButton);
    mouse(QEvent::MouseMove, start + QPoint(45, 30), Qt::LeftButton);
    // The travel counts from the first move, not from the press: (45, 30) less (5, 0) is (40, 30),
    // which takes the panel from (300, 200) to (340, 230).
    EXPECT_EQ(panel.pos(), QPoint(340, 230));
    mouse(QEvent::MouseButtonRelease, start + QPoint(45, 30), Qt::NoButton);
    // The release leaves the flag set, so code that asks after a drag still sees that one took
    // place.
    EXPECT_TRUE(panel.dragging());
    // The next mouse-down ends the drag; the next drag starts from the new place.
    click(&panel, card->mapTo(&panel, QPoint(5, 5)));
    EXPECT_FALSE(panel.dragging());
    const QPoint again = card->mapToGlobal(QPoint(20, 10));
    mouse(QEvent::MouseButtonPress, again, Qt::LeftButton);
    mouse(QEvent::MouseMove, again + QPoint(0, 2), Qt::LeftButton);
    mouse(QEvent::MouseMove, again + QPoint(-10, 12), Qt::LeftButton);
    // Again measured from the first move: (-10, 12) less (0, 2) is (-10, 10), added to (340, 230).
    EXPECT_EQ(panel.pos(), QPoint(330, 240));
    panel.hide();
}
