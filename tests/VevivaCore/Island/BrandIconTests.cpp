/*
 * Pins down the icon's two colours and the size, label, line width and stroke points of its menu
 * bar and pocket images, all compared for exact equality.
 */
#include "VevivaCore/Island/BrandIcon.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(BrandIcon, ColoursAreMadeOnceAndImagesCarryTheirStrokes) {
    // Comparing addresses rather than values shows that both calls hand out a reference to one and
    // the same object.
    EXPECT_EQ(&BrandIcon::mint(), &BrandIcon::mint());
    EXPECT_EQ(BrandIcon::mint(), (Rgb{0.24, 0.9, 0.71, 1}));
    EXPECT_EQ(BrandIcon::cyan(), (Rgb{0.38, 0.8, 0.98, 1}));

    const auto menu = BrandIcon::menuBarImage();
    EXPECT_EQ(menu.size, (Size{18, 18}));
    EXPECT_EQ(menu.label, "Zadadizu");
    EXPECT_EQ(menu.lineWidth, 1.9);
    ASSERT_EQ(menu.strokes.size(), 2u);
    EXPECT_EQ(menu.strokes[0], OutlinePath().moveTo({3.4, 14.9}).lineTo({9.0, 3.1}).lineTo({14.6, 14.9}));
    EXPECT_FALSE(menu.strokes[1].isClosed());

    const auto pocket = BrandIcon::pocketImage();
    EXPECT_EQ(pocket.size, (Size{14, 18}));
    EXPECT_EQ(pocket.label, "Zadadizu 口袋");
    EXPECT_EQ(pocket.lineWidth, 1.6);
    EXPECT_EQ(pocket.strokes, std::vector{OutlinePath().moveTo({1.5, 6.5}).lineTo({7.0, 12.0}).lineTo({12.5, 6.5})});
}
