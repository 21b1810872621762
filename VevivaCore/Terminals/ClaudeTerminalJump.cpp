/*
 * Types a message into the terminal an agent session runs in, or presses Esc there. type() and
 * interrupt() take the same path: check the provider, match the recorded process to its tty,
 * require it to be in the foreground, and choose a target from its environment. tmux, kitty and
 * WezTerm are then driven by their own tools, and other targets go to inTab(), which searches tabs
 * by AppleScript. The checks have to come before any key is sent, because a process ID or tty
 * alone does not show who would receive it. Failures come back as an unavailable Result carrying
 * text for the user.
 */
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/PrivateTemporaryFiles.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/TerminalPaste.h"
#include "VevivaCore/Terminals/TerminalRemote.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include <atomic>
#include <stdexcept>
#include <unistd.h>

namespace veviva {

namespace ClaudeTerminalJump {

namespace {

using namespace TerminalJumpTargets;

// The two "missing" texts are handed down as `missing`, so the helpers shared by typing and
// interrupting can fail in the words of the action that was asked for.
const std::string typingUnverified = "无法核对这个会话的进程与原终端，未发送消息。";
const std::string typingMissing = "未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。";
const std::string interruptUnverified = "无法核对这个会话的进程与原终端，没有中断。";
const std::string interruptMissing = "没能在这个会话所在的终端里按 Esc（只有 tmux、kitty、WezTerm 能替你按），没有中断。";
const std::string scriptFailed = "无法读取终端标签页。请在系统自动化权限提示中允许 Zadadizu 控制 iTerm 或终端后重试。";

// The variables the jump plan reads; nothing else of a process's environment is carried.
constexpr const char* planVariables[] = {"__CFBundleIdentifier",
                                         "TMUX",
                                         "KITTY_WINDOW_ID",
                                         "KITTY_LISTEN_ON",
                                         "WEZTERM_PANE",
                                         "WEZTERM_UNIX_SOCKET",
                                         "ALACRITTY_WINDOW_ID",
                                         "ZELLIJ",
                                         "TERM_PROGRAM",
                                         "ITERM_SESSION_ID",
                                         "GHOSTTY_RESOURCES_DIR",
                                         "WARP_SESSION_ID",
                                         "VSCODE_PID"};

// Not knowing counts as no: without the service, or when the groups cannot be read, the callers
// send nothing.
bool inForeground(int pid, const TerminalServices& services) {
    if (!services.foreground) return false;
    auto groups = services.foreground->groups(pid);
    return groups && groups->isForeground();
}

void pause(const TerminalServices& services, double seconds) {
    if (services.pause) services.pause(seconds);
}

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out += lines[i];
    }
    return out;
}

// Lists the panes of every session on this socket and lets the jump plan find the one on this tty.
// The pane ID it yields is what the later commands aim at, so they do not depend on which pane is
// active.
std::optional<TerminalJumpPlan::TmuxPane> tmuxPane(const std::filesystem::path& tmux, const std::string& socket,
                                                   const std::string& tty, const TerminalServices& services) {
    auto panes = services.run(tmux, {"-S", socket, "list-panes", "-a", "-F", std::string(TerminalJumpPlan::tmuxPaneFormat)});
    if (!panes) return std::nullopt;
    auto jump = TerminalJumpPlan::tmuxJump(tty, TerminalJumpPlan::tmuxPanes(*panes), {});
    if (!jump) return std::nullopt;
    return jump->pane;
}

// The process ID keeps names apart between running copies and the atomic counter within one, so
// two pastes at the same time cannot overwrite each other's buffer. Process 4711 starts with
// "zadadizu-4711-1".
std::string bufferName() {
    static std::atomic<unsigned> counter{0};
    return "zadadizu-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// What a terminal driven by its tool does for typing (a paste, then Return) or for Esc.
struct Keys {
    // An empty message is not the same as nothing: for tmux and WezTerm it skips the paste and
    // still sends Return, while nothing sends Esc.
    std::optional<std::string> paste;  // the message; nothing for an interrupt
};

Result tmuxKeys(const Tmux& target, const Keys& keys, const std::string& missing, const TerminalServices& services) {
    auto tmux = TerminalRemote::tmuxTool(services);
    // The socket path comes from the session's environment, so its ownership is checked before any
    // tmux command is pointed at it.
    if (!tmux || !isOwnedUnixSocket(target.socket)) return Result::unavailable(missing);
    auto pane = tmuxPane(*tmux, target.socket, target.tty, services);
    if (!pane) return Result::unavailable(missing);
    if (!keys.paste) {
        if (!services.run(*tmux, {"-S", target.socket, "send-keys", "-t", pane->id, "Escape"}))
            return Result::unavailable(missing);
        return Result::matched("tmux");
    }
    // tmux turns the buffer's line feeds into carriage returns and brackets the paste for a
    // program that asked for bracketed pastes.
    std::string payload = joined(TerminalPaste::lines(*keys.paste), "\n");
    if (!payload.empty()) {
        std::string buffer = bufferName();
        // The ";" makes one tmux call of two commands, filling the buffer and pasting it; -d then
        // deletes the buffer, so the message does not stay in tmux. The "--" keeps a message that
        // starts with a dash from being read as an option.
        if (!services.run(*tmux,
                          {"-S", target.socket, "set-buffer", "-b", buffer, "--", TerminalTools::tmuxArgument(payload), ";",
                           "paste-buffer", "-p", "-d", "-b", buffer, "-t", pane->id}))
            return Result::unavailable(missing);
        // Return follows as a key press of its own after a short wait, so that the program can
        // finish taking in the paste and does not treat Return as part of it.
        pause(services, 0.3);
    }
    if (!services.run(*tmux, {"-S", target.socket, "send-keys", "-t", pane->id, "Enter"}))
        return Result::unavailable(missing);
    return Result::matched("tmux");
}

// kitty answers success for a match that finds no window, so the window is looked up first.
bool kittyHasWindow(const std::vector<std::filesystem::path>& tools, const std::string& address, const std::string& windowID,
                    const TerminalServices& services) {
    // The first tool that answers settles the question, even when its listing cannot be read or
    // lacks the window. Only a tool whose call fails is passed over for the next. IDs are compared
    // as text: the number 12 matches "12".
    for (const auto& tool : tools) {
        auto listing = services.run(tool, {"@", "--to", address, "ls"});
        if (!listing) continue;
        auto parsed = json::parse(*listing);
        if (!parsed || !parsed->is_array()) return false;
        for (const auto& osWindow : *parsed) {
            if (!osWindow.is_object() || !osWindow.contains("tabs") || !osWindow["tabs"].is_array()) continue;
            for (const auto& tab : osWindow["tabs"]) {
                if (!tab.is_object() || !tab.contains("windows") || !tab["windows"].is_array()) continue;
                for (const auto& window : tab["windows"])
                    if (window.is_object() && window.contains("id") && window["id"].is_number_integer() &&
                        std::to_string(window["id"].get<long long>()) == windowID)
                        return true;
            }
        }
        return false;
    }
    return false;
}

Result kittyKeys(const Kitty& target, const Keys& keys, const std::string& missing, const TerminalServices& services) {
    std::optional<std::string> socket;
    if (target.listenOn) socket = ownedKittySocket(*target.listenOn);
    auto tools = TerminalRemote::kittyTools(services);
    // kitty can be reached only through its listening socket, so a session without a listen
    // address, or with one that fails the ownership check, ends here.
    if (!socket || tools.empty()) return Result::unavailable(missing);
    std::string address = "unix:" + *socket;
    if (!kittyHasWindow(tools, address, target.windowID, services)) return Result::unavailable(missing);
    std::string match = "id:" + target.windowID;
    // kitty reads a text argument with Python escapes; "\x1b" and "\r" are meant that way.
    auto sendEscaped = [&](const std::string& escaped) -> std::optional<std::filesystem::path> {
        // Stops at the first tool that succeeds, so the key is not sent again by the next one.
        for (const auto& tool : tools)
            if (services.run(tool, {"@", "--to", address, "send-text", "--match", match, escaped})) return tool;
        return std::nullopt;
    };
    if (!keys.paste) {
        // The doubled backslash passes the four characters \x1b to kitty, which turns them into a
        // single Esc byte.
        if (!sendEscaped("\\x1b")) return Result::unavailable(missing);
        return Result::matched("kitty");
    }
    // The message itself goes through a private file, which kitty sends as it is.
    std::filesystem::path file;
    try {
        // `file` is set before the file is created, so the handler below knows what to remove when
        // a later step throws.
        file = fileio::privateTemporaryFolder() / ("kitty-paste-" + uuid::make());
        int fd = fileio::createExclusiveFile(file);
        std::string bytes = TerminalPaste::bracketed(*keys.paste);
        std::size_t written = 0;
        // One write may take only part of the bytes, so the loop goes on from where the last one
        // ended. An error or a write of nothing ends it early.
        while (written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // Thrown only after the descriptor is closed; the handler then removes the file, and a
        // message cut short is never sent.
        if (written != bytes.size()) throw std::runtime_error("short write");
    } catch (...) {
        std::error_code ignored;
        if (!file.empty()) std::filesystem::remove(file, ignored);
        return Result::unavailable(missing);
    }
    // Remembers which tool delivered the message, so that Return goes the same way.
    std::optional<std::filesystem::path> used;
    for (const auto& tool : tools) {
        if (services.run(tool, {"@", "--to", address, "send-text", "--match", match, "--from-file", file.string()})) {
            used = tool;
            break;
        }
    }
    std::error_code ignored;
    // Removed before the result is looked at, so the message does not stay on disk whether or not
    // a tool took it.
    std::filesystem::remove(file, ignored);
    if (!used) return Result::unavailable(missing);
    pause(services, 0.3);
    if (!services.run(*used, {"@", "--to", address, "send-text", "--match", match, "\\r"}))
        return Result::unavailable(missing);
    return Result::matched("kitty");
}

Result weztermKeys(const WezTerm& target, const Keys& keys, const std::string& missing, const TerminalServices& services) {
    auto tool = TerminalRemote::weztermTool(services);
    if (!tool) return Result::unavailable(missing);
    std::optional<std::string> socket;
    // Unlike with tmux and kitty, a missing or unowned socket is no failure here: it is dropped,
    // and the environment is built without it.
    if (target.socket && isOwnedUnixSocket(*target.socket)) socket = target.socket;
    auto environment = TerminalRemote::weztermEnvironment(socket);
    auto send = [&](const std::string& text, bool paste) {
        // --no-auto-start keeps the call from starting a WezTerm server when none runs. --no-paste
        // sends the text raw, which Esc and Return need in order to arrive as key presses and not
        // as pasted text.
        std::vector<std::string> arguments{"cli", "--no-auto-start", "send-text"};
        if (!paste) arguments.push_back("--no-paste");
        arguments.push_back("--pane-id");
        arguments.push_back(target.paneID);
        arguments.push_back("--");
        arguments.push_back(text);
        return services.run(*tool, arguments, environment).has_value();
    };
    if (!keys.paste) {
        if (!send("\x1b", false)) return Result::unavailable(missing);
        return Result::matched("WezTerm");
    }
    // Sent as a paste: WezTerm brackets it for a program that asked for bracketed pastes.
    std::string payload = joined(TerminalPaste::lines(*keys.paste), "\r");
    if (!payload.empty()) {
        if (!send(payload, true)) return Result::unavailable(missing);
        pause(services, 0.3);
    }
    if (!send("\r", false)) return Result::unavailable(missing);
    return Result::matched("WezTerm");
}

// The terminals driven by their tools; nothing for the ones found through the tab search.
std::optional<Result> remoteKeys(const TerminalJumpTarget& target, const Keys& keys, const std::string& missing,
                                 const TerminalServices& services) {
    // A result from one of these three is final, even a failure; the tab search is reached only
    // when the target is of another kind.
    if (auto* tmux = std::get_if<Tmux>(&target)) return tmuxKeys(*tmux, keys, missing, services);
    if (auto* kitty = std::get_if<Kitty>(&target)) return kittyKeys(*kitty, keys, missing, services);
    if (auto* wezterm = std::get_if<WezTerm>(&target)) return weztermKeys(*wezterm, keys, missing, services);
    return std::nullopt;
}

}  // namespace

std::string permissionMessage(const std::string& names) {
    return "Zadadizu 没有控制" + names +
           "的权限。在 Zadadizu 主界面的「控制终端」一步点「打开桌面设置」，或到「桌面设置 → 隐私与安全性 → "
           "自动化」展开 Zadadizu，打开" +
           names + "的开关。";
}

std::optional<std::string> verifiedTTY(const CodingSession& session, const TerminalServices& services) {
    // Other sources give no tty, and so the callers refuse to type or interrupt.
    if (session.source != "cli" && session.source != "tui") return std::nullopt;
    // The start time is needed besides the process ID because the system reuses IDs: a later
    // process with the same number must not pass for this session.
    if (!session.terminalProcessID || *session.terminalProcessID < 1 || !session.terminalProcessStartedAt)
        return std::nullopt;
    auto output = TerminalTools::ps(*session.terminalProcessID, services.ps, services.toolLimit);
    if (!output) return std::nullopt;
    // The time zone matters for comparing the start time that ps prints as local time with the
    // recorded one.
    if (services.timeZone) return TerminalTTYMatch::tty(*output, *session.terminalProcessStartedAt, *services.timeZone);
    return TerminalTTYMatch::tty(*output, *session.terminalProcessStartedAt);
}

// Both scripts return "matched" straight after acting on the first tab or session that fits, so no
// second one gets the keys. An action may also return by itself, and whatever it returns then
// replaces "matched".
Result inTab(const std::string& tty, const std::optional<std::string>& iTermSessionID,
             const std::set<std::string>& runningBundleIDs, const std::string& missing, const std::string& iTermAction,
             const std::string& terminalAction, const TerminalServices& services) {
    std::string condition = "(tty of aSession as text) is \"" + tty + "\"";
    if (iTermSessionID) condition += " or (id of aSession as text) is \"" + *iTermSessionID + "\"";
    const std::string iTermScript =
        "tell application \"iTerm\"\n    repeat with aWindow in windows\n        repeat with aTab in tabs of "
        "aWindow\n            repeat with aSession in sessions of aTab\n                if " +
        condition + " then\n                    " + iTermAction +
        "\n                    return \"matched\"\n                end if\n            end repeat\n        end "
        "repeat\n    end repeat\nend tell\nreturn \"\"";
    const std::string terminalScript =
        "tell application \"Terminal\"\n    repeat with aWindow in windows\n        repeat with aTab in tabs of "
        "aWindow\n            if (tty of aTab as text) is \"" +
        tty + "\" then\n                " + terminalAction +
        "\n                return \"matched\"\n            end if\n        end repeat\n    end repeat\nend "
        "tell\nreturn \"\"";

    bool errorOccurred = false;
    std::string refused;
    for (const auto& terminal : terminals) {
        // Terminals that are not running are skipped, since telling an application something by
        // AppleScript would start it.
        if (!runningBundleIDs.count(std::string(terminal.id))) continue;
        if (!services.scripts) continue;
        const std::string& script = terminal.id == TerminalJumpPlan::iTermBundleID ? iTermScript : terminalScript;
        auto outcome = services.scripts->run(script);
        if (!outcome) continue;
        if (outcome->text == "matched") return Result::matched(std::string(terminal.name));
        // An error does not end the search: a match in a later terminal still wins over a refusal
        // by an earlier one.
        if (outcome->error) {
            errorOccurred = true;
            if (AppleScriptConsent::isDenied(outcome->error)) {
                if (!refused.empty()) refused += "、";
                refused += terminal.name;
            }
        }
    }
    // A refused permission is reported first, as the user can change it: if one terminal refuses
    // and the other has no match, the message names the one that refused. Plain "missing" is said
    // only when no script failed.
    if (!refused.empty()) return Result::unavailable(permissionMessage(refused));
    if (!errorOccurred) return Result::unavailable(missing);
    return Result::unavailable(scriptFailed);
}

std::map<std::string, std::string> terminalEnvironment(const CodingSession& session, const std::optional<HookTerminal>& hook,
                                                       const TerminalServices& services) {
    if (!session.terminalProcessID) return {};
    // A hook record of another process may describe another terminal, so it is used only when its
    // process ID is the session's own.
    if (hook && hook->agentPID && *hook->agentPID == *session.terminalProcessID) return hook->environment;
    // Without a record of this very process, the process's own environment says where it runs.
    std::map<std::string, std::string> environment;
    if (!services.processes) return environment;
    auto all = services.processes->environment(*session.terminalProcessID);
    for (const char* name : planVariables)
        if (auto it = all.find(name); it != all.end()) environment.emplace(name, it->second);
    return environment;
}

Result type(const std::string& text, const CodingSession& session, const std::set<std::string>& runningBundleIDs,
            const TerminalServices& services, const std::optional<HookTerminal>& hook) {
    if (session.provider != CodingProvider::claude && session.provider != CodingProvider::codex)
        return Result::unavailable(typingUnverified);
    auto tty = verifiedTTY(session, services);
    if (!tty) return Result::unavailable(typingUnverified);
    // Only the agent itself may receive the text, never a shell or another program in front of it.
    if (!inForeground(*session.terminalProcessID, services)) return Result::unavailable(typingUnverified);

    auto target = TerminalJumpPlan::target(*tty, terminalEnvironment(session, hook, services));
    // `terminalProcessID` can be read without a check here and above, because verifiedTTY() gives
    // no tty when it is empty.
    if (auto result = remoteKeys(target, Keys{.paste = text}, typingMissing, services)) return *result;

    std::string paste = TerminalPaste::appleScript(text);
    // "newline false" keeps iTerm from adding its own line end, so the message is submitted by the
    // separate character 13, a carriage return, after the delay.
    std::string iTermAction = "tell aSession to write text " + paste + " newline false\ndelay 0.3\n" +
                              "tell aSession to write text (character id 13) newline false";
    // Terminal's "do script" ends the text with a Return itself, so none is sent separately.
    std::string terminalAction = "do script " + paste + " in aTab";
    return inTab(*tty, std::nullopt, runningBundleIDs, typingMissing, iTermAction, terminalAction, services);
}

Result interrupt(const CodingSession& session, const std::set<std::string>& runningBundleIDs,
                 const TerminalServices& services, const std::optional<HookTerminal>& hook) {
    if (session.provider != CodingProvider::claude && session.provider != CodingProvider::codex)
        return Result::unavailable(interruptUnverified);
    auto tty = verifiedTTY(session, services);
    if (!tty) return Result::unavailable(interruptUnverified);
    if (!inForeground(*session.terminalProcessID, services)) return Result::unavailable(interruptUnverified);

    auto target = TerminalJumpPlan::target(*tty, terminalEnvironment(session, hook, services));
    // Empty Keys hold no paste, which the tool helpers take as a request for Esc.
    if (auto result = remoteKeys(target, Keys{}, interruptMissing, services)) return *result;

    // Character 27 is Esc. For Terminal the action returns an empty text before "matched" is
    // reached, so a tab found there sends nothing and ends in `interruptMissing`.
    return inTab(*tty, std::nullopt, runningBundleIDs, interruptMissing,
                 "tell aSession to write text (character id 27) newline false", "return \"\"", services);
}

}  // namespace ClaudeTerminalJump

}  // namespace veviva
