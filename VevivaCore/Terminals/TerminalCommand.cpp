/*
 * Takes one shell line to a new terminal and reports whether it was handed over. run refuses a
 * line break, asks backend which terminal applies, and then follows one of two routes: a script
 * that types the command into iTerm or Terminal, or an argument list for tmux, kitty, WezTerm or
 * the emulator. The argument routes share shellArguments, so the shell stays open in the same way
 * in all four. No state is kept between calls: the choice is read from the defaults each time, and
 * services supplies the shell, the tools and the script runner.
 */
#include "VevivaCore/Terminals/TerminalCommand.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/TerminalLauncher.h"
#include "VevivaCore/Support/Permissions.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"
#include "VevivaCore/Terminals/TerminalRemote.h"
#include "VevivaCore/Terminals/TerminalText.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include <algorithm>
#include <cstdlib>

namespace veviva::TerminalCommand {

namespace {

using ClaudeTerminalJump::Result;

// The command arrives as "$1" and is read once by the shell; then the user's own shell stays,
// as in a tab where the command was typed.
const std::string runner = "eval \"$1\"; exec \"${SHELL:-/bin/sh}\"";

// Backslash and double quote are the two characters that would change or end the script's string
// literal. One pass over the input keeps added backslashes from being escaped again: say "a\b"
// becomes say \"a\\b\".
std::string escapedForString(const std::string& command) {
    std::string out;
    for (char c : command) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// Works on decoded characters, so isControl sees a whole character and not one byte of it.
bool hasControlOtherThanTab(const std::string& command) {
    for (char32_t c : text::codePoints(command))
        if (c != U'\t' && terminaltext::isControl(c)) return true;
    return false;
}

bool contains(const std::vector<std::string>& ids, const std::string& value) {
    return std::find(ids.begin(), ids.end(), value) != ids.end();
}

// After -c and its script a shell takes the next word as $0. "zadadizu" fills that place so that
// the command lands in $1; without it, runner would evaluate an empty $1.
std::vector<std::string> shellArguments(const std::string& command, const TerminalServices& services) {
    return {services.shell.string(), "-c", runner, "zadadizu", command};
}

Result toolFailure(const std::string& name) {
    return Result::unavailable("无法在" + name + "中开始任务，请确认" + name + "正在运行后重试。");
}

// True means that the process was started, not that its window is open. Any exception becomes
// false, which lets the callers answer with a message.
bool spawnDetached(const std::filesystem::path& program, std::vector<std::string> arguments) {
    try {
        int pid = ChildProcess::spawn(ChildProcess::SpawnOptions{
            .executable = program, .arguments = std::move(arguments), .nullInput = true, .newSession = true});
        // A child that nobody waits for stays a zombie after it exits, and this function returns
        // without waiting.
        ChildProcess::reapInBackground(pid);
        return true;
    } catch (...) {
        return false;
    }
}

// Without a script runner, outcome stays empty and takes the same path as a script error other
// than denied consent: the general message at the end.
Result runScript(const std::string& script, const std::string& name, const TerminalServices& services) {
    std::optional<ScriptOutcome> outcome;
    if (services.scripts) outcome = services.scripts->run(script);
    if (outcome && !outcome->error) return Result::matched(name);
    // Refused automation consent gets its own message, so it is tested before the general failure.
    if (outcome && AppleScriptConsent::isDenied(outcome->error))
        return Result::unavailable(ClaudeTerminalJump::permissionMessage(name));
    return Result::unavailable("无法控制" + name + "。请在系统自动化权限中允许 Zadadizu 控制" + name + "后重试。");
}

// With no socket set, tmux picks its default server. new-window adds to a server that is already
// running; it does not start one.
Result inTmux(const std::string& command, const TerminalServices& services) {
    auto tmux = TerminalRemote::tmuxTool(services);
    if (!tmux) return toolFailure("tmux");
    std::vector<std::string> arguments;
    if (services.newTaskTmuxSocket) {
        // A server named by our own setting, still only through a socket of ours.
        if (!isOwnedUnixSocket(*services.newTaskTmuxSocket)) return toolFailure("tmux");
        // -S is an option of tmux itself, so it has to stand before new-window.
        arguments = {"-S", services.newTaskTmuxSocket->string()};
    }
    arguments.push_back("new-window");
    // Ends the options of new-window, so the shell's own -c is not read as one of them.
    arguments.push_back("--");
    for (const auto& item : shellArguments(command, services)) arguments.push_back(TerminalTools::tmuxArgument(item));
    if (!services.run(*tmux, arguments)) return toolFailure("tmux");
    return Result::matched("tmux");
}

Result inKitty(const std::string& command, const TerminalServices& services) {
    auto kitty = TerminalRemote::appTool(TerminalRemote::kittyIDs(), "kitty", services);
    if (!kitty) return toolFailure("kitty");
    // spawnDetached takes the full argument vector, program name first, while services.run takes
    // the arguments without it.
    std::vector<std::string> arguments{kitty->string()};
    for (auto& item : shellArguments(command, services)) arguments.push_back(item);
    if (!spawnDetached(*kitty, arguments)) return toolFailure("kitty");
    return Result::matched("kitty");
}

// Tries a running WezTerm first and waits for its answer; only when that fails does it start a new
// process. Both attempts carry the same shell arguments.
Result inWezTerm(const std::string& command, const TerminalServices& services) {
    auto wezterm = TerminalRemote::weztermTool(services);
    if (!wezterm) return toolFailure("WezTerm");
    // --no-auto-start makes the call fail when nothing is running, which is what leads on to the
    // second attempt.
    std::vector<std::string> spawn{"cli", "--no-auto-start", "spawn", "--new-window", "--"};
    for (auto& item : shellArguments(command, services)) spawn.push_back(item);
    if (services.run(*wezterm, spawn)) return Result::matched("WezTerm");
    // No WezTerm running: start one with the command.
    std::vector<std::string> start{wezterm->string(), "start", "--"};
    for (auto& item : shellArguments(command, services)) start.push_back(item);
    if (!spawnDetached(*wezterm, start)) return toolFailure("WezTerm");
    return Result::matched("WezTerm");
}

// A terminal named in services wins over the TERMINAL variable.
Result inEmulator(const std::string& command, const TerminalServices& services) {
    std::string program =
        services.terminalEmulator ? *services.terminalEmulator : LinuxTerminalLauncher::emulator(std::getenv("TERMINAL"));
    std::optional<std::filesystem::path> executable;
    // A name with a slash is used as a path as it stands; a bare name such as xterm is looked up
    // in the tool search path.
    if (program.find('/') != std::string::npos) executable = std::filesystem::path(program);
    else executable = TerminalTools::findProgram(program, services.toolSearchPath);
    const auto failure = Result::unavailable("无法打开终端。请设置 TERMINAL 环境变量或安装 x-terminal-emulator 后重试。");
    if (!executable) return failure;
    // The first argument keeps the name as it was given, while the resolved path is what gets
    // executed.
    std::vector<std::string> arguments{program, "-e"};
    for (auto& item : shellArguments(command, services)) arguments.push_back(item);
    if (!spawnDetached(*executable, arguments)) return failure;
    return Result::matched("终端");
}

}  // namespace

// The first four tests follow the stored choice without checking that the terminal is installed.
// Any choice they don't know, or none, falls to iTerm if its application is found and otherwise to
// the emulator. A stored iTerm ID on a machine without iTerm therefore gives emulator.
Backend backend(const UserDefaults& defaults, const TerminalServices& services) {
    std::string chosen = defaults.stringValue(std::string(agentTerminalKey)).value_or("");
    if (chosen == TerminalJumpPlan::terminalBundleID) return Backend::terminalApp;
    if (chosen == tmuxTerminalID) return Backend::tmux;
    if (contains(TerminalRemote::kittyIDs(), chosen)) return Backend::kitty;
    if (contains(TerminalRemote::weztermIDs(), chosen)) return Backend::wezterm;
    if (services.applications && services.applications->applicationPath(std::string(TerminalJumpPlan::iTermBundleID)))
        return Backend::iTerm;
    return Backend::emulator;
}

bool usesITerm(const UserDefaults& defaults, const TerminalServices& services) {
    return backend(defaults, services) == Backend::iTerm;
}

std::string displayName(Backend backend) {
    // There is no default case, so a compiler can warn when a new Backend is not named here.
    switch (backend) {
    case Backend::iTerm: return "iTerm";
    case Backend::tmux: return "tmux";
    case Backend::kitty: return "kitty";
    case Backend::wezterm: return "WezTerm";
    case Backend::terminalApp:
    case Backend::emulator: break;
    }
    return "终端";
}

std::string chosenDisplayName(const UserDefaults& defaults, const TerminalServices& services) {
    return displayName(backend(defaults, services));
}

// With no window open, the new window's own session takes the command; otherwise a new tab is
// made, so a session in use is not typed into. write text also sends a newline, which runs the
// command at once.
std::string iTermScript(const std::string& command) {
    return "tell application \"iTerm\"\n    activate\n    if (count of windows) is 0 then\n        set targetWindow to "
           "(create window with default profile)\n    else\n        set targetWindow to current window\n        tell "
           "targetWindow to create tab with default profile\n    end if\n    tell current session of targetWindow to "
           "write text \"" +
           escapedForString(command) + "\"\nend tell";
}

// do script without a target opens a new window for the command.
std::string terminalScript(const std::string& command) {
    return "tell application \"Terminal\"\n    activate\n    do script \"" + escapedForString(command) + "\"\nend tell";
}

ClaudeTerminalJump::Result run(const std::string& command, const UserDefaults& defaults, const TerminalServices& services) {
    // Checked before the terminal is chosen, so it holds for every backend. In a typed command a
    // line break would submit the first part on its own.
    if (terminaltext::containsLineBreak(command)) return Result::unavailable("命令包含换行，未发送到终端。");
    auto chosen = backend(defaults, services);
    switch (chosen) {
    case Backend::iTerm:
    case Backend::terminalApp:
        // These two type the command into the terminal: nothing a terminal could act on.
        if (hasControlOtherThanTab(command)) return Result::unavailable("命令包含控制字符，未发送到终端。");
        return runScript(chosen == Backend::iTerm ? iTermScript(command) : terminalScript(command), displayName(chosen),
                         services);
    case Backend::tmux: return inTmux(command, services);
    case Backend::kitty: return inKitty(command, services);
    case Backend::wezterm: return inWezTerm(command, services);
    case Backend::emulator: break;
    }
    return inEmulator(command, services);
}

}  // namespace veviva::TerminalCommand
