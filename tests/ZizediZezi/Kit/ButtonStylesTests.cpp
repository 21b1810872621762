/*
 * Sends a ghost button into its hovered and pressed states without showing a window, and compares
 * the colours it reports with the palette or with its own tint.
 */
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Palette.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QHoverEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

TEST(ButtonStyles, GhostButtonColoursByStateWithAndWithoutATint) {
    kittest::QuietAnimations quiet;
    GhostButton plain(false);
    plain.setText("打开");
    EXPECT_EQ(plain.foreground(), Palette::ink3);
    EXPECT_EQ(plain.background().alpha(), 0);
    // The old position (-1, -1) lies outside the button, so the event reads as the pointer coming
    // in.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
    QApplication::sendEvent(&plain, &enter);
    EXPECT_TRUE(plain.hovered());
    EXPECT_EQ(plain.foreground(), Palette::ink2);
    EXPECT_EQ(plain.background(), Palette::hover);

    const QColor rose = QColor::fromRgbF(0.82f, 0.41f, 0.47f);
    GhostButton tinted(true, rose);
    EXPECT_EQ(tinted.sizeHint(), QSize(24, 24));
    EXPECT_EQ(tinted.foreground(), rose);
    tinted.setDown(true);
    EXPECT_EQ(tinted.foreground(), rose);
    // A pressed tinted button fills with its tint thinned to 0.14; rgb() leaves the alpha out of
    // the next comparison.
    EXPECT_NEAR(tinted.background().alphaF(), 0.14, 0.01);
    EXPECT_EQ(tinted.background().rgb(), rose.rgb());
    EXPECT_EQ(plain.sizeHint().height(), 24);
}
