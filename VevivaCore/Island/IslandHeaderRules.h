#pragma once
// The texts of the expanded island's header: the waiting button's help, the running
// figure's help and the per-agent breakdown shown as the lead's tooltip.
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <optional>
#include <string>

namespace veviva::IslandHeaderRules {

// The waiting button's help and accessibility label; age: the longest wait's age label.
std::string attentionHelp(int attentionCount, const std::optional<CodingSession>& longestWaiting, const std::string& age);
std::string runningHelp(int runningCount);
// One line per agent with waiting or running sessions, in the agents' fixed order.
std::string providerBreakdown(const std::function<int(CodingProvider, CodingSessionStatus)>& count);
// The plain header shows its lead only when something waits or runs; the notch header always.
bool showsLead(bool notchHeader, int attentionCount, int runningCount);

}  // namespace veviva::IslandHeaderRules
