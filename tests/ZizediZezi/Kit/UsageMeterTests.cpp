/*
 * Drives a single usage meter and a row of meters through settings, usage updates and taps, then
 * reads back their texts, geometry and stored choice. The choice between the long and the short
 * window lives in the shared defaults under a key per agent, so a second meter on the same
 * defaults follows a tap on the first. The row keeps the meter of an agent that stays in the list,
 * even when its place changes.
 */
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/UsageMeterRules.h"
#include "ZizediZezi/Kit/UsageMeter.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/Kit/UsageSamples.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

using usagesamples::usageWith;
using usagesamples::viewNow;

TEST(UsageMeter, FigureTapAndTooltip) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UsageMeter meter(defaults);
    meter.setMeterSize(14);
    meter.setFigure(UsageMeter::Figure::labelled);
    meter.setInteractive(true);
    // With two windows there is something to switch between: 7d shows first as 80%, and the tap
    // below brings up 5h, whose 30.4 is shown as 30%.
    meter.setUsage(usageWith(CodingProvider::codex, {{"5h", 30.4, std::nullopt}, {"7d", 80, std::nullopt}}), viewNow);
    EXPECT_EQ(meter.percentText(), "80%");
    EXPECT_TRUE(meter.toolTip().endsWith("\n点击切换 7d / 5h"));
    EXPECT_EQ(meter.accessibleName().toStdString(), UsageMeterRules::tooltip(meter.usage(), viewNow));

    const auto parts = meter.parts();
    // At size 14 the icon is 14 * 0.86 = 12.04 wide, and the gap to the ring is 14 * 0.28 = 3.92.
    EXPECT_NEAR(parts.icon.width(), 14 * 0.86, 1e-9);
    EXPECT_NEAR(parts.ring.left() - parts.icon.right(), 14 * 0.28, 1e-9);
    EXPECT_FALSE(parts.label.isEmpty());
    EXPECT_NEAR(parts.label.left() - parts.percent.right(), 1.5, 1e-9);
    meter.resize(meter.sizeHint());

    // A tap on the ring switches to the short window, for that agent everywhere.
    const QPointF inRing = parts.ring.center();
    QMouseEvent press(QEvent::MouseButtonPress, inRing, meter.mapToGlobal(inRing), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The button is already up when a release arrives, hence NoButton as the held buttons.
    QMouseEvent release(QEvent::MouseButtonRelease, inRing, meter.mapToGlobal(inRing), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&meter, &press);
    QApplication::sendEvent(&meter, &release);
    EXPECT_EQ(defaults->boolValue("islandUsageShort.codex"), true);
    EXPECT_EQ(meter.percentText(), "30%");
    // Built after the tap, so it can know the choice only from the defaults.
    UsageMeter other(defaults);
    other.setUsage(meter.usage(), viewNow);
    EXPECT_TRUE(other.showsShort());

    // Not interactive, or one window only: a tap does nothing and there is no hint.
    UsageMeter quietMeter(defaults);
    // The tap above was stored under the codex key, so the claude key is still unset, and a toggle
    // that went through would turn it true.
    quietMeter.setUsage(usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}, {"7d", 20, std::nullopt}}), viewNow);
    quietMeter.toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.claude"));
    EXPECT_FALSE(quietMeter.toolTip().contains("点击切换"));
    UsageMeter single(defaults);
    single.setInteractive(true);
    single.setUsage(usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}}), viewNow);
    single.toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.claude"));

    // No figure: ring only; no current window: no text.
    single.setFigure(UsageMeter::Figure::none);
    EXPECT_TRUE(single.parts().percent.isEmpty());
    single.setFigure(UsageMeter::Figure::percent);
    single.setUsage(usageWith(CodingProvider::claude, {}), viewNow);
    EXPECT_EQ(single.percentText(), "");
}

TEST(UsageMeters, OneQuietMeterPerAgentKeptAcrossUpdates) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UsageMeters row(defaults);
    row.setMeterSize(10);
    row.setFigure(UsageMeter::Figure::percent);
    row.setUsage({usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}}),
                  usageWith(CodingProvider::codex, {{"7d", 60, std::nullopt}})},
                 viewNow);
    ASSERT_EQ(row.meters().size(), 2u);
    // Kept to compare identity: this meter moves from index 1 to index 0 when the first agent
    // drops out, and it must be the same object, updated from 60% to 61%.
    UsageMeter* codex = row.meters()[1];
    row.setUsage({usageWith(CodingProvider::codex, {{"7d", 61, std::nullopt}})}, viewNow);
    ASSERT_EQ(row.meters().size(), 1u);
    EXPECT_EQ(row.meters()[0], codex);
    EXPECT_EQ(codex->percentText(), "61%");
    // The row's meters do not take taps.
    codex->toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.codex"));
    EXPECT_FALSE(codex->toolTip().contains("点击切换"));
}
