#pragma once
// Where an agent's terminal lives, decided from the terminal variables its hook forwarded,
// and the tmux listings that lead from a pane's device path to the pane and its client.
// Pure functions: no process is started and no file is read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

namespace TerminalJumpTargets {
struct ITerm {
    std::optional<std::string> sessionID;
    std::string tty;
    bool operator==(const ITerm&) const = default;
};
struct TerminalApp {
    std::string tty;
    bool operator==(const TerminalApp&) const = default;
};
struct Tmux {
    std::string socket;
    std::string tty;
    bool operator==(const Tmux&) const = default;
};
struct Kitty {
    std::string windowID;
    std::optional<std::string> listenOn;
    bool operator==(const Kitty&) const = default;
};
struct WezTerm {
    std::string paneID;
    std::optional<std::string> socket;
    bool operator==(const WezTerm&) const = default;
};
struct Ghostty {
    std::string tty;
    bool operator==(const Ghostty&) const = default;
};
struct Editor {
    std::optional<std::string> bundleID;
    bool operator==(const Editor&) const = default;
};
struct App {
    std::optional<std::string> bundleID;
    bool operator==(const App&) const = default;
};
}  // namespace TerminalJumpTargets

using TerminalJumpTarget = std::variant<TerminalJumpTargets::ITerm, TerminalJumpTargets::TerminalApp,
                                        TerminalJumpTargets::Tmux, TerminalJumpTargets::Kitty, TerminalJumpTargets::WezTerm,
                                        TerminalJumpTargets::Ghostty, TerminalJumpTargets::Editor, TerminalJumpTargets::App>;

// The case name with its payload, for log lines: `tmux(socket: "/tmp/s", tty: "/dev/pts/3")`.
std::string description(const TerminalJumpTarget& target);

namespace TerminalJumpPlan {

inline constexpr std::string_view iTermBundleID = "com.googlecode.iterm2";
inline constexpr std::string_view terminalBundleID = "com.apple.Terminal";
inline constexpr std::string_view tmuxPaneFormat = "#{pane_tty} #{pane_id} #{session_id}";
inline constexpr std::string_view tmuxClientFormat = "#{client_tty} #{client_pid} #{session_id}";

struct TmuxPane {
    std::string tty;
    std::string id;         // "%3"
    std::string sessionID;  // "$1"
    bool operator==(const TmuxPane&) const = default;
};

struct TmuxClient {
    std::string tty;
    std::int32_t pid = 0;
    std::string sessionID;
    bool operator==(const TmuxClient&) const = default;
};

struct TmuxJump {
    TmuxPane pane;
    std::optional<TmuxClient> client;
    bool operator==(const TmuxJump&) const = default;
};

TerminalJumpTarget target(const std::string& tty, const std::map<std::string, std::string>& environment);
std::optional<std::string> iTermSessionID(const std::optional<std::string>& value);
std::vector<TmuxPane> tmuxPanes(std::string_view output);
std::vector<TmuxClient> tmuxClients(std::string_view output);
std::optional<TmuxJump> tmuxJump(const std::string& tty, const std::vector<TmuxPane>& panes,
                                 const std::vector<TmuxClient>& clients);

}  // namespace TerminalJumpPlan

}  // namespace veviva
