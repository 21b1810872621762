#pragma once
// Whether the terminal tab an agent runs in is the tab in front right now: the frontmost
// application is iTerm2 or Terminal, is an ancestor of the agent, may already be scripted
// without asking, and shows the agent's terminal in its front tab. Every doubt answers false.
// The check blocks on a script, so it runs off the main thread and answers within a limit.
#include "VevivaCore/Terminals/TerminalServices.h"

#include <functional>
#include <memory>
#include <vector>

namespace veviva {

class BackgroundExecutor;
class MainQueue;

namespace TerminalFocus {

inline constexpr double timeLimit = 1.0;

// The process and its ancestors, nearest first: at most 64, never 0 or 1.
std::vector<int> ancestors(int pid, const ProcessTable& processes);

// Blocking.
bool isFrontmost(int agentPID, const TerminalServices& services);

// Runs the check on `executor` and answers once on `queue`: the check's answer, or false
// when it has not answered within `limit` seconds.
void check(int agentPID, const TerminalServices& services, BackgroundExecutor& executor,
           std::shared_ptr<MainQueue> queue, std::function<void(bool)> answer, double limit = timeLimit);

}  // namespace TerminalFocus

}  // namespace veviva
