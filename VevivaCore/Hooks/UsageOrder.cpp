/*
 * Works out the order of the usage meters, from the stored text to a list and back. sorted applies
 * a stored order to incoming usage, and joined writes the current order as text. At the end of a
 * drag, dragEnded turns the distance into places with dragSteps, lets moved build the new order
 * and compares it with joined to tell whether anything changed.
 */
#include "VevivaCore/Hooks/UsageOrder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veviva {

namespace UsageOrder {

std::vector<AgentUsage> sorted(std::vector<AgentUsage> usage, std::string_view order) {
    std::vector<std::string_view> names;
    for (std::size_t start = 0; start <= order.size();) {
        // Without a further comma the piece runs to the end, and start then passes size, which
        // ends the loop.
        const std::size_t comma = std::min(order.find(',', start), order.size());
        if (comma > start) names.push_back(order.substr(start, comma - start));
        start = comma + 1;
    }
    auto rank = [&](const AgentUsage& item) {
        const auto found = std::find(names.begin(), names.end(), rawValue(item.provider));
        // An unnamed agent ranks at names.size(), behind every named one.
        return static_cast<std::size_t>(found - names.begin());
    };
    std::vector<std::pair<std::size_t, std::size_t>> keys;  // (rank, incoming position)
    for (std::size_t i = 0; i < usage.size(); ++i) keys.emplace_back(rank(usage[i]), i);
    // The incoming position breaks ties, so a plain sort keeps equal ranks in order.
    std::sort(keys.begin(), keys.end());
    std::vector<AgentUsage> out;
    out.reserve(usage.size());
    for (const auto& key : keys) out.push_back(std::move(usage[key.second]));
    return out;
}

std::string joined(const std::vector<AgentUsage>& usage) {
    std::string out;
    for (const AgentUsage& item : usage) {
        if (!out.empty()) out += ",";
        out += rawValue(item.provider);
    }
    return out;
}

std::string moved(CodingProvider provider, long long steps, const std::vector<AgentUsage>& usage) {
    std::vector<CodingProvider> providers;
    for (const AgentUsage& item : usage) providers.push_back(item.provider);
    const auto found = std::find(providers.begin(), providers.end(), provider);
    if (found == providers.end()) return joined(usage);
    const auto from = static_cast<long long>(found - providers.begin());
    // The target counts places in the list without the provider: in A,B,C, moving A by 1 leaves
    // B,C and inserts at 1, giving B,A,C.
    providers.erase(found);
    const auto remaining = static_cast<long long>(providers.size());
    // Clamp the steps first, so a huge number cannot overflow the sum.
    const long long to = std::clamp(from + std::clamp(steps, -remaining - 1, remaining + 1), 0LL, remaining);
    providers.insert(providers.begin() + to, provider);
    std::string out;
    for (CodingProvider item : providers) {
        if (!out.empty()) out += ",";
        out += rawValue(item);
    }
    return out;
}

long long dragSteps(double translation, double size) {
    const double places = translation / (size * 5);
    // Also catches a NaN size. With size 20, a drag of 120 gives 1.2, so 1 place; 150 gives 2.
    if (!(size > 0) || !std::isfinite(places)) return 0;
    constexpr double limit = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<long long>(std::round(std::clamp(places, -limit, limit)));
}

DragResult dragEnded(CodingProvider provider, double translation, double size, const std::vector<AgentUsage>& all) {
    std::string order = moved(provider, dragSteps(translation, size), all);
    const bool changed = order != joined(all);
    return {std::move(order), changed};
}

}  // namespace UsageOrder

}  // namespace veviva
