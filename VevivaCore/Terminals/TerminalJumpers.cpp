/*
 * Finds the terminal of a session's agent and brings it forward. jump() builds a Jump for the
 * call, and run() confirms the agent's process and TTY before any window is touched, sorts the
 * terminal into a target kind, then hands it to the method for that kind. Targets found by TTY go
 * through tabOrOwner, and tmux ends there too once its pane is selected. kitty, WezTerm and
 * Ghostty first try to focus the exact window by tool or script, then finish in bringForward. What
 * cannot be found comes back as an unavailable Result whose text is shown to the user.
 */
#include "VevivaCore/Terminals/TerminalJumpers.h"

#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/HostApp.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"
#include "VevivaCore/Terminals/TerminalRemote.h"
#include "VevivaCore/Terminals/TerminalText.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include <algorithm>

namespace veviva::TerminalJumpers {

namespace {

using ClaudeTerminalJump::Result;
using namespace TerminalJumpTargets;

// AppleScript statements, not a whole script: the script they are placed in must already have
// bound aWindow, aTab and aSession.
const std::string iTermJumpAction = "activate\nselect aWindow\ntell aWindow to select aTab\ntell aSession to select";
// This one stops at the tab, so it needs only aWindow and aTab; index 1 makes the window the
// frontmost one of its application.
const std::string terminalJumpAction = "activate\nset selected tab of aWindow to aTab\nset index of aWindow to 1";

// The agent as verifiedAgent found it; a value exists only once the TTY has been confirmed.
struct Agent {
    int pid = 0;
    std::string tty;
    std::map<std::string, std::string> environment;
};

// Holds references to the arguments of jump(), so it must not outlive that call. Only shortName is
// its own copy, since it is spliced into the messages.
struct Jump {
    const CodingSession& session;
    const std::optional<HookTerminal>& hook;
    const std::set<std::string>& running;
    const TerminalServices& services;
    std::string shortName;

    // Nothing when the session has no process id or its TTY cannot be verified; run() then stops
    // with a message. The environment is read last, so it is never consulted for an unconfirmed
    // process.
    std::optional<Agent> verifiedAgent() const {
        if (!session.terminalProcessID) return std::nullopt;
        auto tty = ClaudeTerminalJump::verifiedTTY(session, services);
        if (!tty) return std::nullopt;
        return Agent{.pid = *session.terminalProcessID,
                     .tty = *tty,
                     .environment = ClaudeTerminalJump::terminalEnvironment(session, hook, services)};
    }

    // Both backends may be null in TerminalServices, and without either the host is simply
    // unknown.
    std::optional<DesktopApplication> hostOf(int pid) const {
        if (!services.processes || !services.applications) return std::nullopt;
        return HostApp::app(pid, *services.processes, *services.applications);
    }

    // The host found from the process itself comes first. The search by identifier is weaker: it
    // takes a running application with one of the ids, without checking that this agent runs in
    // it.
    std::optional<DesktopApplication> owner(int pid, const std::vector<std::string>& ids) const {
        if (auto host = hostOf(pid)) return host;
        return TerminalRemote::runningApplication(ids, services);
    }

    // Whether the window came forward (a Wayland session may not let us raise another's window).
    bool activate(const DesktopApplication& application, bool highlight) const {
        const bool raised = services.applications && services.applications->activate(application.pid);
        // The outline does not depend on `raised`: a caller that asks for it gets it even when the
        // window could not be brought forward.
        if (highlight && services.highlight) services.highlight(application, session.id());
        return raised;
    }

    static std::string nameOf(const DesktopApplication& application) {
        return application.localizedName && !application.localizedName->empty() ? *application.localizedName : "终端";
    }

    // `focused`: the terminal itself already chose the session's window.
    Result bringForward(const std::optional<DesktopApplication>& application, bool focused) const {
        // A missing application is a failure even when `focused` is true, because there is no
        // window to raise or name.
        if (!application)
            return Result::unavailable("未找到运行这个 " + shortName + " 进程的终端窗口，未切换窗口。请回到原终端。");
        // activate comes first in the condition so that it runs in both cases; a refusal counts
        // only when nothing was focused. With focused = true and a refused raise the result is
        // still a match, while with focused = false the same refusal is unavailable.
        if (!activate(*application, focused) && !focused)
            return Result::unavailable("这个桌面不允许本程序把终端窗口调到前面，未切换窗口。请回到原终端。");
        return Result::matched(nameOf(*application));
    }

