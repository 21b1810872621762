/*
 * Forwards the monitor's navigation calls to the terminal, editor, app-server, clipboard and alert
 * collaborators handed over at construction. The constructor fills in preferences and an executor
 * when they are missing, so later code uses those two unchecked, while the other pointers and
 * callbacks are tested at each use and yield a neutral result when empty. Calls run on the
 * caller's thread and return their outcome directly, except opening Cursor, which is queued on the
 * executor.
 */
#include "VevivaCore/Monitor/MonitorNavigationBackend.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "VevivaCore/Terminals/TerminalJumpers.h"

namespace veviva {

SystemNavigation::SystemNavigation(Dependencies dependencies) : d_(std::move(dependencies)) {
    if (!d_.defaults) d_.defaults = std::make_shared<MemoryUserDefaults>();
    if (!d_.executor) d_.executor = BackgroundExecutor::awaited();
}

std::optional<std::string> SystemNavigation::activeTurnID(const std::string& threadID) const {
    return d_.liveSessions ? d_.liveSessions->activeTurnID(threadID) : std::nullopt;
}

bool SystemNavigation::closeIdleSession(const std::string& threadID) {
    // Without live sessions this is false, which the navigator reads as "no connection was
    // stopped".
    return d_.liveSessions && d_.liveSessions->closeIdle(threadID);
}

std::set<std::string> SystemNavigation::runningBundleIDs() const {
    std::set<std::string> ids;
    if (!d_.terminals.applications) return ids;
    // Applications without a bundle identifier are skipped, and several instances of one
    // application give a single entry.
    for (const auto& application : d_.terminals.applications->running())
        if (application.bundleIdentifier) ids.insert(*application.bundleIdentifier);
    return ids;
}

std::optional<Editor> SystemNavigation::editorHosting(int pid) const { return Editor::host(pid, d_.terminals); }

std::map<std::string, std::string> SystemNavigation::terminalEnvironment(int pid) const {
    if (!d_.terminals.processes) return {};
    return CodexTerminals::terminalEnvironment(*d_.terminals.processes, pid);
}

std::vector<CodexTerminals::TUI> SystemNavigation::runningCodexTerminals() const {
    if (!d_.terminals.processes) return {};
    return CodexTerminals::running(*d_.terminals.processes);
}

bool SystemNavigation::openInCursor(const std::filesystem::path& folder) {
    std::optional<Editor> cursor;
    // The name is compared in lower case, so "Cursor" matches. The loop does not stop at a match:
    // with two, the last one is used.
    for (const auto& editor : Editor::installed(d_.terminals))
        if (text::lowercasedASCII(editor.name) == "cursor") cursor = editor;
    if (!cursor) return false;
    // Nobody waits for the outcome.
    d_.executor->run([editor = *cursor, folder, terminals = d_.terminals] {
        // The caller has already been told true by now, so a failure can only go to the log.
        try {
            EditorJump::open(std::nullopt, folder.string(), editor, terminals);
        } catch (const std::exception& error) {
            Log::error("terminal", "could not open " + folder.string() + " in Cursor: " + error.what());
        }
    });
    // True says that Cursor is installed and the opening was queued, not that the folder opened.
    return true;
}

void SystemNavigation::copyText(const std::string& text) {
    if (d_.clipboard) d_.clipboard->setText(text);
}

NavigationServices::JumpResult SystemNavigation::jump(const CodingSession& session, const std::optional<HookTerminal>& hook,
                                                      const std::set<std::string>& runningBundleIDs) {
    return TerminalJumpers::jump(session, hook, runningBundleIDs, d_.terminals);
}

std::optional<std::string> SystemNavigation::editorTerminal(const CodingSession& session, int pid, const Editor& editor) {
    return EditorJump::terminal(session, pid, editor, d_.terminals);
}

std::optional<std::string> SystemNavigation::editorConversation(const CodingSession& session) {
    return EditorJump::conversation(session, d_.terminals);
}

NavigationServices::JumpResult SystemNavigation::runCommand(const std::string& command) {
    return TerminalCommand::run(command, *d_.defaults, d_.terminals);
}

int SystemNavigation::runAlert(const MonitorAlert& alert) { return d_.runAlert ? d_.runAlert(alert) : -1; }

void SystemNavigation::showTaskError(const std::string& text, std::function<void()> closed) {
    // With no alert to show, `closed` still runs, so a caller waiting on it can go on.
    if (d_.showTaskError) d_.showTaskError(text, std::move(closed));
    else if (closed) closed();
}

}  // namespace veviva
