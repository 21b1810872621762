/*
 * Condenses an agent's connection into one state by testing its conditions in order of precedence,
 * then scans the providers for a warning.
 */
#include "VevivaCore/Monitor/SetupState.h"

namespace veviva {

SetupState agentState(const AgentConnection& c, CodingProvider provider) {
    if (!c.availableProviders.contains(provider)) return SetupState::missing;
    // Tested before the hooks, so a reading problem warns even with hooks off.
    if (c.providerIssues.contains(provider)) return SetupState::warning;
    if (!c.hooksEnabled) return SetupState::ready;
    auto status = c.hookStatus.find(provider);
    if (status != c.hookStatus.end()) return status->second.ok ? SetupState::ready : SetupState::warning;
    // No recorded status counts as ready.
    return SetupState::ready;
}

bool anyAgentNeedsAttention(const AgentConnection& connection) {
    for (CodingProvider provider : CodingProviders::allCases)
        if (agentState(connection, provider) == SetupState::warning) return true;
    return false;
}

}  // namespace veviva
