#include "ZizediZezi/Kit/Typography.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

using namespace veviva;
using namespace veviva::kit;

TEST(Typography, SizesAreDeviceIndependentPixels) {
    kittest::QuietAnimations quiet;
    EXPECT_EQ(QFontInfo(Typography::font(12)).pixelSize(), 12);
    EXPECT_EQ(QFontInfo(Typography::font(17)).pixelSize(), 17);
    const QFont half = Typography::font(12.5, Typography::Weight::semibold);
    EXPECT_NEAR(half.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0, 12.5, 1e-9);
    EXPECT_EQ(half.weight(), QFont::DemiBold);
}

// Every font handed out stays the same font (a tabular-figures font is its own), so what Qt loaded
// for it (the faces for Chinese above all) is there for the next card.
TEST(Typography, FontsAreKeptAndFiguresFontsApart) {
    kittest::QuietAnimations quiet;
    const QFont first = Typography::font(11.5, Typography::Weight::semibold);
    EXPECT_EQ(Typography::font(11.5, Typography::Weight::semibold), first);
    EXPECT_EQ(Typography::font(11.5, Typography::Weight::semibold, true).pointSizeF(), first.pointSizeF());
    EXPECT_NE(Typography::font(12, Typography::Weight::semibold), first);
    EXPECT_EQ(Typography::monospaced(12).family(), Typography::monospaced(12).family());
}

// A font asked for again after the application's font changed is made from the new one, and
// the old one comes back with the old application font.
TEST(Typography, FontsFollowTheApplicationsFont) {
    kittest::QuietAnimations quiet;
    const QFont before = QGuiApplication::font();
    const QFont first = Typography::font(13, Typography::Weight::medium);
    QFont other = before;
    other.setFamily(before.family() == "Serif Test Face" ? "Other Test Face" : "Serif Test Face");
    QGuiApplication::setFont(other);
    const QFont changed = Typography::font(13, Typography::Weight::medium);
    QGuiApplication::setFont(before);
    EXPECT_EQ(changed.family(), other.family());
    EXPECT_EQ(changed.weight(), QFont::Medium);
    EXPECT_EQ(Typography::font(13, Typography::Weight::medium), first);
}