    // Brings the matched terminal's application forward, with the outline.
    void raiseMatched(const Result& result) const {
        // A matched Result carries the terminal's name as its text, so the name leads back to the
        // identifier. When no entry has that name, or the application is not running, nothing is
        // raised.
        for (const auto& terminal : ClaudeTerminalJump::terminals) {
            if (terminal.name != result.text) continue;
            if (auto application = TerminalRemote::runningApplication({std::string(terminal.id)}, services))
                activate(*application, true);
        }
    }

    // Looks for the tab that shows `tty`, and when there is none may fall back to raising the
    // application that hosts `pid`. `missing` is the message for a failed search, `refused` the
    // one for a desktop that will not raise the host.
    Result tabOrOwner(
        const std::string& tty, int pid, const std::string& missing,
        const std::optional<std::string>& iTermSessionID = std::nullopt, bool ownerFallback = true,
        const std::string& refused = "这个桌面不允许本程序把终端窗口调到前面，未切换窗口。请回到原终端。") const {
        auto result =
            ClaudeTerminalJump::inTab(tty, iTermSessionID, running, missing, iTermJumpAction, terminalJumpAction, services);
        if (result.isMatched()) {
            raiseMatched(result);
            return result;
        }
        if (!ownerFallback) return result;
        auto host = hostOf(pid);
        if (!host) return result;
        // A host listed in this table keeps the failed tab search as its answer, because raising
        // it would show whichever tab happens to be selected. Only other hosts are brought forward
        // as a whole; one without an identifier equals no entry and counts among them.
        for (const auto& terminal : ClaudeTerminalJump::terminals)
            if (host->bundleIdentifier == terminal.id) return result;
        // No outline here: only the application is known, not the pane inside it.
        if (!activate(*host, false)) return Result::unavailable(refused);
        return Result::matched(nameOf(*host));
    }

    // Works in two stages: select the agent's pane inside tmux, then find the terminal window in
    // which a tmux client displays it.
    Result tmux(const Tmux& target) const {
        auto tmux = TerminalRemote::tmuxTool(services);
        if (!tmux) return Result::unavailable("这个 " + shortName + " 任务运行在 tmux 中，但未找到 tmux 命令，未切换窗口。");
        const auto noPane = Result::unavailable("未在 tmux 中找到这个 " + shortName + " 进程所在的窗格，未切换窗口。");
        // The server's address came from the agent's environment: only a socket of ours.
        if (!isOwnedUnixSocket(target.socket)) return noPane;
        auto clients = services.run(
            *tmux, {"-S", target.socket, "list-clients", "-F", std::string(TerminalJumpPlan::tmuxClientFormat)});
        auto panes = services.run(
            *tmux, {"-S", target.socket, "list-panes", "-a", "-F", std::string(TerminalJumpPlan::tmuxPaneFormat)});
        if (!panes) return noPane;
        // A failed client listing is passed on as empty text rather than ending the jump, so the
        // pane can still be selected. The pane listing has no such substitute.
        auto picked = TerminalJumpPlan::tmuxJump(target.tty, TerminalJumpPlan::tmuxPanes(*panes),
                                                 TerminalJumpPlan::tmuxClients(clients ? *clients : ""));
        if (!picked) return noPane;
        // One tmux call carries the whole sequence, with ";" as an argument of its own between
        // commands. For client /dev/pts/3 and pane %5 it reads: switch-client -c /dev/pts/3 -t %5
        // ; select-window -t %5 ; select-pane -t %5. Without a client the first command is left
        // out.
        std::vector<std::string> arguments{"-S", target.socket};
        if (picked->client) {
            for (const auto& item : {std::string("switch-client"), std::string("-c"), picked->client->tty, std::string("-t"),
                                     picked->pane.id, std::string(";")})
                arguments.push_back(item);
        }
        for (const auto& item : {std::string("select-window"), std::string("-t"), picked->pane.id, std::string(";"),
                                 std::string("select-pane"), std::string("-t"), picked->pane.id})
            arguments.push_back(item);
        services.run(*tmux, arguments);
        // The pane has been selected by now, but no terminal displays the session, so there is no
        // window to raise and the user is told to attach.
        if (!picked->client)
            return Result::unavailable("已在 tmux 中选中这个 " + shortName +
                                       " 窗格，但没有终端连接着这个 tmux 会话。请在终端中运行 tmux attach。");
        const std::string selected = "已在 tmux 中选中这个 " + shortName + " 窗格，但";
        // The client's TTY and process id are used from here on, not the agent's: the agent's TTY
        // belongs to the pane inside tmux, and only the client runs in the terminal that the user
        // sees.
        return tabOrOwner(picked->client->tty, picked->client->pid, selected + "未找到显示它的终端窗口。", std::nullopt,
                          true, selected + "这个桌面不允许本程序把终端窗口调到前面。请自己切换到终端。");
    }

