/*
 * Turns usage percentages and windows into ring layers, paths and Chinese text. The current time
 * comes from the caller and decides which windows the usage reports, so results shown together
 * should be made with the same time. A ring part takes its fill and its colour from one
 * percentage, and slice and longArc turn a fraction into a clockwise sweep.
 */
#include "VevivaCore/Island/UsageMeterRules.h"

#include "VevivaCore/Support/RelativeTime.h"

#include <algorithm>
#include <cmath>

namespace veviva {

namespace UsageMeterRules {

Rgb colour(double usedPercent) {
    if (usedPercent >= 80) return red;
    if (usedPercent >= 50) return amber;
    return green;
}

double fraction(double usedPercent) {
    const double f = usedPercent / 100;
    // A usage of 0 gives 0.02, a sweep of 7.2 degrees.
    if (!(f >= 0.02)) return 0.02;  // NaN too
    return std::min(f, 1.0);
}

std::string percentText(double usedPercent) {
    const double rounded = std::round(usedPercent);
    if (!std::isfinite(rounded)) return "0%";
    // The clamp keeps the value within long long; converting a double outside its range is
    // undefined.
    return std::to_string(static_cast<long long>(std::clamp(rounded, -1e15, 1e15))) + "%";
}

ShownWindow shown(const AgentUsage& usage, Date now, bool showsShort) {
    const AgentUsage::Rings rings = usage.rings(now);
    ShownWindow out;
    out.bothWindows = rings.shortWindow && rings.longWindow;
    // showsShort is only a preference: without a long window the short one is named anyway, and
    // with neither the window stays empty.
    if (!rings.longWindow || (showsShort && rings.shortWindow)) {
        out.window = rings.shortWindow;
        out.showingShort = rings.shortWindow.has_value();
    } else {
        out.window = rings.longWindow;
    }
    return out;
}

RingLayers ring(const AgentUsage& usage, double size, std::optional<bool> showsShort, Date now) {
    const AgentUsage::Rings rings = usage.rings(now);
    RingLayers out;
    // A size of 20 gives a line of 3 and a gap of 2; the minimums take over below about 10.7 and
    // 10.
    out.lineWidth = std::max(size * 0.15, 1.6);
    out.gap = std::max(size * 0.1, 1.0);
    out.trackOpacity = rings.longWindow ? 0.16 : 0.08;
    if (rings.longWindow) {
        const double p = rings.longWindow->usedPercent;
        // An empty showsShort equals neither true nor false, so without a figure both parts keep
        // full opacity.
        out.longArc = RingLayers::Part{fraction(p), colour(p), showsShort == true ? 0.6 : 1.0};
    }
    out.discOpacity = rings.shortWindow ? 0.16 : 0.12;
    if (rings.shortWindow) {
        const double p = rings.shortWindow->usedPercent;
        out.shortPie = RingLayers::Part{fraction(p), colour(p), showsShort == false ? 0.6 : 1.0};
    }
    return out;
}

OutlinePath slice(const Rect& rect, double fraction) {
    const Point centre{rect.midX(), rect.midY()};
    const double radius = std::min(rect.width, rect.height) / 2;
    // Angles are in degrees and -90 is twelve o'clock; 0.25 sweeps 90 degrees, to three o'clock.
    return OutlinePath().moveTo(centre).arc(centre, radius, -90, fraction * 360).close();
}

OutlinePath longArc(const Rect& rect, double fraction) {
    const Point centre{rect.midX(), rect.midY()};
    const double radius = std::min(rect.width, rect.height) / 2;
    OutlinePath path;
    path.moveTo({centre.x, centre.y - radius});
    return path.arc(centre, radius, -90, fraction * 360);
}

std::string tooltip(const AgentUsage& usage, Date now) {
    std::string lines;
    for (const UsageWindow& window : usage.current(now)) {
        if (!lines.empty()) lines += "；";
        lines += window.label + " 已用 " + percentText(window.usedPercent);
        if (window.resetsAt) lines += "，" + relativetime::shortChinese(*window.resetsAt, now) + "重置";
    }
    const char* source = usage.provider == CodingProvider::claude ? "Claude Code 状态栏" : "Codex 本地记录";
    return std::string(label(usage.provider)) + "：" + lines + "\n来自" + source + "，" +
           relativetime::shortChinese(usage.observedAt, now) + "更新";
}

std::string help(const AgentUsage& usage, Date now, bool interactive) {
    std::string text = tooltip(usage, now);
    // The false passed here has no effect, as bothWindows does not depend on the preference.
    if (interactive && shown(usage, now, false).bothWindows) text += "\n点击切换 7d / 5h";
    return text;
}

std::string showsShortKey(CodingProvider provider) { return "islandUsageShort." + std::string(rawValue(provider)); }

}  // namespace UsageMeterRules

}  // namespace veviva
