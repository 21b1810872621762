// The way back to where a session lives (its terminal, editor, the Codex app, a resume
// command in a new terminal), the fallbacks offered when none can be verified, and the
// tasks the monitor starts and removes. The choice of way is made at once on the main
// thread; what blocks runs on the pool for work a click waits on and reports back on the main queue.
#include "VevivaCore/Monitor/MonitorNavigator.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "Platform/Log.h"
#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

const char* const claudeNoWayNotice =
    "这个 Claude Code 会话没有可核实的原终端窗口。请回到原终端；原会话退出后，可复制恢复命令继续。";
const char* const codexBusyNotice =
    "这条任务正在 Zadadizu 中执行。你可以在 Zadadizu 插话；当前回合结束后再打开 Codex 接手。";
const char* const threadLinkNotice = "无法打开 Codex 任务链接，请确认 Codex 桌面版已安装。";
const char* const codexAppMissingNotice = "此任务的原始客户端不明确，请回到原客户端，或复制会话 ID 查找。";
const char* const codexAppNotOpenedNotice = "无法打开 Codex，请回到原客户端查看此任务。";
const char* const codexTerminalNotice = "这是 Codex 终端任务，没有可核实的窗口信息。请回到原终端，或复制会话 ID 查找。";
const char* const noClaudeCommandNotice = "缺少有效的 Claude 会话 ID 或项目目录，无法生成命令。请回到原终端。";

std::string hookOnlyNotice(CodingProvider provider) {
    return "这个 " + std::string(label(provider)) + " 会话没有可核实的原窗口。请回到原客户端，或复制会话 ID 查找。";
}

// The source name depends on the provider: "editor" for Codex, "vscode" for the others. A Codex
// session with source "vscode" is therefore no editor session and goes on to the app branch of
// `openCodex`.
bool isEditorSession(const CodingSession& session) {
    return session.source == (session.provider == CodingProvider::codex ? "editor" : "vscode");
}

bool isDesktopSession(const CodingSession& session) {
    return session.provider == CodingProvider::codex && (session.source == "desktop" || session.source == "veviva");
}

// A blocking step's outcome, never an exception: a failure becomes the text for the user.
NavigationServices::JumpResult guarded(const std::function<NavigationServices::JumpResult()>& step) {
    try {
        return step();
    } catch (const std::exception& error) {
        return NavigationServices::JumpResult::unavailable(error.what());
    }
}

