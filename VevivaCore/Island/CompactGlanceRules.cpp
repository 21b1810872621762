/*
 * Turns one glance at the sessions into what the strip draws: a frame of sizes, then the content
 * of the left and the right box. The functions keep no state and work from their arguments alone,
 * so no call has to come before another. focusRoom builds on frame and iconSize, and focusTitle
 * picks the text for a given room. An error changes the left box, while the right box at most
 * drops its idle meter for it.
 */
#include "VevivaCore/Island/CompactGlanceRules.h"

#include <algorithm>

namespace veviva::CompactGlanceRules {

using S = CodingSessionStatus;

Frame frame(IslandCompactStyle style, double notchWidth) {
    const bool clean = style == IslandCompactStyle::clean;
    Frame f;
    // Without a notch boxWidth stays empty, and focusRoom tells the two layouts apart by that.
    if (notchWidth > 0) {
        f.boxWidth = clean ? 32 : 93;
        f.minimumSpacer = notchWidth + (clean ? 8 : 16);
    } else {
        f.minimumSpacer = clean ? 10 : 14;
    }
    return f;
}

int titleLimit(double notchWidth) { return notchWidth > 0 ? 7 : 9; }
double iconSize(double notchWidth) { return notchWidth > 0 ? 15 : 13; }

// The focus row's gaps: icon to texts, title to detail.
constexpr double focusSpacing = 5;

FocusRoom focusRoom(IslandCompactStyle style, double notchWidth, double stripWidth, double leftBoxWidth, double detailWidth,
                    double detailMinimum, double titleMinimum) {
    const Frame f = frame(style, notchWidth);
    const double icon = iconSize(notchWidth);
    if (f.boxWidth) {
        // In the detailed style 93 - 15 - 5 leaves 73 for the title and 73 for the detail.
        const double each = std::max(0.0, *f.boxWidth - icon - focusSpacing);
        return {each, each};
    }
    const double shared =
        std::max(0.0, stripWidth - 2 * f.sidePadding - leftBoxWidth - f.minimumSpacer - icon - 2 * focusSpacing);
    // A long title is cut before the status beside it is; a short one is not cut for it.
    const double least = std::min(titleMinimum, shared - std::min(detailWidth, detailMinimum));
    // With 155 shared, a detail of 120 and minimums of 12 and 50, the rest is 35 but least is 50,
    // so the title gets 50 and the detail is cut to 105.
    return {std::max(0.0, std::max(shared - detailWidth, least)), shared};
}

std::string focusTitle(const IslandGlance::Focus& focus, int titleLimit, double room,
                       const std::function<double(const std::string&)>& width) {
    if (focus.wholeTitle.empty()) return focus.title;
    // The model's short title names a long one best; only a title that would be cut after a few
    // characters takes the room the strip has, whole where it fits and else cut at its end.
    const bool cutHere = focus.title == IslandGlance::plainShortTitle(focus.wholeTitle, titleLimit);
    // The model's title must also fit; at a width equal to the room it still does.
    if (!cutHere && width(focus.title) <= room) return focus.title;
    return focus.wholeTitle;
}

std::vector<Counter> counters(const IslandGlance& g) {
    std::vector<Counter> list;
    if (g.waiting >= 1) list.push_back({S::waiting, g.waiting, true});
    if (g.running >= 1) list.push_back({S::running, g.running, false});
    if (g.unread >= 1) list.push_back({S::completed, g.unread, false});
    return list;
}

bool isIdle(const IslandGlance& g) { return g.waiting == 0 && g.running == 0 && g.unread == 0; }

Box leftBox(const IslandGlance& g, IslandCompactStyle style) {
    using K = Box::Kind;
    if (style == IslandCompactStyle::clean) {
        if (g.error) return {K::errorSymbol};
        return {K::counters, {{S::running, g.running, false, g.running == 0 ? 0.35 : 1}}};
    }
    if (g.error) return {K::readError};
    if (isIdle(g)) {
        if (!g.usage.empty()) return {K::idleUsage, {}, 0};
        return {K::counters, {{S::running, 0, false, 0.35}}};
    }
    if (g.usage.empty()) return {K::counters, counters(g)};
    // Three usages give the options 3, 1, 0; a single one gives 1, 0, without a repeated 1.
    std::vector<int> rings{static_cast<int>(g.usage.size())};
    if (g.usage.size() > 1) rings.push_back(1);
    rings.push_back(0);
    return {K::countersWithRings, counters(g), -1, rings};
}

Box rightBox(const IslandGlance& g, IslandCompactStyle style) {
    using K = Box::Kind;
    if (style == IslandCompactStyle::clean) {
        if (g.waiting >= 1) return {K::counters, {{S::waiting, g.waiting, true}}};
        if (g.unread >= 1) return {K::counters, {{S::completed, g.unread, false}}};
        if (!g.usage.empty()) return {K::ring, {}, 0};
        return {};
    }
    if (g.focus) return {K::focus};
    // The left box shows usage 0 when idle, so this side needs a second one.
    if (!g.error && isIdle(g) && g.usage.size() >= 2) return {K::idleUsage, {}, 1};
    return {};
}

}  // namespace veviva::CompactGlanceRules
