/*
 * Checks the usage meter against fixed values: how a percentage becomes a colour, a fraction and a
 * text, which of the 5h and 7d windows the figure names, how strongly the ring layers are drawn
 * and what the tooltip says. Further tests cover the wording of relative times and the provider
 * order, which is kept as a comma-separated string and changed by dragging. Times are offsets from
 * one constant instant that is passed in as the present, so the results do not depend on the wall
 * clock.
 */
#include "VevivaCore/Hooks/UsageOrder.h"
#include "VevivaCore/Island/UsageMeterRules.h"
#include "VevivaCore/Support/RelativeTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace veviva;
using namespace std::chrono;
namespace rules = UsageMeterRules;

namespace {

const Date now = Date(seconds(1'750'000'000));

// A window without a reset time counts as current, which the tests that leave it out rely on.
UsageWindow window(std::string label, double percent, std::optional<Date> resets = std::nullopt) {
    return {std::move(label), percent, resets};
}

// The default observation time is what gives the "3分钟前" in the Claude tooltip below.
AgentUsage usage(CodingProvider provider, std::vector<UsageWindow> windows, Date observed = now - minutes(3)) {
    return {provider, std::move(windows), observed};
}

}  // namespace

TEST(UsageMeterRules, ColourAndFractionByPercent) {
    struct Case {
        double percent;
        Rgb colour;
        double fraction;
    };
    // Each threshold belongs to the higher colour: 79.99 is amber and 80 is red. The fraction is
    // the percentage over 100 held between 0.02 and 1, so 0 still shows a sliver and 120 does not
    // pass a full turn.
    const Case cases[] = {
        {0, rules::green, 0.02},     {1, rules::green, 0.02}, {2, rules::green, 0.02},
        {49.9, rules::green, 0.499}, {50, rules::amber, 0.5}, {79.99, rules::amber, 0.7999},
        {80, rules::red, 0.8},       {100, rules::red, 1.0},  {120, rules::red, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rules::colour(c.percent), c.colour) << c.percent;
        // Dividing 79.99 by 100 need not give exactly the double written as 0.7999, so a few units
        // in the last place are allowed.
        EXPECT_DOUBLE_EQ(rules::fraction(c.percent), c.fraction) << c.percent;
    }
    // NaN compares false with every number, so the clamp must be written in a way that ends at the
    // lower bound for it.
    EXPECT_EQ(rules::fraction(std::nan("")), 0.02);
}

TEST(UsageMeterRules, PercentIsRoundedToTheNearestWholeNumber) {
    // Halves go up, so 42.5 becomes 43%. Rounding also means that 99.6 reads as 100% before the
    // limit is reached.
    const std::pair<double, const char*> cases[] = {{42.4, "42%"}, {42.5, "43%"}, {0.4, "0%"}, {99.6, "100%"}, {7, "7%"}};
    for (auto [p, text] : cases) EXPECT_EQ(rules::percentText(p), text) << p;
}

TEST(UsageMeterRules, WhichWindowTheFigureNames) {
    const auto both = usage(CodingProvider::codex, {window("5h", 30), window("7d", 60)});
    // The last argument asks for the short window. In the result, the second field says whether
    // the short one was chosen and the third whether both were there to choose from.
    EXPECT_EQ(rules::shown(both, now, false), (rules::ShownWindow{window("7d", 60), false, true}));
    EXPECT_EQ(rules::shown(both, now, true), (rules::ShownWindow{window("5h", 30), true, true}));

    const auto shortOnly = usage(CodingProvider::claude, {window("5h", 30)});
    // With a single window the request is ignored: here the long one is asked for and the short
    // one comes back, and the reverse below.
    EXPECT_EQ(rules::shown(shortOnly, now, false), (rules::ShownWindow{window("5h", 30), true, false}));
    const auto longOnly = usage(CodingProvider::claude, {window("7d", 30)});
    EXPECT_EQ(rules::shown(longOnly, now, true), (rules::ShownWindow{window("7d", 30), false, false}));

    // A window whose reset has passed is left out.
    const auto expired = usage(CodingProvider::codex, {window("5h", 30, now - seconds(1)), window("7d", 60)});
    // The 5h window was reset one second before now, so the 7d window is returned although the
    // short one was asked for.
    EXPECT_EQ(rules::shown(expired, now, true).window, window("7d", 60));
    EXPECT_EQ(rules::shown(usage(CodingProvider::codex, {}), now, true).window, std::nullopt);
}

TEST(UsageMeterRules, RingLayers) {
    const auto both = usage(CodingProvider::codex, {window("5h", 30), window("7d", 85)});
    // Figure names the long window: the arc at full strength, the pie at 0.6.
    auto layers = rules::ring(both, 14, false, now);
    // At size 14 the line is 14 × 0.15 = 2.1 and the gap 14 × 0.1 = 1.4.
    EXPECT_DOUBLE_EQ(layers.lineWidth, 2.1);
    EXPECT_DOUBLE_EQ(layers.gap, 1.4);
    EXPECT_EQ(layers.trackOpacity, 0.16);
    EXPECT_EQ(layers.longArc, (rules::RingLayers::Part{0.85, rules::red, 1.0}));
    EXPECT_EQ(layers.discOpacity, 0.16);
    EXPECT_EQ(layers.shortPie, (rules::RingLayers::Part{0.3, rules::green, 0.6}));
    // After a tap the strengths swap; with no figure both are full.
    layers = rules::ring(both, 14, true, now);
    EXPECT_EQ(layers.longArc->opacity, 0.6);
    EXPECT_EQ(layers.shortPie->opacity, 1.0);
    layers = rules::ring(both, 14, std::nullopt, now);
    EXPECT_EQ(layers.longArc->opacity, 1.0);
    EXPECT_EQ(layers.shortPie->opacity, 1.0);

    // Small rings keep a visible line; a short window alone has no arc and a dim track.
    layers = rules::ring(usage(CodingProvider::claude, {window("5h", 0)}), 8, false, now);
    // The same ratios at size 8 would give 1.2 and 0.8, so the lower bounds of 1.6 and 1.0 apply.
    EXPECT_EQ(layers.lineWidth, 1.6);
    EXPECT_EQ(layers.gap, 1.0);
    EXPECT_EQ(layers.trackOpacity, 0.08);
    EXPECT_FALSE(layers.longArc);
    // The pie keeps the weaker 0.6 even as the sole window, because the strength follows the third
    // argument. Zero percent is drawn as 0.02.
    EXPECT_EQ(layers.shortPie, (rules::RingLayers::Part{0.02, rules::green, 0.6}));
    layers = rules::ring(usage(CodingProvider::claude, {window("7d", 50)}), 14, false, now);
    // Without a short window the disc behind the pie is dimmed from 0.16 to 0.12, as the track is
    // without a long one.
    EXPECT_EQ(layers.discOpacity, 0.12);
    EXPECT_FALSE(layers.shortPie);
    layers = rules::ring(usage(CodingProvider::claude, {}), 14, false, now);
    EXPECT_EQ(layers.trackOpacity, 0.08);
    EXPECT_EQ(layers.discOpacity, 0.12);
}

TEST(UsageMeterRules, TooltipSpellsOutEveryCurrentWindow) {
    const auto claude = usage(CodingProvider::claude, {window("5h", 42.4, now + hours(2))});
    EXPECT_EQ(rules::tooltip(claude, now), "Claude Code：5h 已用 42%，2小时后重置\n来自Claude Code 状态栏，3分钟前更新");
    // The switch hint only where a tap switches.
    EXPECT_EQ(rules::help(claude, now, true), rules::tooltip(claude, now));

    // The 1h window was reset a minute ago and is missing from the text. Times are cut to whole
    // units, so 90 minutes read as one hour and 3 days 5 hours as 3 days, while 55.5 is rounded to
    // 56%.
    const auto codex = usage(CodingProvider::codex,
                             {window("5h", 10, now + minutes(90)), window("7d", 55.5, now + days(3) + hours(5)),
                              window("1h", 5, now - minutes(1))},
                             now - seconds(20));
    EXPECT_EQ(rules::tooltip(codex, now),
              "Codex：5h 已用 10%，1小时后重置；7d 已用 56%，3天后重置\n来自Codex 本地记录，20秒前更新");
    EXPECT_EQ(rules::help(codex, now, true), rules::tooltip(codex, now) + "\n点击切换 7d / 5h");
    EXPECT_EQ(rules::help(codex, now, false), rules::tooltip(codex, now));

    // With no windows the part after the colon stays empty, and a difference of zero is worded as
    // the future.
    EXPECT_EQ(rules::tooltip(usage(CodingProvider::gemini, {}, now), now), "Gemini CLI：\n来自Codex 本地记录，0秒后更新");
    EXPECT_EQ(rules::showsShortKey(CodingProvider::claude), "islandUsageShort.claude");
}

TEST(RelativeTime, LargestWholeUnitInChinese) {
    // The remainder is dropped, never rounded: 3 minutes 59 seconds stay 3 minutes, and 8 days are
    // one week.
    const std::pair<Date, const char*> cases[] = {
        {now + seconds(45), "45秒后"},
        {now - minutes(3) - seconds(59), "3分钟前"},
        {now + hours(23) + minutes(59), "23小时后"},
        {now - days(2), "2天前"},
        {now + days(8), "1周后"},
        {now - days(65), "2个月前"},
        {now + days(800), "2年后"},
    };
    for (auto [date, text] : cases) EXPECT_EQ(relativetime::shortChinese(date, now), text);
}

TEST(UsageOrder, SortsByTheStoredNames) {
    const std::vector<AgentUsage> incoming{usage(CodingProvider::claude, {}), usage(CodingProvider::codex, {}),
                                           usage(CodingProvider::gemini, {})};
    // Sorts the incoming row by a stored string and joins the result back into the same format.
    auto order = [&](std::string_view stored) { return UsageOrder::joined(UsageOrder::sorted(incoming, stored)); };
    EXPECT_EQ(order(""), "claude,codex,gemini");
    EXPECT_EQ(order("codex"), "codex,claude,gemini");
    // Stored names come first and the rest keep their incoming order. Empty entries are skipped.
    EXPECT_EQ(order("codex,,claude"), "codex,claude,gemini");
    // Names must match exactly: a leading space or a capital makes the entry unknown, so the
    // incoming order stands.
    EXPECT_EQ(order(" codex"), "claude,codex,gemini");
    EXPECT_EQ(order("Codex"), "claude,codex,gemini");
    // A stored name without an incoming provider is passed over, and claude, which is not listed,
    // goes last.
    EXPECT_EQ(order("gemini,cursor,codex"), "gemini,codex,claude");
    EXPECT_EQ(order("codex,codex,claude"), "codex,claude,gemini");
}

TEST(UsageOrder, MovingByDragSteps) {
    const std::vector<AgentUsage> row{usage(CodingProvider::claude, {}), usage(CodingProvider::codex, {})};
    EXPECT_EQ(UsageOrder::moved(CodingProvider::claude, 1, row), "codex,claude");
    // The target place is held within the row: 0 + 5 ends at the last place, and 1 − 3 at the
    // first.
    EXPECT_EQ(UsageOrder::moved(CodingProvider::claude, 5, row), "codex,claude");
    EXPECT_EQ(UsageOrder::moved(CodingProvider::codex, -3, row), "codex,claude");
    // A provider that is not in the row leaves the order unchanged.
    EXPECT_EQ(UsageOrder::moved(CodingProvider::gemini, 1, row), "claude,codex");
    EXPECT_EQ(UsageOrder::moved(CodingProvider::claude, std::numeric_limits<long long>::max(), row), "codex,claude");
    EXPECT_EQ(UsageOrder::moved(CodingProvider::codex, std::numeric_limits<long long>::min(), row), "codex,claude");

    // Size 14: a place is 70 points, halves rounded away from zero.
    const std::pair<double, long long> steps[] = {{34, 0}, {35, 1}, {-35, -1}, {-34.9, 0}, {104, 1}, {105, 2}, {0, 0}};
    for (auto [t, n] : steps) EXPECT_EQ(UsageOrder::dragSteps(t, 14), n) << t;
    // A zero size or a NaN distance counts as no move.
    EXPECT_EQ(UsageOrder::dragSteps(40, 0), 0);
    EXPECT_EQ(UsageOrder::dragSteps(std::nan(""), 14), 0);
    // Converting a double that is out of the integer's range is undefined in C++, so the quotient
    // must be bounded first.
    EXPECT_EQ(UsageOrder::dragSteps(1e300, 14), std::numeric_limits<int>::max());

    // The stored string is rewritten at the end of every drag; the sound only on a move.
    EXPECT_EQ(UsageOrder::dragEnded(CodingProvider::claude, 34, 14, row), (UsageOrder::DragResult{"claude,codex", false}));
    EXPECT_EQ(UsageOrder::dragEnded(CodingProvider::claude, 35, 14, row), (UsageOrder::DragResult{"codex,claude", true}));
    EXPECT_EQ(UsageOrder::dragEnded(CodingProvider::codex, -35, 14, row), (UsageOrder::DragResult{"codex,claude", true}));
}
