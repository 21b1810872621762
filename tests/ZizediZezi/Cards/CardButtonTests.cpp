/*
 * Checks the card button and the sending spinner: when the spinner runs, how role, hover and
 * disabling change a button's look, how its size follows its text, and in what order a click
 * paints and signals. Most checks read state the widgets report, such as fill() and sizeHint(),
 * and one compares pixels with a newly built button. Whether animations run is shared state, so
 * each test opens with a guard object that sets it: moving for the spinner, quiet for the rest.
 */
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

// Delivers the event directly, so the result doesn't depend on where the real pointer is.
// sendEvent() finishes before it returns and doesn't take ownership, which is why the event can
// live on the stack.
void hover(QWidget& widget, bool inside) {
    QEvent event(inside ? QEvent::HoverEnter : QEvent::HoverLeave);
    QApplication::sendEvent(&widget, &event);
}

// The sending spinner turns on the animation clock only while shown with animations on.
TEST(CardSpinner, TurnsOnTheClockOnlyWhileShownAndMoving) {
    kittest::MovingAnimations moving;
    QWidget host;
    auto* spinner = new Spinner(14, &host);
    // The host hasn't been shown yet, and a child isn't visible before its parent is. Showing the
    // host is what starts the spinner.
    EXPECT_FALSE(spinner->spinning());
    host.show();
    EXPECT_TRUE(spinner->spinning());
    // The clock is shared by the whole process, so it has to be enabled again. The spinner needs
    // both conditions, being shown and animations being on; the test takes away one at a time.
    kit::AnimationClock::shared().setDisabled(true);
    EXPECT_FALSE(spinner->spinning()) << "still while animations are off";
    kit::AnimationClock::shared().setDisabled(false);
    EXPECT_TRUE(spinner->spinning());
    host.hide();
    EXPECT_FALSE(spinner->spinning());
}

TEST(CardButton, RolesSizesAndLight) {
    kittest::QuietAnimations quiet;
    struct Case {
        CardButton::Role role;
        QColor base;
        // Alpha of the fill without and with the pointer over the button: a normal button is white
        // at 0.10 and rises to 0.16.
        double rest, lit;
    };
    const Case cases[] = {
        {CardButton::Role::normal, Qt::white, 0.10, 0.16},
        {CardButton::Role::primary, CardButton::blue(), 0.88, 1.0},
        {CardButton::Role::danger, CardButton::rose(), 0.18, 0.26},
    };
    for (const auto& c : cases) {
        CardButton button("允许一次", QString("Super+Y"), c.role, false);
        EXPECT_NEAR(button.fill().alphaF(), c.rest, 0.01);
        EXPECT_TRUE(kittest::near(button.fill(), c.base));
        hover(button, true);
        EXPECT_TRUE(button.lit());
        EXPECT_NEAR(button.fill().alphaF(), c.lit, 0.01);
        // Disabled: never lit, drawn at 0.4.
        button.setEnabled(false);
        // No leave event has been sent yet, so this shows that being disabled outranks the hover.
        // The fill returns to its resting alpha, and the dimming is reported separately by
        // drawnOpacity().
        EXPECT_FALSE(button.lit());
        EXPECT_NEAR(button.fill().alphaF(), c.rest, 0.01);
        EXPECT_DOUBLE_EQ(button.drawnOpacity(), 0.4);
        hover(button, false);
    }
    EXPECT_EQ(CardButton("x", std::nullopt, CardButton::Role::danger, false).textColor(), CardButton::rose());
    EXPECT_EQ(CardButton("x", std::nullopt, CardButton::Role::primary, false).textColor(), QColor(Qt::white));

    CardButton compact("全部允许", QString("Super+1"), CardButton::Role::normal, true);
    CardButton regular("全部允许", QString("Super+1"), CardButton::Role::normal, false);
    EXPECT_EQ(compact.sizeHint().height(), 24);
    EXPECT_EQ(regular.sizeHint().height(), 28);
    // Title and key hint are the same on both, so the difference in width comes from the compact
    // form alone.
    EXPECT_LT(compact.sizeHint().width(), regular.sizeHint().width());
    CardButton longTitle("允许，并在这条 Codex 对话之后的同类请求中不再询问", std::nullopt, CardButton::Role::normal, false);
    EXPECT_GT(longTitle.sizeHint().width(), regular.sizeHint().width() * 2);  // grows, never wraps or cuts
    EXPECT_EQ(longTitle.sizeHint().height(), 28);
}

