/*
 * Checks how one agent's connection is reduced to missing, warning or ready, and how the agents
 * together decide whether attention is needed.
 */
#include "VevivaCore/Monitor/SetupState.h"

#include "tests/VevivaCore/Monitor/SetupStateSamples.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;

using P = CodingProvider;

using setupsamples::connection;

TEST(SetupState, AgentStateFirstMatchWins) {
    const HookStatus broken{false, "坏了", true}, fine{true, "好", false};
    struct Case {
        const char* name;
        AgentConnection in;
        SetupState wanted;
    };
    // Availability is decided first, then a recorded issue, and the hook status counts only while
    // hooks are on. The same broken status therefore gives ready with hooks off and warning with
    // hooks on.
    const std::vector<Case> cases{
        {"not available, even with an issue", connection({}, {{P::codex, "x"}}), SetupState::missing},
        {"an issue with the hooks off", connection({P::codex}, {{P::codex, "x"}}, false), SetupState::warning},
        {"hooks off: any hook status", connection({P::codex}, {}, false, {{P::codex, broken}}), SetupState::ready},
        {"hooks on, no status yet", connection({P::codex}), SetupState::ready},
        {"hooks on, broken (trust plays no part)", connection({P::codex}, {}, true, {{P::codex, broken}}),
         SetupState::warning},
        {"hooks on, fine", connection({P::codex}, {}, true, {{P::codex, fine}}), SetupState::ready},
    };
    for (const auto& c : cases) EXPECT_EQ(agentState(c.in, P::codex), c.wanted) << c.name;

    // Both agents are available in these two checks, so Claude Code's issue alone turns the answer
    // to true.
    EXPECT_FALSE(anyAgentNeedsAttention(connection({P::codex, P::claude})));
    EXPECT_TRUE(anyAgentNeedsAttention(connection({P::codex, P::claude}, {{P::claude, "读不了"}})));
    // A missing agent is no attention.
    EXPECT_FALSE(anyAgentNeedsAttention(connection({}, {{P::claude, "读不了"}})));
}
