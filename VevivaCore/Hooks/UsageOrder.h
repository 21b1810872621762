#pragma once
// The user's order of the usage meters, stored as the agents' raw words joined with ","
// under "islandUsageOrder", and how a sideways drag rewrites it.
#include "VevivaCore/Hooks/AgentUsage.h"

#include <string>
#include <string_view>
#include <vector>

namespace veviva {

namespace UsageOrder {

inline constexpr std::string_view defaultsKey = "islandUsageOrder";

// Named agents first, in the stored order; the others after them, in their incoming order.
// Names are compared exactly; empty pieces are ignored.
std::vector<AgentUsage> sorted(std::vector<AgentUsage> usage, std::string_view order);

// The order after moving `provider` by `steps` places among the agents of `usage`; the
// current order when it is not among them. Other stored names are dropped.
std::string moved(CodingProvider provider, long long steps, const std::vector<AgentUsage>& usage);

// The agents of `usage`, joined with ",".
std::string joined(const std::vector<AgentUsage>& usage);

// Places a drag of `translation` points moves a meter of `size` points: five sizes make a
// place, rounded to the nearest whole place, halves away from zero.
long long dragSteps(double translation, double size);

struct DragResult {
    std::string order;     // written to the defaults at the end of every drag
    bool changed = false;  // the meter changed place: play the drop sound
    bool operator==(const DragResult&) const = default;
};
DragResult dragEnded(CodingProvider provider, double translation, double size, const std::vector<AgentUsage>& all);

}  // namespace UsageOrder

}  // namespace veviva