// The size follows a new title and key hint at once, as a button made with them measures.
TEST(CardButton, SizeFollowsItsTitleAndKeyHint) {
    kittest::QuietAnimations quiet;
    // The same button goes through all the cases, and each changes only the title or only the key
    // hint. A size kept from the previous case would differ from the fresh button's. The last case
    // returns to the starting values, so the size must come back to `first`.
    CardButton button("允许", QString("Super+Y"), CardButton::Role::primary, false);
    const QSize first = button.sizeHint();
    struct Case {
        QString title;
        std::optional<QString> keycap;
    };
    const Case cases[] = {
        {"允许，并在这条对话中不再询问", QString("Super+Y")},
        {"允许，并在这条对话中不再询问", std::nullopt},
        {"允许", std::nullopt},
        {"允许", QString("Super+Shift+Y")},
        {"允许", QString("Super+Y")},
    };
    for (const auto& c : cases) {
        button.setText(c.title);
        button.setKeycap(c.keycap);
        CardButton fresh(c.title, c.keycap, CardButton::Role::primary, false);
        EXPECT_EQ(button.sizeHint(), fresh.sizeHint())
            << c.title.toStdString() << " " << c.keycap.value_or("-").toStdString();
        // The minimum is the full size hint, so a layout that respects it can't squeeze the title.
        EXPECT_EQ(button.minimumSizeHint(), fresh.sizeHint());
        // Drawn as the fresh button draws, its title where the fresh one measured it.
        button.resize(button.sizeHint());
        fresh.resize(fresh.sizeHint());
        EXPECT_EQ(button.grab().toImage(), fresh.grab().toImage()) << c.title.toStdString();
    }
    EXPECT_EQ(button.sizeHint(), first);
}

// A click's answer goes before any drawing: the button is not painted between the press and
// `clicked` (each such paint redraws the island under it), even when the event loop turns
// between the two; a release outside is no click.
TEST(CardButton, AClickActsBeforeAnythingIsDrawn) {
    kittest::QuietAnimations quiet;
    QWidget window;
    window.resize(200, 60);
    auto* button = new CardButton("允许一次", std::nullopt, CardButton::Role::primary, false, &window);
    button->move(10, 10);
    window.show();
    // Lets the window's first paint happen before the filter is installed; otherwise it could be
    // recorded as part of the click.
    QApplication::processEvents();
    std::vector<std::string> seen;
    struct Paints : QObject {
        std::vector<std::string>* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) seen->push_back("paint");
            // Returning false passes the event on, so the filter watches the button without
            // changing how it behaves.
            return false;
        }
    } paints;
    paints.seen = &seen;
    button->installEventFilter(&paints);
    QObject::connect(button, &QAbstractButton::pressed, [&] { seen.push_back("pressed"); });
    QObject::connect(button, &QAbstractButton::clicked, [&] { seen.push_back("clicked"); });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
    // A repaint asked for with update() is only queued. This turn of the event loop gives one
    // queued by the press its chance to run, so its absence from `seen` means something.
    QApplication::processEvents();
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(seen, (std::vector<std::string>{"pressed", "clicked"}));
    EXPECT_FALSE(button->isDown());

    seen.clear();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
    // The position is in the button's own coordinates. A regular button is 28 high, so y = 50 lies
    // below it whatever its width.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(190, 50));
    EXPECT_EQ(seen, (std::vector<std::string>{"pressed"})) << "released beside it";
    EXPECT_FALSE(button->isDown());
    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(20, 10));
    EXPECT_EQ(seen, (std::vector<std::string>{"pressed"})) << "the other button does nothing";
}

}  // namespace
}  // namespace veviva::cards
