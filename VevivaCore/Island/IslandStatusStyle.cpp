/*
 * Turns a session status into the fixed symbol, colour and word the island shows, and into the
 * trigger values that move the symbol.
 */
#include "VevivaCore/Island/IslandStatusStyle.h"

namespace veviva {

IslandStatusStyle IslandStatusStyle::of(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return {"waveform", IslandColors::blue, "进行中"};
    case CodingSessionStatus::waiting: return {"hand.raised.fill", IslandColors::amber, "等你处理"};
    case CodingSessionStatus::completed: return {"checkmark", IslandColors::green, "已完成"};
    case CodingSessionStatus::failed: return {"exclamationmark", IslandColors::amber, "执行失败"};
    case CodingSessionStatus::interrupted: return {"pause.fill", std::nullopt, "已中断"};
    case CodingSessionStatus::idle: return {"circle.dotted", std::nullopt, "空闲"};
    // Leaves the switch so that unknown, like a value outside the enum, ends at the fallback
    // return.
    case CodingSessionStatus::unknown: break;
    }
    return {"ellipsis", std::nullopt, "状态未知"};
}

StatusSymbolEffects StatusSymbolEffects::of(CodingSessionStatus status, bool pulsing, bool canAnimate, bool reduceMotion,
                                            long long nudge, long long alarm) {
    // Both triggers rest at 0 outside waiting, so entering waiting with nudge 3 counts as a
    // change, while entering it with nudge 0 does not.
    const bool bounces = status == CodingSessionStatus::waiting && !reduceMotion;
    return {pulsing && canAnimate && !reduceMotion, bounces ? nudge : 0, bounces ? alarm : 0};
}

}  // namespace veviva
