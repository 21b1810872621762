#pragma once
// The hook bridge: the relay client an agent runs for each hook event, and the
// server inside the application that holds a waiting hook open until the user answers.
#include <array>
#include <string_view>

namespace veviva {

struct HookMessage {
    // Forwarded with every hook event, in this order; also what ties a Codex
    // terminal process to its terminal.
    static constexpr std::array<std::string_view, 19> terminalEnvironmentKeys{
        "TERM_PROGRAM",  "TERM_PROGRAM_VERSION",  "TERM_SESSION_ID", "ITERM_SESSION_ID",    "__CFBundleIdentifier",
        "TMUX",          "TMUX_PANE",             "KITTY_WINDOW_ID", "KITTY_LISTEN_ON",     "KITTY_PID",
        "WEZTERM_PANE",  "WEZTERM_UNIX_SOCKET",   "GHOSTTY_RESOURCES_DIR", "GHOSTTY_BIN_DIR", "WARP_SESSION_ID",
        "ALACRITTY_WINDOW_ID", "ZELLIJ",          "ZELLIJ_SESSION_NAME", "VSCODE_PID"};
};

}  // namespace veviva
