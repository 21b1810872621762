#pragma once
// The client of the Codex desktop app's IPC socket. Its operations run off the main
// thread, each on a session of its own that it opens and closes (several may be under way
// at once, each within its own deadline), and hand their results to the main queue. It keeps the first time each pending
// request was seen, so a request keeps its place however often it is read again.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexDesktopIPCClient {
public:
    struct Services {
        std::shared_ptr<MainQueue> mainQueue;            // where results arrive
        std::shared_ptr<BackgroundExecutor> executor;    // empty: the application's pool
        CodexDesktopIPCSession::Options sessionOptions;  // clocks of the sessions
    };

    // Empty when it succeeded.
    using Completion = std::function<void(std::optional<CodexDesktopIPCError>)>;
    template <class T>
    using ResultCompletion = std::function<void(CodexDesktopIPCResult<T>)>;

    static constexpr std::size_t firstSeenLimit = 512;

    // Without a socket: the default socket, with the legacy one as fallback. The time-out
    // of every session is cut to 0.1 ... 15 s (3 s when it is not a finite number).
    CodexDesktopIPCClient(std::optional<std::filesystem::path> socketURL, double timeoutSeconds, Services services);
    ~CodexDesktopIPCClient();
    CodexDesktopIPCClient(const CodexDesktopIPCClient&) = delete;
    CodexDesktopIPCClient& operator=(const CodexDesktopIPCClient&) = delete;

    // The account's home + ".codex/ipc/ipc.sock" (not $CODEX_HOME).
    static std::filesystem::path defaultSocketURL();
    // The per-user temporary folder ($XDG_RUNTIME_DIR, else $TMPDIR or /tmp) +
    // "codex-ipc/ipc-<uid>.sock".
    static std::filesystem::path legacySocketURL();
    static double clampedTimeout(double seconds);

    const std::filesystem::path& socketURL() const { return socketURL_; }
    const std::optional<std::filesystem::path>& fallbackSocketURL() const { return fallbackSocketURL_; }
    double timeoutSeconds() const { return timeoutSeconds_; }

    void snapshot(std::vector<std::string> threadIDs, ResultCompletion<CodexDesktopIPCSnapshot> completion);
    void respond(CodexDesktopIPCApproval approval, bool allow, Completion completion);
    void respondForSession(CodexDesktopIPCApproval approval, Completion completion);
    void respondQuestions(CodexDesktopIPCApproval approval, std::map<std::string, std::vector<std::string>> answers,
                          Completion completion);
    void respondAsyncQuestions(std::string threadID, CodexAnswerDraft draft,
                               ResultCompletion<CodexAsyncReplyReceipt> completion);
    void confirmsAsyncReply(CodexAsyncReplyReceipt receipt, CodexAnswerDraft draft, ResultCompletion<bool> completion);

    // The first-seen times kept so far (by approval identity).
    std::map<std::string, Date> firstSeen() const;

    struct Shared;

private:
    std::filesystem::path socketURL_;
    std::optional<std::filesystem::path> fallbackSocketURL_;
    double timeoutSeconds_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace veviva
