#pragma once
// What the agents' hook events mean: the entries installed per agent, the common event
// names, which events wait for the user, and which end a waiting request.
#include "VevivaCore/CodexSessions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

namespace AgentHookConfig {
// One hook entry to install; `event` is the agent's own name, `timeout` in the agent's unit.
struct Entry {
    std::string event;
    std::optional<std::string> matcher;
    int timeout = 0;
    bool operator==(const Entry&) const = default;
};
}  // namespace AgentHookConfig

namespace AgentHookAdapter {

// The common vocabulary every part past the bridge sees.
namespace Events {
inline constexpr std::string_view sessionStart = "SessionStart";
inline constexpr std::string_view sessionEnd = "SessionEnd";
inline constexpr std::string_view userPromptSubmit = "UserPromptSubmit";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view notification = "Notification";
inline constexpr std::string_view preToolUse = "PreToolUse";
inline constexpr std::string_view postToolUse = "PostToolUse";
inline constexpr std::string_view postToolUseFailure = "PostToolUseFailure";
inline constexpr std::string_view permissionRequest = "PermissionRequest";
inline constexpr std::string_view agentResponse = "AgentResponse";
}  // namespace Events

std::vector<AgentHookConfig::Entry> entries(CodingProvider provider);
std::string normalizedEvent(CodingProvider provider, std::string_view event);
bool waitsForDecision(CodingProvider provider, std::string_view event, const std::optional<std::string>& tool);
bool clearsPendingRequest(CodingProvider provider, std::string_view event);

}  // namespace AgentHookAdapter
}  // namespace veviva