    // Remote control is tried only through a socket that passes ownedKittySocket. Without one, or
    // when no tool succeeds, the application is still brought forward, but then its raise has to
    // work for the jump to count.
    Result kitty(const Kitty& target, int pid) const {
        bool focused = false;
        std::optional<std::string> socket;
        if (target.listenOn) socket = ownedKittySocket(*target.listenOn);
        if (socket) {
            for (const auto& tool : TerminalRemote::kittyTools(services)) {
                // run() gives a value whenever the tool exits with status 0, so empty output is a
                // success too. The first tool that succeeds ends the loop.
                if (services.run(tool,
                                 {"@", "--to", "unix:" + *socket, "focus-window", "--match", "id:" + target.windowID})) {
                    focused = true;
                    break;
                }
            }
        }
        return bringForward(owner(pid, TerminalRemote::kittyIDs()), focused);
    }

    Result wezterm(const WezTerm& target, int pid) const {
        std::optional<std::string> socket;
        // A socket that fails the check is dropped, and weztermEnvironment then removes the
        // variable instead of handing on an unchecked or inherited one.
        if (target.socket && isOwnedUnixSocket(*target.socket)) socket = target.socket;
        bool focused = false;
        // --no-auto-start keeps the tool from starting a mux server of its own when none is there
        // to answer.
        if (auto tool = TerminalRemote::weztermTool(services))
            focused = services
                          .run(*tool, {"cli", "--no-auto-start", "activate-pane", "--pane-id", target.paneID},
                               TerminalRemote::weztermEnvironment(socket))
                          .has_value();
        return bringForward(owner(pid, TerminalRemote::weztermIDs()), focused);
    }

    // The script's text decides: exactly "matched" means a terminal was focused. Any other text,
    // or no outcome, leaves the raise of the application as the only way to succeed; a script
    // error is just logged.
    Result ghostty(const Ghostty& target, int pid) const {
        bool matched = false;
        if (services.scripts) {
            auto outcome = services.scripts->run(ghosttyScript(target.tty, session.cwd));
            if (outcome) {
                matched = outcome->text == "matched";
                if (outcome->error) Log::notice("jump", "ghostty script " + outcome->error->message);
            }
        }
        return bringForward(owner(pid, TerminalRemote::ghosttyIDs()), matched);
    }

    // The application comes from the declared bundle identifier if it is installed, otherwise from
    // the host of the process. Once it is known the result is a match, even if Editor::fromBundle
    // knows no command-line tool for it.
    Result editor(const TerminalJumpTargets::Editor& target, int pid, const std::string& missing) const {
        std::optional<std::filesystem::path> application;
        if (target.bundleID && services.applications) application = services.applications->applicationPath(*target.bundleID);
        if (!application)
            if (auto host = hostOf(pid)) application = host->bundlePath;
        if (!application) return Result::unavailable(missing);
        // The editor's own tool opens the session's folder in it (or brings it forward); the
        // jump does not wait for it.
        if (auto editor = veviva::Editor::fromBundle(*application, services.home)) {
            // The list starts with the program's own path, as argv[0]. For the folder /home/a/p it
            // becomes the tool's path followed by /home/a/p; without an absolute folder,
            // --reuse-window takes that place.
            std::vector<std::string> arguments{editor->cli.string()};
            if (session.cwd.starts_with('/')) arguments.push_back(session.cwd);
            else arguments.push_back("--reuse-window");
            try {
                // Null input and a new session detach the tool from ours. It still is our child,
                // so it must be reaped or it would stay as a zombie after it exits.
                int child = ChildProcess::spawn(ChildProcess::SpawnOptions{
                    .executable = editor->cli, .arguments = arguments, .nullInput = true, .newSession = true});
                ChildProcess::reapInBackground(child);
            } catch (const std::exception& error) {
                // The editor stays as it is; the jump still names it, as it would after a slow start.
                Log::error("terminal", "could not start " + editor->cli.string() + ": " + error.what());
            }
        }
        // "Foo.app" is shown as "Foo", while a Linux folder such as /opt/foo-1.2 keeps its full
        // name, "foo-1.2", because stem() would cut it to "foo-1".
        return Result::matched(application->filename().extension() == ".app" ? application->stem().string()
                                                                             : application->filename().string());
    }

