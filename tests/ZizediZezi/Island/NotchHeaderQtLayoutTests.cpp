/*
 * Lays out four stub widgets in a header 600 wide, first with a notch of 180 and then with none,
 * and compares the geometry with numbers worked out by hand.
 */
#include "ZizediZezi/Island/NotchHeaderQtLayout.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

namespace {

// A widget that asks for a fixed size but can shrink to `least`.
class Box : public QWidget {
public:
    // A default QSize is invalid, so a box given no minimum falls back to its hint and cannot
    // shrink.
    Box(QSize hint, QSize least = {}) : hint_(hint), least_(least.isValid() ? least : hint) {}
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return least_; }

private:
    QSize hint_, least_;
};

}  // namespace

TEST(NotchHeaderQtLayout, PlacesWidgetsAsThePlanSays) {
    kittest::QuietAnimations quiet;
    QWidget header;
    auto* layout = new NotchHeaderQtLayout(&header);
    layout->setRules({180, 37, 14, 12});
    auto* lead = new Box({90, 16}, {20, 16});
    auto* meter1 = new Box({60, 14}, {30, 14});
    auto* meter2 = new Box({60, 14}, {30, 14});
    auto* actions = new Box({80, 20});
    for (QWidget* w : {static_cast<QWidget*>(lead), static_cast<QWidget*>(meter1), static_cast<QWidget*>(meter2),
                       static_cast<QWidget*>(actions)})
        layout->addWidget(w);
    // A proposed width is honoured between minimum and hint, raised to the minimum when too small,
    // and replaced by the hint when absent.
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(0), 52.0), (Size{52, 16}));
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(1), 0.0), (Size{30, 14}));
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(1), std::nullopt), (Size{60, 14}));

    header.resize(600, 60);
    layout->setGeometry(QRect(0, 0, 600, 60));
    const auto plan = layout->plan(600);
    EXPECT_TRUE(plan.inStrip);
    EXPECT_EQ(plan.leftMeters, 2);
    // The notch leaves (600 - 180) / 2 = 210 on the left. Less the 14 margin that is 196, and two
    // full meters with their gaps of 12 take 144, so the lead shrinks from 90 to 52 and the first
    // meter starts at 52 + 12 = 64.
    EXPECT_EQ(lead->geometry(), QRect(0, 11, 52, 16));  // centred on 18.5
    EXPECT_EQ(meter1->geometry().left(), 64);
    EXPECT_EQ(actions->geometry().right(), 599);
    EXPECT_EQ(layout->heightForWidth(600), 30);
    // Without a notch the row goes below the strip.
    layout->setRules({0, 37, 14, 12});
    EXPECT_EQ(layout->heightForWidth(600), 37 + 6 + 20);
    EXPECT_EQ(layout->sizeHint().width(), 600);
}
