#pragma once
// What the session monitor's navigation and task actions need of the desktop: the terminal
// jumpers and the new-terminal command, the editor jumps, the Codex app-server's held
// connections, the applications it can open, the clipboard and the user's confirmations.
// Every member has a quiet default (nothing found, nothing opened), so a model without
// these neighbours reports its notices and does nothing else.
#include "VevivaCore/Codex/CodexTerminals.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/Editors.h"
#include "VevivaCore/Terminals/HookTerminal.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

// A modal alert shown above the island.
struct MonitorAlert {
    std::string message;
    std::string text;
    std::vector<std::string> buttons;
    bool operator==(const MonitorAlert&) const = default;
};

class NavigationServices {
public:
    using JumpResult = ClaudeTerminalJump::Result;
    virtual ~NavigationServices() = default;

    // ---- Quick, on the main thread ----
    // The turn that this application's own app-server connection runs on the thread.
    virtual std::optional<std::string> activeTurnID(const std::string& /*threadID*/) const { return std::nullopt; }
    // Stops a held app-server connection of the thread that runs no turn; true when one was stopped.
    virtual bool closeIdleSession(const std::string& /*threadID*/) { return false; }
    virtual std::set<std::string> runningBundleIDs() const { return {}; }
    // The editor of the VS Code family whose application hosts the process.
    virtual std::optional<Editor> editorHosting(int /*pid*/) const { return std::nullopt; }
    // The terminal variables of a process's environment.
    virtual std::map<std::string, std::string> terminalEnvironment(int /*pid*/) const { return {}; }
    virtual std::vector<CodexTerminals::TUI> runningCodexTerminals() const { return {}; }
    // Opens the folder in Cursor; false when Cursor is not installed.
    virtual bool openInCursor(const std::filesystem::path& /*folder*/) { return false; }
    // A link such as "codex://threads/<id>"; false when nothing took it.
    virtual bool openURL(const std::string& /*url*/) { return false; }
    virtual bool isCodexAppInstalled() const { return false; }
    virtual bool openCodexApp() { return false; }
    // Replaces the clipboard's content with plain text.
    virtual void copyText(const std::string& /*text*/) {}

    // ---- Blocking: the monitor runs them off the main thread ----
    virtual JumpResult jump(const CodingSession& /*session*/, const std::optional<HookTerminal>& /*hook*/,
                            const std::set<std::string>& /*runningBundleIDs*/) {
        return JumpResult::unavailable("无法控制终端。");
    }
    // Nothing: the editor took the jump; a text: a message for the user.
    virtual std::optional<std::string> editorTerminal(const CodingSession& /*session*/, int /*pid*/,
                                                      const Editor& /*editor*/) {
        return std::string("未找到可用的编辑器。");
    }
    virtual std::optional<std::string> editorConversation(const CodingSession& /*session*/) {
        return std::string("未找到安装了 Zadadizu 扩展的编辑器。");
    }
    // Runs a one-line command in a new terminal.
    virtual JumpResult runCommand(const std::string& /*command*/) { return JumpResult::unavailable("无法打开终端。"); }

    // ---- The user, on the main thread ----
    // Shows the alert modally above the island; the index of the button chosen (-1: none).
    virtual int runAlert(const MonitorAlert& /*alert*/) { return -1; }
    // The alert "任务操作未完成" with the text and "好"; `closed` runs once the user closed it.
    virtual void showTaskError(const std::string& /*text*/, std::function<void()> closed) {
        if (closed) closed();
    }
};

}  // namespace veviva
