// Asynchronous question replies over the control socket.
#include "VevivaCore/CodexAppServer/CodexDaemonClient.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Uuid.h"

#include <cmath>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

using Error = CodexDesktopIPCError;

}  // namespace

// The default socket path is built from home_, not from the moved-from parameter, so home_ must
// stay declared before socketURL_.
CodexDaemonClient::CodexDaemonClient(fs::path home, std::optional<fs::path> socketURL, double timeoutSeconds,
                                     CodexDaemonConnection::Options options)
    : home_(std::move(home)),
      socketURL_(socketURL ? std::move(*socketURL) : home_ / "app-server-control" / "app-server-control.sock"),
      timeoutSeconds_(clampedTimeout(timeoutSeconds)),
      options_(std::move(options)) {}

double CodexDaemonClient::clampedTimeout(double seconds) {
    // Tested first because std::clamp would let NaN through. Infinity also becomes 15 here rather
    // than 30, while 0 becomes 0.1 and 60 becomes 30.
    if (!std::isfinite(seconds)) return 15.0;
    return std::clamp(seconds, 0.1, 30.0);
}

bool CodexDaemonClient::isAvailable() const {
    std::error_code error;
    // The error_code overload turns a failed look-up into false instead of an exception.
    return fs::exists(socketURL_, error);
}

CodexDaemonReplyReceipt CodexDaemonClient::respondAsyncQuestionsNow(const std::string& threadID,
                                                                    const CodexAnswerDraft& draft) const {
    // Both input checks come before the connection, so an unusable thread id or draft fails
    // without touching the socket.
    if (!uuid::isCanonical(threadID)) throw Error::invalidThreadID();
    auto reply = draft.asyncReplyText();
    if (!reply) throw Error::unavailableDecision();

    CodexDaemonConnection connection(socketURL_, timeoutSeconds_, options_);
    // The destructor closes the connection on every path.
    connection.initialize(home_);
    // The id validated here goes out as expectedTurnId, tying the reply to the turn whose
    // questions were checked. No other request may come between the two steps.
    const std::string turnID = connection.validateQuestions(threadID, draft);
    Json result = connection.request(
        "turn/steer",
        {{"threadId", threadID}, {"expectedTurnId", turnID}, {"input", Json::array({{{"type", "text"}, {"text", *reply}}})}},
        true);
    // The server has answered the steer by now, so a missing or different turn id is reported as
    // an unknown outcome, not as a plain failure that invites a resend.
    if (json::string(result, "turnId") != turnID) throw Error::submissionUnconfirmed();
    // Not seeing the reply is no error: the receipt is still returned, with confirmed set to
    // false.
    const bool confirmed = connection.confirmsReply(threadID, turnID, draft);
    connection.close();
    return {threadID, turnID, confirmed};
}

void CodexDaemonClient::respondAsyncQuestions(std::string threadID, CodexAnswerDraft draft,
                                              std::shared_ptr<MainQueue> mainQueue,
                                              std::shared_ptr<BackgroundExecutor> executor, Completion completion) const {
    if (!executor) executor = BackgroundExecutor::system();
    // The task holds its own copy of the client, so the caller may destroy the original while the
    // answer is running.
    executor->run([client = *this, threadID = std::move(threadID), draft = std::move(draft),
                   mainQueue = std::move(mainQueue), completion = std::move(completion)]() mutable {
        CodexDesktopIPCResult<CodexDaemonReplyReceipt> outcome = Error::incompatibleProtocol();
        try {
            outcome = client.respondAsyncQuestionsNow(threadID, draft);
        } catch (const Error& error) {
            outcome = error;
        } catch (const std::exception&) {
            // Only a message that is not JSON, or params that cannot be written, get here:
            // a steer that had started is already submissionUnconfirmed. The library's text
            // may quote the message, so it stays out of the log.
            Log::error("codex-daemon", "control socket: a message was not valid JSON");
            outcome = Error::incompatibleProtocol();
        } catch (...) {
            outcome = Error::incompatibleProtocol();
        }
        // Success and failure both leave through this one post, so completion runs on the main
        // queue, not on the executor's thread. Unlike executor, mainQueue has no fallback and must
        // not be null.
        mainQueue->post([completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
    });
}

}  // namespace veviva
