#pragma once
// Starting a one-line shell command (a new agent task) in a fresh terminal. The user's
// choice of terminal is the user default "agentTerminal". iTerm2 and Terminal are driven
// by scripts (typed into a new tab or window); everything else starts the command with an
// argument list, never by typing: a new tmux window, a new kitty or WezTerm window, or the
// user's terminal emulator. In each the command runs in a shell that stays open after it.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <string>
#include <string_view>

namespace veviva::TerminalCommand {

inline constexpr std::string_view agentTerminalKey = "agentTerminal";
// The value of "agentTerminal" that chooses a new window of the user's tmux server.
inline constexpr std::string_view tmuxTerminalID = "tmux";

enum class Backend { iTerm, terminalApp, tmux, kitty, wezterm, emulator };

Backend backend(const UserDefaults& defaults, const TerminalServices& services);
bool usesITerm(const UserDefaults& defaults, const TerminalServices& services);
// "iTerm", "终端", "tmux", "kitty", "WezTerm"; the user's terminal emulator is "终端" too.
std::string displayName(Backend backend);
// The name of the terminal new tasks open in now, as the user chose it.
std::string chosenDisplayName(const UserDefaults& defaults, const TerminalServices& services);

// The scripts for the two scripted terminals, with the command escaped for a string literal.
std::string iTermScript(const std::string& command);
std::string terminalScript(const std::string& command);

// Blocks until the terminal took the command (or refused it). Never call it on the main thread.
ClaudeTerminalJump::Result run(const std::string& command, const UserDefaults& defaults, const TerminalServices& services);

}  // namespace veviva::TerminalCommand
