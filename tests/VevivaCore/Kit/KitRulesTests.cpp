/*
 * Exercises small rules behind the panel by value: spring motion, which cursor shape wins, palette
 * slots per identity, icon strokes, and the symbols and effects for each session status. The
 * spring is compared with its own numerical derivative and with the textbook overshoot formula.
 * The cursor rules and the colour slots carry state from call to call, so their expectations form
 * sequences and must stay in order. The icon and status checks compare fixed results.
 */
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/BrandIcon.h"
#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Island/SessionColor.h"
#include "VevivaCore/Kit/PanelCursorRules.h"
#include "VevivaCore/Kit/Spring.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <gtest/gtest.h>

using namespace veviva;

TEST(Spring, ClosedFormStartsAtRestAndSettlesOnTheTarget) {
    // Damping fractions below, at and above 1 have different closed-form solutions; these four
    // springs reach all three.
    for (const Spring spring : {Spring{0.5, 0.85}, Spring{0.35, 1.0}, Spring{0.4, 1.6}, Spring{0.3, 0.5}}) {
        SCOPED_TRACE(spring.dampingFraction);
        EXPECT_EQ(spring.value(0), 0);
        // The arguments are the distance to cover, the starting velocity and the time.
        EXPECT_NEAR(spring.velocity(1, 0, 0), 0, 1e-12);
        const double settle = spring.settlingTime(1, 0);
        EXPECT_GT(settle, 0);
        EXPECT_LT(settle, 3);
        // From the settling time on the motion stays within the tolerance.
        for (double t = settle; t < settle + 2; t += 0.01) EXPECT_NEAR(spring.value(t), 1, 0.001);
        // The velocity is the derivative of the displacement.
        for (double t : {0.01, 0.1, 0.3}) {
            // A central difference with a step this small is far more exact than the 1e-4 allowed
            // below. The starting velocity of 2 brings that term of the formula into the check.
            const double h = 1e-6;
            const double slope = (spring.displacement(1, 2, t + h) - spring.displacement(1, 2, t - h)) / (2 * h);
            EXPECT_NEAR(spring.velocity(1, 2, t), slope, 1e-4);
        }
    }
}

TEST(Spring, DampingDecidesTheOvershoot) {
    const Spring bouncy{0.5, 0.5};
    double peak = 0;
    // The motion is nearly flat around its peak, so sampling every millisecond finds the height
    // well within the tolerance of 1e-3.
    for (double t = 0; t < 2; t += 0.001) peak = std::max(peak, bouncy.value(t));
    // Overshoot of an under-damped spring: e^(−πζ/√(1−ζ²)).
    EXPECT_NEAR(peak - 1, std::exp(-std::numbers::pi * 0.5 / std::sqrt(0.75)), 1e-3);
    // The undamped period is the response: the first peak lies half a damped period in.
    const double wd = 2 * std::numbers::pi / 0.5 * std::sqrt(0.75);
    // With wd near 10.88 the first peak lies at about 0.289 seconds, where the velocity passes
    // through zero.
    EXPECT_NEAR(bouncy.velocity(1, 0, std::numbers::pi / wd), 0, 1e-9);

    // At critical damping and above the spring may not pass its target; the 1e-12 is for rounding.
    for (const Spring spring : {Spring{0.5, 1.0}, Spring{0.5, 2.0}})
        for (double t = 0; t < 2; t += 0.001) EXPECT_LE(spring.value(t), 1 + 1e-12);

    // No response: already there.
    EXPECT_EQ((Spring{0, 0.8}).value(0.01), 1);
    EXPECT_EQ((Spring{0, 0.8}).settlingTime(1, 0), 0);
    // No damping still ends.
    EXPECT_EQ((Spring{0.5, 0}).settlingTime(1, 0), 10);
}

TEST(PanelCursorRules, LinkBeatsTextAndRepeatsApplyNothing) {
    PanelCursorRules cursor;
    using Shape = PanelCursorShape;
    using Applied = std::optional<std::optional<Shape>>;
    // Each requester has an id and holds its own request. In the result an empty outer optional
    // means there is nothing to apply, while a present outer with an empty inner means going back
    // to the arrow.
    EXPECT_EQ(cursor.set(Shape::link, 1), Applied(Shape::link));
    EXPECT_EQ(cursor.set(Shape::text, 2), std::nullopt);  // text inside a hovered link: still the hand
    EXPECT_EQ(cursor.set(Shape::text, 2), std::nullopt);
    EXPECT_EQ(cursor.set(std::nullopt, 1), Applied(Shape::text));  // left the link, still over text
    EXPECT_EQ(cursor.set(std::nullopt, 2), Applied(std::optional<Shape>()));  // the arrow
    // Id 7 never made a request, so withdrawing it changes nothing.
    EXPECT_EQ(cursor.set(std::nullopt, 7), std::nullopt);
    EXPECT_EQ(cursor.requestCount(), 0u);
    EXPECT_EQ(cursor.set(Shape::text, 3), Applied(Shape::text));
    // The link wins here as the later request, just as it did above as the earlier one.
    EXPECT_EQ(cursor.set(Shape::link, 4), Applied(Shape::link));
    EXPECT_EQ(cursor.shown(), Shape::link);
}

