#include "VevivaCore/Island/IslandRootRules.h"

#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cmath>

namespace veviva::IslandRootRules {

std::string compactAccessibilityLabel(const CompactCounts& c) {
    const std::string lead = "展开 AI 任务灵动岛，";
    if (c.readError) return lead + "状态读取异常";
    if (c.attentionCount >= 1) return lead + std::to_string(c.attentionCount) + " 个任务等你处理";
    if (c.latestActivity) {
        const auto& s = *c.latestActivity;
        return lead + std::string(label(s.provider)) + "，" + (s.title.empty() ? std::string("未命名任务") : s.title) +
               "，" + std::string(IslandStatusStyle::of(s.status).word);
    }
    return lead + std::to_string(c.attentionCount) + " 个任务等你处理，" + std::to_string(c.runningCount) + " 个运行中，" +
           std::to_string(c.unreadCount) + " 条新动态";
}

std::optional<std::string> flashKey(const std::optional<CodingSession>& latest) {
    if (!latest) return std::nullopt;
    return latest->id() + "|" + std::string(rawValue(latest->status)) + "|" + text::secondsSince1970(latest->lastActivityAt);
}

std::optional<Rgb> flashColour(const std::optional<CodingSession>& latest, bool reduceMotion) {
    if (reduceMotion || !latest) return std::nullopt;
    if (latest->status == CodingSessionStatus::completed) return IslandColors::green;
    if (latest->status == CodingSessionStatus::failed) return IslandColors::amber;
    return std::nullopt;
}

Spring formSpring(bool expanding) { return expanding ? Spring{0.34, 0.9} : Spring{0.25, 1.0}; }

double easeOut(double progress) {
    // The cubic through (0, 0), (0.58, 1), (1, 1) with its first control at the start: find
    // the curve parameter whose x is the progress, then its y.
    const double x = std::clamp(progress, 0.0, 1.0);
    auto at = [](double s, double c1, double c2) {
        const double u = 1 - s;
        return 3 * u * u * s * c1 + 3 * u * s * s * c2 + s * s * s;
    };
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (at(mid, 0, 0.58) < x ? low : high) = mid;
    }
    return at((low + high) / 2, 0, 1);
}

namespace {

// An ease-out from `from` to `to` over `duration` seconds that starts after `delay`.
double eased(double from, double to, double elapsed, double delay, double duration) {
    const double progress = duration > 0 ? (elapsed - delay) / duration : 1;
    return from + (to - from) * easeOut(progress);
}

}  // namespace

LayerLook compactLayer(bool expanded, double elapsed, bool reduceMotion) {
    const double target = expanded ? 0 : 1;
    const double opacity = reduceMotion ? target : eased(1 - target, target, elapsed, 0, 0.12);
    return {opacity, reduceMotion ? 0 : 6 * (1 - opacity)};
}

LayerLook expandedLayer(bool expanded, double elapsed, bool reduceMotion) {
    // Opening, the content is whole and in place from the first frame: the growing outline
    // uncovers it, so a card can be read while the island still grows.
    if (expanded || reduceMotion) return {expanded ? 1.0 : 0.0, 0};
    const double opacity = eased(1, 0, elapsed, 0, 0.1);
    return {opacity, -10 * (1 - opacity)};
}

bool compactCanAnimate(bool expanded, std::optional<bool> settled) { return !expanded && settled != true; }

bool expandedCanAnimate(bool expanded, std::optional<bool> settled) { return expanded && settled == true; }

double layerSeconds(bool expanded) { return expanded ? 0.26 : 0.12; }

bool reportsContentHeight(double measured, double stored) { return measured > 0 && std::abs(measured - stored) > 0.5; }

bool GlowFlares::take(long long burst) {
    const bool plays = burst > flared_ && !(burst != 1 && flared_ < 1);
    flared_ = burst;
    return plays;
}

namespace {
double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }
}  // namespace

double breathOpacity(double seconds) {
    const double period = 1.1;
    const double phase = std::fmod(std::max(0.0, seconds), 2 * period);
    const double t = phase < period ? phase / period : 2 - phase / period;
    return 0.3 + 0.7 * easeInOut(t);
}

int breathStepAt(double seconds) { return static_cast<int>(std::lround((breathOpacity(seconds) - 0.3) / breathStep)); }

double breathStepLevel(int step) { return 0.3 + breathStep * step; }

double breathLevel(double seconds) { return breathStepLevel(breathStepAt(seconds)); }

// Over each 2.2 s the opacity rises for 1.1 s and falls for 1.1 s; a step is left where the
// opacity crosses halfway to the next one.
double breathNextChange(double seconds) {
    const double period = 1.1;
    const double s = std::max(0.0, seconds);
    const double cycle = std::floor(s / (2 * period)) * 2 * period;
    const double phase = s - cycle;
    const double step = std::round((breathOpacity(s) - 0.3) / breathStep);
    // Eased progress (0…1) where the opacity leaves the step downwards and upwards.
    const double lower = (step - 0.5) * breathStep / 0.7, upper = (step + 0.5) * breathStep / 0.7;
    // Where the ease reaches `y`.
    auto at = [](double y) { return y < 0.5 ? std::sqrt(y / 2) : 1 - std::sqrt(2 * (1 - y)) / 2; };
    double next;
    if (phase < period) next = upper < 1 ? period * at(upper) : period * (2 - at(lower));  // past the top: on the way down
    else next = lower > 0 ? period * (2 - at(lower)) : 2 * period + period * at(upper);    // past the bottom: up again
    return cycle + next;
}

FlareFrame flareAt(double seconds) {
    static constexpr std::array<double, 5> times{0, 0.2, 0.45, 0.7, 1};
    static constexpr std::array<double, 5> widths{1.5, 3.5, 2, 3.5, 1.5};
    static constexpr std::array<double, 5> radii{6, 22, 10, 22, 6};
    const double t = easeInOut(std::clamp(seconds / 1.1, 0.0, 1.0));
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (t > times[i]) continue;
        const double f = (t - times[i - 1]) / (times[i] - times[i - 1]);
        return {widths[i - 1] + (widths[i] - widths[i - 1]) * f, radii[i - 1] + (radii[i] - radii[i - 1]) * f};
    }
    return {};
}

}  // namespace veviva::IslandRootRules
