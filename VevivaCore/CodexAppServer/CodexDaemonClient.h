#pragma once
// Answers the asynchronous questions of a running Codex turn through the app-server's
// control socket: proves from Codex's own records that the answers still fit (same
// thread, its newest turn still running, the same questions, none answered yet), steers
// the reply into that turn and watches the turn's items until the reply shows up.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

// Where an answer went: the thread as the caller named it, the turn it was steered into,
// and whether the reply was seen accepted among that turn's items.
struct CodexDaemonReplyReceipt {
    std::string threadID;
    std::string turnID;
    bool confirmed = false;
    bool operator==(const CodexDaemonReplyReceipt&) const = default;
};

class CodexDaemonClient {
public:
    using Completion = std::function<void(CodexDesktopIPCResult<CodexDaemonReplyReceipt>)>;

    // Without a socket: `home` + "app-server-control/app-server-control.sock". The budget
    // of one whole answer is cut to 0.1 ... 30 s (15 s when it is not a finite number).
    CodexDaemonClient(std::filesystem::path home, std::optional<std::filesystem::path> socketURL, double timeoutSeconds,
                      CodexDaemonConnection::Options options = {});

    static double clampedTimeout(double seconds);

    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& socketURL() const { return socketURL_; }
    double timeoutSeconds() const { return timeoutSeconds_; }

    // Whether a file (a link followed) is at the socket path; nothing is connected.
    bool isAvailable() const;

    // The whole answer, blocking; throws CodexDesktopIPCError (or the JSON library's error
    // for a message that is not JSON). Never on the main thread.
    CodexDaemonReplyReceipt respondAsyncQuestionsNow(const std::string& threadID, const CodexAnswerDraft& draft) const;
    // The same on `executor` (the application's pool when empty); the result arrives on
    // `mainQueue`. A message that is not JSON arrives as incompatibleProtocol, or as
    // submissionUnconfirmed once the steer had started to go out.
    void respondAsyncQuestions(std::string threadID, CodexAnswerDraft draft, std::shared_ptr<MainQueue> mainQueue,
                               std::shared_ptr<BackgroundExecutor> executor, Completion completion) const;

private:
    std::filesystem::path home_;
    std::filesystem::path socketURL_;
    double timeoutSeconds_;
    CodexDaemonConnection::Options options_;
};

}  // namespace veviva
