#pragma once
// The monitor's navigation on this system: the terminal control's jumpers and new-terminal
// command, the editor jumps, the held Codex app-server connections, Cursor through its
// own tool, the clipboard, and the alerts the application shows. The Codex desktop app
// has no Linux build, so its links and the app itself are never found here.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/CodexAppServer/CodexAppServerLiveSessions.h"
#include "VevivaCore/Monitor/MonitorNavigation.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <functional>
#include <memory>

namespace veviva {

class SystemNavigation final : public NavigationServices {
public:
    struct Dependencies {
        TerminalServices terminals;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<CodexAppServerLiveSessions> liveSessions;  // may be empty
        std::shared_ptr<desktop::Clipboard> clipboard;             // may be empty
        // Where opening Cursor runs (its tool blocks); the pool for awaited work when empty.
        std::shared_ptr<BackgroundExecutor> executor;
        // The application's alerts above the island; quiet when unset.
        std::function<int(const MonitorAlert&)> runAlert;
        std::function<void(const std::string& text, std::function<void()> closed)> showTaskError;
    };
    explicit SystemNavigation(Dependencies dependencies);

    std::optional<std::string> activeTurnID(const std::string& threadID) const override;
    bool closeIdleSession(const std::string& threadID) override;
    std::set<std::string> runningBundleIDs() const override;
    std::optional<Editor> editorHosting(int pid) const override;
    std::map<std::string, std::string> terminalEnvironment(int pid) const override;
    std::vector<CodexTerminals::TUI> runningCodexTerminals() const override;
    bool openInCursor(const std::filesystem::path& folder) override;
    void copyText(const std::string& text) override;

    JumpResult jump(const CodingSession& session, const std::optional<HookTerminal>& hook,
                    const std::set<std::string>& runningBundleIDs) override;
    std::optional<std::string> editorTerminal(const CodingSession& session, int pid, const Editor& editor) override;
    std::optional<std::string> editorConversation(const CodingSession& session) override;
    JumpResult runCommand(const std::string& command) override;

    int runAlert(const MonitorAlert& alert) override;
    void showTaskError(const std::string& text, std::function<void()> closed) override;

private:
    Dependencies d_;
};

}  // namespace veviva
