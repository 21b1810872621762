#pragma once
// Bringing forward the exact place where a session's agent runs: its terminal tab, tmux
// pane (and the terminal that shows it), kitty window, WezTerm pane, Ghostty terminal,
// editor window, or at least the application that hosts it. The agent process is
// confirmed first; nothing is ever typed. Blocking: run it off the main thread.
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/HookTerminal.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <optional>
#include <set>
#include <string>

namespace veviva::TerminalJumpers {

ClaudeTerminalJump::Result jump(const CodingSession& session, const std::optional<HookTerminal>& hook,
                                const std::set<std::string>& runningBundleIDs, const TerminalServices& services);

// The script that focuses the Ghostty terminal of `tty`, or else the only one in `cwd`.
std::string ghosttyScript(const std::string& tty, const std::string& cwd);

}  // namespace veviva::TerminalJumpers
