#pragma once
// What the monitor keeps about the agent process that ran a hook: its id, when it started,
// and the terminal variables the hook relay forwarded from it.
#include "Platform/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace veviva {

struct HookTerminal {
    std::optional<std::int32_t> agentPID;
    std::optional<Date> agentStartedAt;
    std::map<std::string, std::string> environment;
    bool operator==(const HookTerminal&) const = default;
};

}  // namespace veviva
