#pragma once
// The three-valued state of anything the user sets up, and one agent's connection
// condensed into it: the settings sidebar's dot, the agents pane's state words and the
// onboarding's agents step read it. Pure.
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <map>
#include <set>
#include <string>

namespace veviva {

enum class SetupState { ready, warning, missing };

// What an agent's connection state is read from (the monitor's published fields).
struct AgentConnection {
    std::set<CodingProvider> availableProviders;
    std::map<CodingProvider, std::string> providerIssues;
    bool hooksEnabled = true;
    std::map<CodingProvider, HookStatus> hookStatus;
};

// Missing without a data folder; a warning for a reading problem or broken hooks; else ready.
SetupState agentState(const AgentConnection& connection, CodingProvider provider);
// Whether some watched agent has a warning.
bool anyAgentNeedsAttention(const AgentConnection& connection);

}  // namespace veviva