TEST(SessionColor, SlotsInTurnAndStoredOnlyForNewIdentities) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    SessionColorSlots slots(defaults);
    EXPECT_EQ(SessionColor::of(slots, "first"), SessionColor::palette[0]);
    EXPECT_EQ(SessionColor::of(slots, "second"), SessionColor::palette[1]);
    const auto stored = defaults->value("sessionColors");
    ASSERT_TRUE(stored);
    // With the key gone, any write by the next lookup would show up as the key coming back.
    defaults->remove("sessionColors");
    EXPECT_EQ(SessionColor::of(slots, "first"), SessionColor::palette[0]);
    EXPECT_FALSE(defaults->value("sessionColors"));  // a known identity writes nothing
    // These ten fill slots 2 to 11, so the next new identity starts the palette again at slot 0.
    for (int i = 2; i < 12; ++i) SessionColor::of(slots, "s" + std::to_string(i));
    EXPECT_EQ(SessionColor::of(slots, "thirteenth"), SessionColor::palette[0]);
    EXPECT_EQ(SessionColor::palette[11], (Rgb{0.86, 0.73, 0.56, 1}));

    // A new process reads the stored rotation back.
    SessionColorSlots again(defaults);
    EXPECT_EQ(SessionColor::of(again, "thirteenth"), SessionColor::palette[0]);
    // The thirteenth identity had taken slot 0 again, so the rotation goes on at slot 1 and not
    // from the beginning.
    EXPECT_EQ(SessionColor::of(again, "fourteenth"), SessionColor::palette[1]);
}

TEST(BrandIcon, ColoursAreMadeOnceAndImagesCarryTheirStrokes) {
    // Compares addresses, not values: both calls must return a reference to the same object.
    EXPECT_EQ(&BrandIcon::mint(), &BrandIcon::mint());
    EXPECT_EQ(BrandIcon::mint(), (Rgb{0.24, 0.9, 0.71, 1}));
    EXPECT_EQ(BrandIcon::cyan(), (Rgb{0.38, 0.8, 0.98, 1}));

    const auto menu = BrandIcon::menuBarImage();
    EXPECT_EQ(menu.size, (Size{18, 18}));
    EXPECT_EQ(menu.label, "Zadadizu");
    EXPECT_EQ(menu.lineWidth, 1.9);
    ASSERT_EQ(menu.strokes.size(), 2u);
    EXPECT_EQ(menu.strokes[0], OutlinePath().moveTo({3.4, 14.9}).lineTo({9.0, 3.1}).lineTo({14.6, 14.9}));
    // The second stroke is left open, so no line joins its end back to its start.
    EXPECT_FALSE(menu.strokes[1].isClosed());

    const auto pocket = BrandIcon::pocketImage();
    EXPECT_EQ(pocket.size, (Size{14, 18}));
    EXPECT_EQ(pocket.label, "Zadadizu 口袋");
    EXPECT_EQ(pocket.lineWidth, 1.6);
    EXPECT_EQ(pocket.strokes, std::vector{OutlinePath().moveTo({1.5, 6.5}).lineTo({7.0, 12.0}).lineTo({12.5, 6.5})});
}

TEST(IslandStatusStyle, SymbolColourAndWordPerStatus) {
    using S = CodingSessionStatus;
    // Failed shares its amber with waiting, so the symbol and the word have to tell the two apart.
    // Interrupted, idle and unknown have no colour of their own.
    const std::tuple<S, const char*, std::optional<Rgb>, const char*> table[] = {
        {S::running, "waveform", IslandColors::blue, "进行中"},
        {S::waiting, "hand.raised.fill", IslandColors::amber, "等你处理"},
        {S::completed, "checkmark", IslandColors::green, "已完成"},
        {S::failed, "exclamationmark", IslandColors::amber, "执行失败"},
        {S::interrupted, "pause.fill", std::nullopt, "已中断"},
        {S::idle, "circle.dotted", std::nullopt, "空闲"},
        {S::unknown, "ellipsis", std::nullopt, "状态未知"},
    };
    for (const auto& [status, symbol, colour, word] : table)
        EXPECT_EQ(IslandStatusStyle::of(status), (IslandStatusStyle{symbol, colour, word})) << rawValue(status);
}

TEST(StatusSymbolEffects, OnlyAWaitingSymbolBouncesAndReduceMotionStopsEverything) {
    using S = CodingSessionStatus;
    // The first field needs the second and third arguments true and the fourth, reduce motion,
    // false. The two counters pass through for a waiting status, so 3 and 2 stay as they are, but
    // become 0 and 0 for a running one.
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, true, false, 3, 2), (StatusSymbolEffects{true, 3, 2}));
    EXPECT_EQ(StatusSymbolEffects::of(S::running, true, true, false, 3, 2), (StatusSymbolEffects{true, 0, 0}));
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, false, false, 3, 2), (StatusSymbolEffects{false, 3, 2}));
    // Reduce motion zeroes the counters as well, even for a waiting status.
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, true, true, 3, 2), (StatusSymbolEffects{false, 0, 0}));
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, false, true, false, 0, 0), (StatusSymbolEffects{false, 0, 0}));
}
