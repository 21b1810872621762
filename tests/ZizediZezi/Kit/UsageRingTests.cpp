#include "VevivaCore/Island/UsageMeterRules.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/UsageRing.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/Kit/UsageSamples.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

using usagesamples::usageWith;
using usagesamples::viewNow;

TEST(UsageRing, LayersProbeAsTheRulesSay) {
    kittest::QuietAnimations quiet;
    UsageRing ring;
    ring.setRingSize(40);
    ring.setShowsShort(false);
    ring.setUsage(usageWith(CodingProvider::codex, {{"5h", 0, std::nullopt}, {"7d", 85, std::nullopt}}), viewNow);
    ring.resize(ring.sizeHint());
    for (double dpr : {1.0, 2.0}) {
        const QImage image = kittest::render(ring, dpr);
        // The long arc starts at twelve o'clock in red at full strength.
        const QColor top = kittest::pixelAt(image, {21.5, 3});
        EXPECT_TRUE(kittest::near(top, kit::toQColor(UsageMeterRules::red), 12)) << top.name().toStdString();
        EXPECT_GT(top.alpha(), 200);
        // 85 % leaves the last part of the circle (at about eleven o'clock) to the dim track.
        const QColor gap = kittest::pixelAt(image, {15, 4});
        EXPECT_LT(gap.alpha(), 80);
        // The 0 % pie is a green sliver just right of twelve o'clock, at 0.6 (the figure names the long window).
        const QColor sliver = kittest::pixelAt(image, {20.6, 12});
        EXPECT_GT(sliver.green(), sliver.red() + 50) << sliver.name().toStdString();
        EXPECT_GT(kittest::pixelAt(image, {20, 28}).alpha(), 20);  // the inner disc
        EXPECT_LT(kittest::pixelAt(image, {20, 28}).alpha(), 60);
        kittest::save(image, dpr == 1 ? "ring@1x" : "ring@2x");
    }
}
