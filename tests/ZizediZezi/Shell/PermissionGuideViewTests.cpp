/*
 * Checks the permission guide's panel and its animated settings row by rendering the widgets into
 * images and reading single pixels. The panel test goes through four permission kinds, closes each
 * panel by its button and then marks the shared model done to see the card change. The row test
 * sets the animation phase by hand, so no time has to pass.
 */
#include "VevivaCore/Shell/SettingsRowDemo.h"
#include "ZizediZezi/Shell/PermissionGuideView.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace veviva;

namespace {

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before the widget is drawn over it.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

int countDragIcons(QWidget& root) {
    return static_cast<int>(root.findChildren<QWidget*>(QStringLiteral("draggableAppIcon")).size());
}

}  // namespace

TEST(PermissionGuideView, PanelSizesDragRowsAndTheSuccessCard) {
    apptest::application();
    struct Case {
        PermissionKind kind;
        int height;
        int dragIcons;
    };
    for (const Case& c : {Case{PermissionKind::accessibility, 262, 1}, Case{PermissionKind::screenRecording, 262, 1},
                          Case{PermissionKind::automation, 232, 0}, Case{PermissionKind::loginItem, 232, 0}}) {
        // The panel and the test share this model, so setting done below reaches the card without
        // any event loop turn.
        auto model = std::make_shared<GuideModel>(c.kind, std::nullopt);
        int closes = 0;
        QtGuidePanel panel(
            model, [&] { ++closes; }, true);
        // The kinds with a draggable icon are 30 taller: 262 against 232.
        EXPECT_EQ(panel.window()->size(), QSize(340, c.height));
        EXPECT_EQ(countDragIcons(*panel.window()), c.dragIcons);
        auto* card = panel.window()->findChild<PermissionGuideCard*>();
        ASSERT_NE(card, nullptr);
        EXPECT_FALSE(card->showsSuccess());
        // The close button closes without marking anything granted.
        static_cast<QPushButton*>(card->closeButton())->click();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(model->done());
        // The card is the dark surface with its content on it.
        QImage image = render(*panel.window());
        // Halfway across the 340 wide panel and 6 above its bottom edge, where the bare surface
        // shows.
        EXPECT_EQ(QColor(image.pixel(170, c.height - 6)), QColor(22, 23, 25));
        model->done.set(true);
        EXPECT_TRUE(card->showsSuccess());
    }
}

TEST(PermissionGuideView, TheRowPictureHeightsAndTheSwitchAtHalfLoop) {
    // The switch moves only while animations are on; an earlier test may have left them off.
    kittest::MovingAnimations moving;
    SettingsRowDemoWidget automation(PermissionKind::automation, "终端", true);
    SettingsRowDemoWidget loginItem(PermissionKind::loginItem, std::nullopt, true);
    // Only the width is set; each widget keeps the height it chose, which is checked next.
    automation.resize(304, automation.height());
    loginItem.resize(304, loginItem.height());
    EXPECT_EQ(automation.height(), 78);
    EXPECT_EQ(loginItem.height(), 46);
    // Near the switch's trailing end: the grey track while off, the white knob once on.
    auto switchEnd = [](SettingsRowDemoWidget& widget, double phase, int rowTop) {
        widget.setPhase(phase);
        QImage image = render(widget);
        // x is 304 - 12 - 4 = 288. For the automation row, rowTop 39 gives y = 58.
        return QColor(image.pixel(304 - 12 - 4, rowTop + 19));
    };
    EXPECT_EQ(switchEnd(loginItem, 0.2, 0), QColor(47, 48, 51));
    EXPECT_EQ(switchEnd(loginItem, 0.7, 0), QColor(Qt::white));
    // The automation picture is 78 high and its switch is read in the lower half, from 39 down.
    EXPECT_EQ(switchEnd(automation, 0.2, 39), QColor(47, 48, 51));
    EXPECT_EQ(switchEnd(automation, 0.7, 39), QColor(Qt::white));
}
