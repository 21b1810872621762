/*
 * Lays out the island's header, either in the strip on both sides of the notch or as one row below
 * it. The first item is the lead, the last the actions, and those between are meters. `arrange`
 * picks the variant and sizes; `sizeThatFits` and `place` both run it, so they agree only when
 * given the same width.
 */
#include "VevivaCore/Island/NotchHeaderLayout.h"

#include <algorithm>

namespace veviva {

namespace {

constexpr double slack = 0.5;  // a side's content may exceed its room by this much

double rowHeight(const NotchHeaderLayout::Plan& plan) {
    double height = std::max(plan.lead.height, plan.actions.height);
    for (const Size& meter : plan.meters) height = std::max(height, meter.height);
    return height;
}

}  // namespace

NotchHeaderLayout::Plan NotchHeaderLayout::arrange(const std::vector<HeaderItem>& items, double width) const {
    const double S = spacing;
    const std::size_t meterCount = items.size() >= 2 ? items.size() - 2 : 0;
    std::vector<Size> ideal;
    for (std::size_t i = 1; i <= meterCount; ++i) ideal.push_back(items[i].sizeThatFits(std::nullopt));
    const Size actions = items.empty() ? Size{} : items.back().sizeThatFits(std::nullopt);

    if (notchWidth > 0 && items.size() >= 2) {
        std::vector<Size> compact;
        for (std::size_t i = 1; i <= meterCount; ++i) compact.push_back(items[i].sizeThatFits(0.0));
        // The room on one side of the notch: width 700, notch 200 and clearance 10 leave 240.
        const double side = (width - notchWidth) * 0.5 - clearance;
        // Tries the most meters on the left first, and for each split the ideal sizes before the
        // compact ones. All meters left in compact size therefore wins over moving one to the
        // right at ideal size.
        for (int k = static_cast<int>(meterCount); k >= 0; --k) {
            for (const std::vector<Size>* sizes : {&ideal, &compact}) {
                double right = actions.width;
                for (std::size_t i = static_cast<std::size_t>(k); i < meterCount; ++i) right += (*sizes)[i].width + S;
                if (right > side + slack) continue;
                double left = 0;
                for (int i = 0; i < k; ++i) left += (*sizes)[static_cast<std::size_t>(i)].width + S;
                // `left` counts a gap per meter, and S is added back for the case without a lead.
                // With side 240, S 8 and two meters of 60, left is 136 and room 112, so the lead
                // is offered 104.
                const double room = side - left + S;
                const Size lead = items.front().sizeThatFits(std::max(0.0, room - S));
                const bool fits = lead.width <= 0 ? room >= 0 : lead.width + S <= room + slack;
                if (fits) return {true, k, lead, *sizes, actions};
            }
        }
    }

    // Nothing fitted beside the notch, or there is none: all meters keep their ideal size and
    // count as left, and the lead gets what remains, at least 0.
    double total = 0;
    for (const Size& meter : ideal) total += meter.width + S;
    const Size lead = items.empty() ? Size{} : items.front().sizeThatFits(std::max(0.0, width - total - actions.width - S));
    return {false, static_cast<int>(meterCount), lead, ideal, actions};
}

Size NotchHeaderLayout::sizeThatFits(const std::vector<HeaderItem>& items, std::optional<double> width) const {
    const double W = width.value_or(unproposedWidth);
    const Plan plan = arrange(items, W);
    // The 6 below the strip must match the one in `place`, or the row would leave the height
    // reported here.
    const double height = plan.inStrip ? std::max(0.0, stripHeight - 7) : stripHeight + 6 + rowHeight(plan);
    return {W, height};
}

std::vector<std::optional<Rect>> NotchHeaderLayout::place(const std::vector<HeaderItem>& items, const Rect& bounds) const {
    std::vector<std::optional<Rect>> frames(items.size());
    if (items.size() < 2) return frames;
    const Plan plan = arrange(items, bounds.width);
    const double H = rowHeight(plan);
    const double y = plan.inStrip ? bounds.minY() + stripHeight * 0.5 : bounds.minY() + stripHeight + 6 + H * 0.5;
    auto leading = [&](double x, Size size) { return Rect{x, y - size.height / 2, size.width, size.height}; };
    auto trailing = [&](double x, Size size) { return Rect{x - size.width, y - size.height / 2, size.width, size.height}; };

    double x = bounds.minX();
    // A lead without width takes no gap either, as the fit test assumed.
    if (plan.lead.width > 0) {
        frames.front() = leading(x, plan.lead);
        x += plan.lead.width + spacing;
    }
    for (int i = 0; i < plan.leftMeters; ++i) {
        const Size size = plan.meters[static_cast<std::size_t>(i)];
        if (size.width <= 0) continue;
        frames[static_cast<std::size_t>(i) + 1] = leading(x, size);
        x += size.width + spacing;
    }

    frames.back() = trailing(bounds.maxX(), plan.actions);
    x = bounds.maxX() - (plan.actions.width + spacing);
    // Runs from the last meter inwards, so the meters keep their order from left to right. Below
    // the strip leftMeters equals the meter count and the loop doesn't run.
    for (int i = static_cast<int>(plan.meters.size()) - 1; i >= plan.leftMeters; --i) {
        const Size size = plan.meters[static_cast<std::size_t>(i)];
        frames[static_cast<std::size_t>(i) + 1] = trailing(x, size);
        x -= size.width + spacing;
    }
    return frames;
}

}  // namespace veviva