    Result run() const {
        auto agent = verifiedAgent();
        if (!agent) {
            if (session.provider == CodingProvider::claude)
                return Result::unavailable("无法核对 Claude 进程与原终端，未切换窗口。原会话退出后仍可复制恢复命令。");
            return Result::unavailable("无法核对 " + shortName + " 进程与原终端，未切换窗口。请回到原终端。");
        }
        std::string missing = "未找到与此 " + shortName + " 进程 TTY 完全一致的终端窗口；未切换到其他窗口。";
        auto target = TerminalJumpPlan::target(agent->tty, agent->environment);
        Log::notice("jump", "jump " + description(target));

        // iTerm and Terminal targets switch the owner fallback off, so a failed tab search is
        // final for them. iTerm also passes its session id to the search.
        if (auto* t = std::get_if<ITerm>(&target)) return tabOrOwner(t->tty, agent->pid, missing, t->sessionID, false);
        if (auto* t = std::get_if<TerminalApp>(&target)) return tabOrOwner(t->tty, agent->pid, missing, std::nullopt, false);
        if (auto* t = std::get_if<Tmux>(&target)) return tmux(*t);
        if (auto* t = std::get_if<Kitty>(&target)) return kitty(*t, agent->pid);
        if (auto* t = std::get_if<WezTerm>(&target)) return wezterm(*t, agent->pid);
        if (auto* t = std::get_if<Ghostty>(&target)) return ghostty(*t, agent->pid);
        if (auto* t = std::get_if<TerminalJumpTargets::Editor>(&target)) return editor(*t, agent->pid, missing);
        // The last kind left. std::get throws if the variant holds something else, so a new kind
        // of target needs its own branch above.
        const auto& app = std::get<App>(target);
        if (!app.bundleID) return tabOrOwner(agent->tty, agent->pid, missing);
        // this-> is required, because the local variable hides the method of the same name within
        // its own initializer.
        auto owner = this->owner(agent->pid, {*app.bundleID});
        if (!owner) return bringForward(std::nullopt, false);
        activate(*owner, false);
        return Result::matched(nameOf(*owner));
    }
};

}  // namespace

// The TTY search sits in a `try`, so an error while reading `tty` falls through to the folder
// search. That one focuses a terminal only on a single hit, as two terminals in one folder cannot
// be told apart. `tty` is inserted as it stands and must already be a plain device path.
std::string ghosttyScript(const std::string& tty, const std::string& cwd) {
    std::string folder = "\"\"";
    if (cwd.starts_with('/') && !terminaltext::containsLineBreak(cwd)) {
        std::string escaped;
        // Escaping in a single pass keeps the added backslashes from being escaped again: a"b
        // becomes a\"b, and a\b becomes a\\b.
        for (char c : cwd) {
            if (c == '\\') escaped += "\\\\";
            else if (c == '"') escaped += "\\\"";
            else escaped += c;
        }
        folder = "\"" + escaped + "\"";
    }
    return "tell application id \"com.mitchellh.ghostty\"\n    try\n        repeat with aTerminal in terminals\n            "
           "if (tty of aTerminal as text) is \"" +
           tty +
           "\" then\n                focus aTerminal\n                return \"matched\"\n            end if\n        "
           "end repeat\n    end try\n    set hits to every terminal whose working directory is " +
           folder +
           "\n    if (count of hits) is 1 then\n        focus item 1 of hits\n        return \"matched\"\n    end "
           "if\nend tell\nreturn \"\"";
}

ClaudeTerminalJump::Result jump(const CodingSession& session, const std::optional<HookTerminal>& hook,
                                const std::set<std::string>& runningBundleIDs, const TerminalServices& services) {
    Jump jump{session, hook, runningBundleIDs, services, std::string(shortLabel(session.provider))};
    return jump.run();
}

}  // namespace veviva::TerminalJumpers
