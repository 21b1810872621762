#include "VevivaCore/Island/IslandRootRules.h"

#include "VevivaCore/Island/IslandStatusStyle.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace veviva;
namespace Root = IslandRootRules;

TEST(IslandRootRules, CompactAccessibilityLabels) {
    CodingSession latest;
    latest.sessionID = "s";
    latest.provider = CodingProvider::gemini;
    latest.status = CodingSessionStatus::completed;
    struct Case {
        Root::CompactCounts counts;
        const char* label;
    };
    const Case cases[] = {
        {{true, 3, 1, 0, latest}, "展开 AI 任务灵动岛，状态读取异常"},
        {{false, 3, 1, 0, latest}, "展开 AI 任务灵动岛，3 个任务等你处理"},
        {{false, 0, 1, 0, latest}, "展开 AI 任务灵动岛，Gemini CLI，未命名任务，已完成"},
        {{false, 0, 2, 4, std::nullopt}, "展开 AI 任务灵动岛，0 个任务等你处理，2 个运行中，4 条新动态"},
    };
    for (const auto& c : cases) EXPECT_EQ(Root::compactAccessibilityLabel(c.counts), c.label);
}

TEST(IslandRootRules, CompletionFlash) {
    CodingSession s;
    s.sessionID = "abc";
    s.provider = CodingProvider::claude;
    s.status = CodingSessionStatus::completed;
    s.lastActivityAt = Date{} + std::chrono::milliseconds(1700000000500);
    EXPECT_EQ(Root::flashKey(s), "claude:abc|completed|1700000000.5");
    EXPECT_FALSE(Root::flashKey(std::nullopt));
    // The time is the standard decimal text of the double: exact fractions stay exact and
    // whole seconds keep ".0", as the voice's announcement key writes it.
    struct Time {
        std::chrono::nanoseconds since1970;
        const char* text;
    };
    using namespace std::chrono;
    const Time times[] = {
        {seconds(1767323045) + milliseconds(250), "1767323045.25"},
        {seconds(1767323045), "1767323045.0"},
        {seconds(1767323045) + milliseconds(100), "1767323045.1"},
        {seconds(1767323045) + microseconds(123456), "1767323045.123456"},
        {seconds(0), "0.0"},
    };
    for (const auto& t : times) {
        s.lastActivityAt = Date{} + duration_cast<Date::duration>(t.since1970);
        EXPECT_EQ(Root::flashKey(s), std::string("claude:abc|completed|") + t.text) << t.text;
    }
    s.lastActivityAt = Date{} + std::chrono::milliseconds(1700000000500);
    EXPECT_EQ(Root::flashColour(s, false), IslandColors::green);
    EXPECT_FALSE(Root::flashColour(s, true)) << "reduce motion";
    s.status = CodingSessionStatus::failed;
    EXPECT_EQ(Root::flashColour(s, false), IslandColors::amber);
    s.status = CodingSessionStatus::running;
    EXPECT_FALSE(Root::flashColour(s, false));
}

TEST(IslandRootRules, SpringsHeightsAndShake) {
    EXPECT_EQ(Root::formSpring(true), (Spring{0.34, 0.9}));
    EXPECT_EQ(Root::formSpring(false), (Spring{0.25, 1.0}));
    EXPECT_TRUE(Root::reportsContentHeight(300, 258));
    EXPECT_FALSE(Root::reportsContentHeight(258.5, 258));
    EXPECT_FALSE(Root::reportsContentHeight(0, 258));
    EXPECT_EQ(Root::shakeSteps.back(), 0) << "the shake ends where it began";
}

TEST(IslandRootRules, GlowFlaresAndBreath) {
    Root::GlowFlares fresh;
    EXPECT_FALSE(fresh.take(0));
    EXPECT_TRUE(fresh.take(1));
    EXPECT_FALSE(fresh.take(1));
    EXPECT_TRUE(fresh.take(2));
    Root::GlowFlares late;
    EXPECT_FALSE(late.take(5)) << "an alarm from before the glow existed";
    EXPECT_TRUE(late.take(6));
    EXPECT_FALSE(late.take(3));
    EXPECT_TRUE(late.take(4)) << "after a reset the counter rises again";

    EXPECT_DOUBLE_EQ(Root::breathOpacity(0), 0.3);
    EXPECT_DOUBLE_EQ(Root::breathOpacity(1.1), 1);
    EXPECT_DOUBLE_EQ(Root::breathOpacity(2.2), 0.3);
    EXPECT_EQ(Root::flareAt(0), (Root::FlareFrame{1.5, 6}));
    EXPECT_EQ(Root::flareAt(1.1), (Root::FlareFrame{1.5, 6}));
    const auto peak = Root::flareAt(0.5);
    EXPECT_GT(peak.lineWidth, 1.5);
    EXPECT_GT(peak.glowRadius, 6);
}