std::optional<std::string> guardedMessage(const std::function<std::optional<std::string>()>& step) {
    // An empty result means success, so an exception has to become a text; the caller then reports
    // it like a refusal from the editor itself.
    try {
        return step();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

}  // namespace

std::string MonitorNavigator::claudeTool() const {
    // The user's own command is read under the key without full access. An unset or blank
    // preference falls back to the plain tool name, so the resume command always has a program to
    // run.
    auto own = monitor_.preferences_->stringValue(NewTaskPanelModel::commandKey(TaskTarget::claudeITerm, false));
    std::string trimmed = own ? text::trim(*own) : std::string();
    return trimmed.empty() ? std::string("claude") : trimmed;
}

std::string MonitorNavigator::codexTool() const {
    auto own = monitor_.preferences_->stringValue(NewTaskPanelModel::commandKey(TaskTarget::codexITerm, false));
    std::string trimmed = own ? text::trim(*own) : std::string();
    return trimmed.empty() ? std::string("codex") : trimmed;
}

// Tries the ways in a fixed order, the session's own running process before anything that starts a
// new one. True means that a way was begun, not that it worked: for the queued ways the outcome
// comes later, as the session marked read or as a notice.
bool MonitorNavigator::open(const CodingSession& session) {
    if (isHookOnly(session.provider)) return openHookOnly(session);
    if (session.provider == CodingProvider::codex) return openCodex(session);
    if (session.terminalProcessID) return jumpToTerminal(session);
    if (session.claudeJobID) {
        // A job for which no command can be built is not given up here; it falls through to the
        // editor check and then to the notice.
        if (auto command = claudeResumeCommand(session, monitor_.claudeHome(), claudeTool(), monitor_.userHome_)) {
            return runInTerminal(*command, session);
        }
    }
    if (isEditorSession(session)) {
        openInEditor(session);
        return true;
    }
    if (monitor_.onNotice) monitor_.onNotice(claudeNoWayNotice, session);
    return false;
}

bool MonitorNavigator::openHookOnly(const CodingSession& session) {
    if (session.terminalProcessID) return jumpToTerminal(session);
    // The folder must be absolute before Cursor is asked to open it. The session is marked read at
    // once, because `openInCursor` reports nothing after its return value.
    if (session.provider == CodingProvider::cursor && session.cwd.starts_with("/") &&
        monitor_.services_.navigation->openInCursor(fs::path(session.cwd))) {
        monitor_.markRead(session);
        return true;
    }
    if (monitor_.onNotice) monitor_.onNotice(hookOnlyNotice(session.provider), session);
    return false;
}

bool MonitorNavigator::openCodex(const CodingSession& session) {
    auto& navigation = *monitor_.services_.navigation;
    // Returns false so that a branch can report its text and give up in one statement.
    auto notice = [&](const std::string& text) {
        if (monitor_.onNotice) monitor_.onNotice(text, session);
        return false;
    };
    // A turn of our own app-server connection comes before every other way.
    if (navigation.activeTurnID(session.sessionID)) return notice(codexBusyNotice);
    // Stopping the idle connection is a side effect that must come after the busy check and before
    // any other client takes the thread over. The result is kept because a thread that was held
    // here may be opened by link even if its source is not a desktop one.
    const bool closedIdle = navigation.closeIdleSession(session.sessionID);
    // For Codex the editor comes before the process ID, the reverse of the order in `open`.
    if (isEditorSession(session)) {
        openInEditor(session);
        return true;
    }
    if (session.terminalProcessID) return jumpToTerminal(session);
    // The link is built only from a canonical ID. A "desktop" session with another ID skips this
    // branch, does not match the sources below either, and ends at the resume command. With
    // `SystemNavigation`, which leaves `openURL` at its default, this branch ends in the notice.
    if ((isDesktopSession(session) || closedIdle) && uuid::isCanonical(session.sessionID)) {
        if (!navigation.openURL("codex://threads/" + session.sessionID)) return notice(threadLinkNotice);
        monitor_.markRead(session);
        return true;
    }
    // `openCodexApp` is not told which session is wanted, so success here leaves the session
    // unread.
    if (session.source == "vscode" || session.source == "app-server" || session.source == "app") {
        if (!navigation.isCodexAppInstalled()) return notice(codexAppMissingNotice);
        if (!navigation.openCodexApp()) return notice(codexAppNotOpenedNotice);
        return true;
    }
    auto command = codexResumeCommand(session, monitor_.codexHome(), codexTool(), monitor_.userHome_);
    if (!command) return notice(codexTerminalNotice);
    // A Codex terminal already running in the same folder may be this very session. Resuming could
    // then run it twice, so the user is sent back to the terminal instead.
    for (const auto& running : navigation.runningCodexTerminals())
        if (running.cwd == session.cwd) return notice(codexTerminalNotice);
    return runInTerminal(*command, session);
}

bool MonitorNavigator::jumpToTerminal(const CodingSession& session) {
    auto navigation = monitor_.services_.navigation;
    if (session.terminalProcessID) {
        if (auto editor = navigation->editorHosting(*session.terminalProcessID)) {
            // The editor's own terminal: no automation and no guard.
            monitor_.awaited_->run([navigation, session, pid = *session.terminalProcessID, editor = *editor,
                                    queue = monitor_.queue_, weak = monitor_.life(), this] {
                // Off the main thread only the captured copies are used. `this` is captured for
                // the posted step alone, which touches it after the life check.
                auto message = guardedMessage([&] { return navigation->editorTerminal(session, pid, editor); });
                queue->post([weak, this, session, message] {
                    // An expired token means that the model is gone and `this` must not be used,
                    // so this check stays first in each posted step.
                    if (weak.expired()) return;
                    if (!message) monitor_.markRead(session);
                    else if (monitor_.onNotice) monitor_.onNotice(*message, session);
                });
            });
            return true;
        }
    }
    // One terminal jump at a time: a second click is dropped, not queued.
    if (terminalJumpInProgress_) return false;
    // Cleared only by the posted result, which is reached even if the jump throws because
    // `guarded` turns that into a result. A return added between here and the queued work would
    // leave every later terminal jump refused. Jumps into an editor's terminal return earlier and
    // are not counted.
    terminalJumpInProgress_ = true;

    // Collected here because the service expects this call on the main thread; the blocking jump
    // receives the finished set.
    const auto running = navigation->runningBundleIDs();
    std::optional<HookTerminal> hook;
    if (auto found = monitor_.hookTerminals().find(session.id()); found != monitor_.hookTerminals().end())
        hook = found->second;
    // The stored hook record is trusted only if it names the process the session has now. If the
    // record says 410 and the session says 522, a new one is built with 522, its start time and
    // its environment. With equal IDs the stored record is kept, and without a session process it
    // is used as found, possibly empty.
    if (session.terminalProcessID && (!hook || !hook->agentPID || *hook->agentPID != *session.terminalProcessID)) {
        hook = HookTerminal{.agentPID = static_cast<std::int32_t>(*session.terminalProcessID),
                            .agentStartedAt = session.terminalProcessStartedAt,
                            .environment = navigation->terminalEnvironment(*session.terminalProcessID)};
    }
    monitor_.awaited_->run([navigation, session, hook, running, queue = monitor_.queue_, weak = monitor_.life(), this] {
        auto result = guarded([&] { return navigation->jump(session, hook, running); });
        queue->post([weak, this, session, result] {
            if (weak.expired()) return;
            // Cleared before the session is marked read or the notice goes out, so a handler that
            // reacts by jumping again is not refused.
            terminalJumpInProgress_ = false;
            if (result.isMatched()) monitor_.markRead(session);
            else if (monitor_.onNotice) monitor_.onNotice(result.text, session);
        });
    });
    return true;
}

// Always true, since the editor's answer is known only in the posted step: no message marks the
// session read, a message becomes a notice.
bool MonitorNavigator::openInEditor(const CodingSession& session) {
    monitor_.awaited_->run(
        [navigation = monitor_.services_.navigation, session, queue = monitor_.queue_, weak = monitor_.life(), this] {
            auto message = guardedMessage([&] { return navigation->editorConversation(session); });
            queue->post([weak, this, session, message] {
                if (weak.expired()) return;
                if (!message) monitor_.markRead(session);
                else if (monitor_.onNotice) monitor_.onNotice(*message, session);
            });
        });
    return true;
}

// `read` is the session to mark once the command has been started; an empty one means there is
// nothing to mark.
bool MonitorNavigator::runInTerminal(const std::string& command, const std::optional<CodingSession>& read) {
    monitor_.awaited_->run(
        [navigation = monitor_.services_.navigation, command, read, queue = monitor_.queue_, weak = monitor_.life(), this] {
            auto result = guarded([&] { return navigation->runCommand(command); });
            queue->post([weak, this, read, result] {
                if (weak.expired()) return;
                if (result.isMatched()) {
                    if (read) monitor_.markRead(*read);
                } else if (monitor_.onNotice) {
                    // Unlike the jumps, this failure is reported without a session, even when
                    // `read` holds one.
                    monitor_.onNotice(result.text, std::nullopt);
                }
            });
        });
    return true;
}

void MonitorNavigator::copyFallback(const CodingSession& session) {
    // Claude sessions get a whole resume command, the other providers only the session ID.
    if (session.provider == CodingProvider::claude) {
        copyResumeCommand(session);
        return;
    }
    monitor_.services_.navigation->copyText(session.sessionID);
}

void MonitorNavigator::copyResumeCommand(const CodingSession& session) {
    // The clipboard is changed only when a command could be built; otherwise its content stays and
    // the user gets a notice.
    if (auto command = claudeResumeCommand(session, monitor_.claudeHome(), claudeTool(), monitor_.userHome_)) {
        monitor_.services_.navigation->copyText(*command);
        return;
    }
    if (monitor_.onNotice) monitor_.onNotice(noClaudeCommandNotice, std::nullopt);
}

// ---- Tasks ----

void MonitorNavigator::launchAgent(TaskTarget target, bool fullAccess) {
    const auto own = monitor_.preferences_->stringValue(NewTaskPanelModel::commandKey(target, fullAccess));
    auto command = TaskLaunch::agentCommand(target, monitor_.claudeHome(), own, fullAccess, monitor_.userHome_);
    // Without a command nothing starts and no notice is given.
    if (!command) return;
    // The empty callback means that nothing follows once the user has closed a failure alert.
    monitor_.post([this, command = *command] { startInTerminal(command, [] {}); });
}

void MonitorNavigator::startInTerminal(const std::string& command, std::function<void()> failed) {
    // Holds nothing of the model: the alert still shows when the model is gone.
    monitor_.awaited_->run(
        [navigation = monitor_.services_.navigation, command, queue = monitor_.queue_, failed = std::move(failed)] {
            auto result = guarded([&] { return navigation->runCommand(command); });
            // On success nothing is posted and `failed` never runs. On failure it is handed to the
            // alert, which runs it when the user closes it, not when the command fails.
            if (result.isMatched()) return;
            queue->post([navigation, text = result.text, failed] { navigation->showTaskError(text, failed); });
        });
}

void MonitorNavigator::removeTask(const CodingSession& session) {
    // The home folder is read before queuing, so the blocking removal does not touch the model.
    monitor_.awaited_->run([home = monitor_.claudeHome(), session, queue = monitor_.queue_, weak = monitor_.life(), this] {
        std::optional<std::string> failure;
        try {
            ClaudeAgentControl(home).remove(session);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        queue->post([weak, this, failure] {
            if (weak.expired()) return;
            // The alert comes first and the refresh follows in either case, so the list is read
            // again after a failed removal too. The empty callback relies on `showTaskError`
            // testing it before the call.
            if (failure) monitor_.services_.navigation->showTaskError(*failure, {});
            monitor_.refresh();
        });
    });
}

std::vector<CodexMonitorModel::Path> MonitorNavigator::recentProjects() const {
    std::vector<Path> folders;
    std::set<std::string> seen;
    for (const auto& session : monitor_.orderedSessions()) {
        // The insertion stands last so that only usable folders are recorded, and the first
        // session of a folder decides its place: sessions in /a, /b and /a give /a, /b.
        if (session.isProjectless || !session.cwd.starts_with("/") || !seen.insert(session.cwd).second) continue;
        std::error_code error;
        // The overload with an error code does not throw; a folder that cannot be checked counts
        // as absent. It is already recorded as seen, so later sessions there do not check it
        // again.
        if (fs::exists(session.cwd, error)) folders.emplace_back(session.cwd);
    }
    return folders;
}

}  // namespace veviva
