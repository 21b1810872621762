#pragma once
// The island's Codex answer routes over the real clients: the app-server's control socket
// (CodexDaemonClient), the desktop app's IPC socket (CodexDesktopIPCSession) and its
// question panel (CodexQuestionPanelSync). Every operation blocks its caller, which is never
// the main thread, and turns each failure into the outcome the island shows.
#include "Platform/Clock.h"
#include "Platform/Desktop/AccessibilityTree.h"
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"
#include "VevivaCore/CodexDesktop/CodexDesktopAppLocator.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"
#include "VevivaCore/Island/IslandServices.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veviva {

class SystemCodexAnswerClients final : public CodexAnswerClients {
public:
    struct Options {
        CodexDaemonConnection::Options controlSocket;           // the control socket's clock and pauses
        std::optional<std::filesystem::path> desktopSocketURL;  // empty: the default, the legacy one as fallback
        CodexDesktopIPCSession::Options desktopSession;         // the desktop sessions' clock
        std::shared_ptr<AccessibilityTree> tree;                // empty: the system's
        std::shared_ptr<CodexDesktopAppLocator> locator;        // empty: the system's
        std::shared_ptr<Clock> clock;                           // bounds each tree reading; empty: the system's
        // How long a panel dismissal may take in all before it counts as cancelled.
        double panelLimit = 30;
    };

    SystemCodexAnswerClients();
    explicit SystemCodexAnswerClients(Options options);

    bool controlSocketAvailable(const std::filesystem::path& codexHome) const override;
    Delivery replyThroughControlSocket(const std::filesystem::path& codexHome, const std::string& threadID,
                                       const CodexAnswerDraft& draft, double timeoutSeconds) override;
    Delivery replyThroughDesktop(const std::string& threadID, const CodexAnswerDraft& draft, double timeoutSeconds) override;
    bool desktopReplyConfirmed(const Receipt& receipt, const CodexAnswerDraft& draft, double timeoutSeconds) override;
    PanelOutcome dismissAnsweredPanel(const std::string& threadID, const CodexAnswerDraft& draft) override;

    // Desktop deliveries whose owner is still kept for their confirmation.
    static constexpr std::size_t ownerLimit = 64;

private:
    std::filesystem::path desktopSocket() const;
    std::optional<std::filesystem::path> desktopFallback() const;

    Options options_;
    // The desktop app confirms a reply only for the client that owned the thread when it
    // went out; the island's receipt does not carry it, so it is kept here, newest last.
    std::mutex mutex_;
    std::deque<CodexAsyncReplyReceipt> owners_;
};

}  // namespace veviva
