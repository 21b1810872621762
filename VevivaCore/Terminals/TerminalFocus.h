#pragma once
// Whether the terminal an agent runs in is in front right now. For iTerm2 and Terminal: the
// frontmost application is an ancestor of the agent, may already be scripted without asking,
// and shows the agent's terminal in its front tab. For any other terminal (what the X11 front
// window says): the front window's process is an ancestor of the agent, or the agent runs in a
// tmux pane that a tmux client shows, in a terminal whose process the front window's is or
// descends from. Every doubt answers false. The check blocks on a script or tmux, so it runs
// off the main thread and answers within a limit.
#include "VevivaCore/Terminals/TerminalServices.h"

#include <functional>
#include <memory>
#include <vector>

namespace veviva {

class BackgroundExecutor;
class MainQueue;

namespace TerminalFocus {

inline constexpr double timeLimit = 2.5;  // a tmux query alone may take its 2 s

// The process and its ancestors, nearest first: at most 64, never 0 or 1.
std::vector<int> ancestors(int pid, const ProcessTable& processes);

// Blocking.
bool isFrontmost(int agentPID, const TerminalServices& services);
// The rule for terminals that cannot be asked for their front tab, alone. Blocking.
bool frontWindowShows(int agentPID, const TerminalServices& services);

// Runs the check on `executor` and answers once on `queue`: the check's answer, or false
// when it has not answered within `limit` seconds.
void check(int agentPID, const TerminalServices& services, BackgroundExecutor& executor, std::shared_ptr<MainQueue> queue,
           std::function<void(bool)> answer, double limit = timeLimit);

}  // namespace TerminalFocus

}  // namespace veviva
