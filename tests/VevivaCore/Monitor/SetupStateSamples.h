#pragma once
// An agent connection written in a line, for the tests of what the setup state and the
// settings' agents pane make of it.
#include "VevivaCore/Monitor/SetupState.h"

#include <map>
#include <set>
#include <string>
#include <utility>

namespace setupsamples {

inline veviva::AgentConnection connection(std::set<veviva::CodingProvider> available,
                                          std::map<veviva::CodingProvider, std::string> issues = {}, bool hooks = true,
                                          std::map<veviva::CodingProvider, veviva::HookStatus> status = {}) {
    return {std::move(available), std::move(issues), hooks, std::move(status)};
}

}  // namespace setupsamples
