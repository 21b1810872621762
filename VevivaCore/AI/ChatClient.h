#pragma once
// The one chat-completions call every AI feature makes: a system text and a user text to
// the endpoint of ai.json, one reply string back. No conversation, no retry, no cache;
// callers ration their own requests.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Net/HttpClient.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace veviva {

struct ChatRequest {
    std::string system;
    std::string user;
    int maxTokens = 120;  // 120 or less: the short time limit and the first line only
    double temperature = 0.3;
    bool operator==(const ChatRequest&) const = default;
};

class ChatError : public std::runtime_error {
public:
    enum class Kind {
        badURL,            // the endpoint is no URL; nothing was sent
        insecureEndpoint,  // not https; nothing was sent, the key stayed here
        transport,         // the exchange failed (see transportKind)
        reply,             // an answer came but is no usable reply (domain "VevivaAI", code 1)
    };

    static ChatError badURL();
    static ChatError insecureEndpoint();
    static ChatError transport(net::HttpError::Kind kind);
    // `message` is what the user reads: the service's own error message, or "HTTP <status>".
    static ChatError reply(std::string message, long httpStatus);

    Kind kind() const { return kind_; }
    std::optional<net::HttpError::Kind> transportKind() const { return transportKind_; }
    long httpStatus() const { return httpStatus_; }  // 0 without a response
    // The description shown after "失败：" and logged by the callers.
    const std::string& description() const { return description_; }

    static constexpr const char* replyDomain = "VevivaAI";
    static constexpr int replyCode = 1;

private:
    ChatError(Kind kind, std::string description);
    Kind kind_;
    std::optional<net::HttpError::Kind> transportKind_;
    long httpStatus_ = 0;
    std::string description_;
};

struct ChatOutcome {
    std::string text;  // the answer: never empty, never starting with white space
    std::optional<ChatError> error;
    bool ok() const { return !error; }

    static ChatOutcome answer(std::string text) { return {std::move(text), std::nullopt}; }
    static ChatOutcome failure(ChatError error) { return {{}, std::move(error)}; }
};

// What the AI features hold: an asynchronous chat. Tests give them a fake.
class ChatService {
public:
    using Completion = std::function<void(ChatOutcome)>;
    virtual ~ChatService() = default;
    // Main thread. `completion` runs later on the main thread, never inside this call.
    virtual void chat(const ChatRequest& request, const AISummaryConfig& config, Completion completion) = 0;
};

class ChatClient final : public ChatService {
public:
    struct Options {
        double oneLineTimeout = 20;  // maxTokens 120 or less
        double longTimeout = 90;     // above 120
        net::HttpClient::Options http;
    };

    ChatClient(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue);
    ChatClient(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue, Options options);
    // Requests still running are told to stop; their completions are dropped.
    ~ChatClient() override;

    void chat(const ChatRequest& request, const AISummaryConfig& config, Completion completion) override;

    // The exchange itself, blocking, for any thread. Never throws.
    static ChatOutcome send(const ChatRequest& request, const AISummaryConfig& config, const Options& options,
                            const std::atomic<bool>* cancel = nullptr);

    // The parts of the exchange, for tests and for callers that build their own.
    static double timeoutFor(int maxTokens, const Options& options);
    // The JSON body; the texts pass the redaction step first.
    static std::string body(const ChatRequest& request, const AISummaryConfig& config, const std::string& host);
    // The host suffix of the provider whose API switches thinking off with {"type": "disabled"}.
    static constexpr const char* thinkingHostSuffix = "deepseek.com";
    static bool sendsThinking(const std::string& host);
    // The reply read as the rules say: an answer, or the error the user sees.
    static ChatOutcome interpret(long status, const std::string& body, int maxTokens, const std::string& apiKey);

private:
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MainQueue> mainQueue_;
    Options options_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace veviva
