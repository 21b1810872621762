#pragma once
// A fixed moment for the usage views' tests, and an agent's usage read two minutes before it.
#include "VevivaCore/Hooks/AgentUsage.h"

#include <chrono>
#include <utility>
#include <vector>

namespace usagesamples {

inline const veviva::Date viewNow = veviva::Date(std::chrono::seconds(1'750'000'000));

inline veviva::AgentUsage usageWith(veviva::CodingProvider provider, std::vector<veviva::UsageWindow> windows) {
    return {provider, std::move(windows), viewNow - std::chrono::minutes(2)};
}

}  // namespace usagesamples
