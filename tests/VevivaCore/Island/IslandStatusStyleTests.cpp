/*
 * Checks how a session status becomes what the island draws: a table pins symbol, colour and word
 * for the listed statuses, and five calls pin when the symbol animates. Whole values are compared,
 * so a change in one field fails its case.
 */
#include "VevivaCore/Island/IslandStatusStyle.h"

#include <optional>
#include <tuple>

#include <gtest/gtest.h>

using namespace veviva;

TEST(IslandStatusStyle, SymbolColourAndWordPerStatus) {
    using S = CodingSessionStatus;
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
    // The baseline for the calls below. Changing the status zeroes both counters but keeps the
    // flag, turning off the third argument clears the flag but keeps 3 and 2, and the fourth
    // clears flag and counters together.
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, true, false, 3, 2), (StatusSymbolEffects{true, 3, 2}));
    EXPECT_EQ(StatusSymbolEffects::of(S::running, true, true, false, 3, 2), (StatusSymbolEffects{true, 0, 0}));
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, false, false, 3, 2), (StatusSymbolEffects{false, 3, 2}));
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, true, true, true, 3, 2), (StatusSymbolEffects{false, 0, 0}));
    EXPECT_EQ(StatusSymbolEffects::of(S::waiting, false, true, false, 0, 0), (StatusSymbolEffects{false, 0, 0}));
}
