#pragma once
// The hook relay: what an agent runs for each hook event. It hands the event to the
// application's hook bridge and prints the answer of a waiting event back to the agent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

namespace HookRelay {
inline constexpr std::size_t maximumInputBytes = 4'194'304;
// How long an event that does not wait may take to reach a frozen or swamped application
// before the relay gives up as if no program were running.
inline constexpr std::chrono::milliseconds nonWaitingLimit{5000};

// The relay step: the reply bytes of a waiting event, or nothing.
std::optional<std::string> relay(std::string_view provider, const std::string& socketPath, int input,
                                 std::chrono::milliseconds limit = nonWaitingLimit);
// Relays one hook event and prints the reply (or "{}" for hook-only agents).
// Always returns 0 and never writes to standard error.
std::int32_t run(std::string_view provider, const std::string& socketPath, int input, int output);
}  // namespace HookRelay

}  // namespace veviva
