#pragma once
// Acting on the terminal in which a Claude Code or Codex command-line session runs: the
// terminal is confirmed first (`ps` shows the recorded process, started when the session
// says, with that terminal), then found by its device path. Typing is one bracketed paste
// followed by Return, and only while the agent is its terminal's foreground process.
#include "Platform/Process/ScriptRunner.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Permissions.h"
#include "VevivaCore/Terminals/HookTerminal.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace veviva {

namespace ClaudeTerminalJump {

// The outcome of every terminal action: the terminal or application reached, or one
// complete sentence for the user.
struct Result {
    enum class Kind { matched, unavailable };
    Kind kind = Kind::unavailable;
    std::string text;

    static Result matched(std::string name) { return Result{Kind::matched, std::move(name)}; }
    static Result unavailable(std::string message) { return Result{Kind::unavailable, std::move(message)}; }
    bool isMatched() const { return kind == Kind::matched; }
    bool operator==(const Result&) const = default;
};

struct Terminal {
    std::string_view id;
    std::string_view name;
};
// Asked in this order.
inline constexpr std::array<Terminal, 2> terminals{Terminal{TerminalJumpPlan::iTermBundleID, "iTerm"},
                                                   Terminal{TerminalJumpPlan::terminalBundleID, "终端"}};

// "Zadadizu 没有控制<names>的权限。…": the names joined by "、".
std::string permissionMessage(const std::string& names);

// The device path of the session's terminal, only when `ps` confirms it.
std::optional<std::string> verifiedTTY(const CodingSession& session, const TerminalServices& services);

// Runs `iTermAction` in the iTerm2 session, or `terminalAction` in the Terminal tab, whose
// device path is `tty`; only terminals in `runningBundleIDs` are asked.
Result inTab(const std::string& tty, const std::optional<std::string>& iTermSessionID,
             const std::set<std::string>& runningBundleIDs, const std::string& missing, const std::string& iTermAction,
             const std::string& terminalAction, const TerminalServices& services);

// The terminal variables that locate the agent's terminal: the hook record's when it is of
// this very process, else the process's own environment.
std::map<std::string, std::string> terminalEnvironment(const CodingSession& session, const std::optional<HookTerminal>& hook,
                                                       const TerminalServices& services);

Result type(const std::string& text, const CodingSession& session, const std::set<std::string>& runningBundleIDs,
            const TerminalServices& services, const std::optional<HookTerminal>& hook = std::nullopt);
Result interrupt(const CodingSession& session, const std::set<std::string>& runningBundleIDs,
                 const TerminalServices& services, const std::optional<HookTerminal>& hook = std::nullopt);

}  // namespace ClaudeTerminalJump

}  // namespace veviva