// The breath drawn in steps: every drawn level is a whole step within half a step of the
// smooth breath, and it changes exactly where the next change is said to be, never sooner,
// never more than a turn (1.1 s) away.
TEST(IslandRootRules, TheBreathIsDrawnInStepsThatChangeWhereItSays) {
    const double step = Root::breathStep;
    for (double t = 0; t < 4.4; t += 0.001) {
        const double level = Root::breathLevel(t);
        ASSERT_NEAR(level, Root::breathOpacity(t), step / 2 + 1e-9) << t;
        ASSERT_NEAR(std::remainder(level - 0.3, step), 0, 1e-9) << t;
    }
    int changes = 0;
    for (double t = 0; t < 4.4; t += 0.007) {
        const double next = Root::breathNextChange(t), level = Root::breathLevel(t);
        ASSERT_GT(next, t) << t;
        ASSERT_LE(next - t, 1.1) << t;
        for (int i = 1; i < 10; ++i) ASSERT_EQ(Root::breathLevel(t + (next - t) * i / 10), level) << t << " " << i;
        ASSERT_NE(Root::breathLevel(next + 1e-6), level) << t;
    }
    // From one change to the next over a whole breath: 35 steps up and 35 down.
    for (double t = Root::breathNextChange(0); t < 2.2; t = Root::breathNextChange(t + 1e-6)) ++changes;
    EXPECT_EQ(changes, 70);
}

// The two forms' layers after a change of form: the strip sinks and fades within 0.12 s,
// the expanded content waits 0.08 s, then drops into place over 0.18 s; closing, it fades
// within 0.1 s. Reduce motion switches at once, without moving.
TEST(IslandRootRules, LayersOfTheTwoFormsWhileTheFormChanges) {
    struct Case {
        const char* what;
        bool expanded;
        double elapsed;
        bool reduceMotion;
        Root::LayerLook compact, expandedLayer;
    };
    const Case cases[] = {
        {"opening, at once: the content is readable from the first frame", true, 0, false, {1, 0}, {1, 0}},
        {"opening, on the way", true, 0.08, false, {Root::compactLayer(true, 0.08, false).opacity, 0}, {1, 0}},
        {"opening, done", true, 0.26, false, {0, 6}, {1, 0}},
        {"opening, long after", true, 5, false, {0, 6}, {1, 0}},
        {"closing, at once", false, 0, false, {0, 6}, {1, 0}},
        {"closing, list gone", false, 0.1, false, {Root::compactLayer(false, 0.1, false).opacity, 0}, {0, -10}},
        {"closing, done", false, 0.12, false, {1, 0}, {0, -10}},
        {"reduce motion, opening", true, 0, true, {0, 0}, {1, 0}},
        {"reduce motion, closing", false, 0, true, {1, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto compact = Root::compactLayer(c.expanded, c.elapsed, c.reduceMotion);
        const auto expanded = Root::expandedLayer(c.expanded, c.elapsed, c.reduceMotion);
        EXPECT_NEAR(compact.opacity, c.compact.opacity, 1e-6);
        EXPECT_NEAR(expanded.opacity, c.expandedLayer.opacity, 1e-6);
        EXPECT_NEAR(expanded.offset, c.expandedLayer.offset, 1e-6);
        if (c.compact.offset != 0 || c.reduceMotion) {
            EXPECT_NEAR(compact.offset, c.compact.offset, 1e-6);
        }
    }
    // Half way through the strip's fade it is more than half gone (an ease-out), and it sinks as it goes.
    const auto half = Root::compactLayer(true, 0.06, false);
    EXPECT_LT(half.opacity, 0.5);
    EXPECT_NEAR(half.offset, 6 * (1 - half.opacity), 1e-9);
    EXPECT_NEAR(Root::easeOut(0), 0, 1e-9);
    EXPECT_NEAR(Root::easeOut(1), 1, 1e-9);
    EXPECT_GT(Root::easeOut(0.5), 0.5);
    EXPECT_EQ(Root::layerSeconds(true), 0.26);
    EXPECT_EQ(Root::layerSeconds(false), 0.12);
}
