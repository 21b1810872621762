/*
 * Sends a chat request to the configured endpoint and turns the result into a ChatOutcome. chat()
 * runs send() on the background executor, and the outcome comes back through the main queue.
 * send() checks the address, posts the JSON made by body() and has interpret() read the reply. The
 * shared stopped_ flag, set by the destructor, is handed to the request as its cancel flag and
 * also holds back late completions.
 */
#include "VevivaCore/AI/ChatClient.h"

#include "Platform/Log.h"
#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"

namespace veviva {
namespace {

// Searches code points, not bytes, so line breaks outside ASCII are found too; text without a
// break comes back whole.
std::string firstLine(const std::string& text) {
    std::u32string points = text::codePoints(text);
    for (std::size_t i = 0; i < points.size(); ++i)
        if (text::isLineBreak(points[i])) return text::fromCodePoints(std::u32string_view(points).substr(0, i));
    return text;
}

// A service's own error text is shown as the app-server's are: a few hundred characters.
constexpr std::size_t longestErrorMessage = 500;        // characters
constexpr std::size_t longestErrorMessageBytes = 4096;  // however many marks a character carries

// A service that echoes the key in its error message must not put it on screen or in a log.
// The search goes on after each marker, which may itself hold the key.
std::string shownError(std::string message, const std::string& apiKey) {
    // An empty key would match everywhere, and each inserted marker would lengthen the text by as
    // much as the search moves on, so the loop would not end.
    if (!apiKey.empty()) {
        for (auto at = message.find(apiKey); at != std::string::npos;
             at = message.find(apiKey, at + redaction::marker.size()))
            message.replace(at, apiKey.size(), redaction::marker);
    }
    // The cut comes after the key is replaced: cutting first could leave part of a key at the end,
    // which the search would no longer match.
    return redaction::redact(text::prefix(message, longestErrorMessage, longestErrorMessageBytes));
}

}  // namespace

// The base class is initialised first and copies the text, so it can then be moved into
// description_.
ChatError::ChatError(Kind kind, std::string description)
    : std::runtime_error(description), kind_(kind), description_(std::move(description)) {}

ChatError ChatError::badURL() { return ChatError(Kind::badURL, net::HttpError::description(net::HttpError::Kind::badURL)); }

ChatError ChatError::insecureEndpoint() { return ChatError(Kind::insecureEndpoint, "接口地址必须以 https:// 开头。"); }

ChatError ChatError::transport(net::HttpError::Kind kind) {
    ChatError error(Kind::transport, net::HttpError::description(kind));
    error.transportKind_ = kind;
    return error;
}

ChatError ChatError::reply(std::string message, long httpStatus) {
    ChatError error(Kind::reply, std::move(message));
    error.httpStatus_ = httpStatus;
    return error;
}

ChatClient::ChatClient(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue)
    : ChatClient(std::move(executor), std::move(mainQueue), Options{}) {}

ChatClient::ChatClient(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue, Options options)
    : executor_(std::move(executor)), mainQueue_(std::move(mainQueue)), options_(std::move(options)) {}

// Queued work shares ownership of the flag, so it can still read it once the client is gone.
ChatClient::~ChatClient() { stopped_->store(true); }

void ChatClient::chat(const ChatRequest& request, const AISummaryConfig& config, Completion completion) {
    // The lambda captures copies and shared pointers but not `this`, so the client may be
    // destroyed while the request runs.
    executor_->run([request, config, options = options_, queue = mainQueue_, stopped = stopped_,
                    completion = std::move(completion)]() mutable {
        ChatOutcome outcome = send(request, config, options, stopped.get());
        queue->post([stopped, completion = std::move(completion), outcome = std::move(outcome)]() mutable {
            if (stopped->load()) return;
            // An exception from the caller's completion is logged here and does not reach the main
            // queue.
            try {
                completion(std::move(outcome));
            } catch (const std::exception& error) {
                Log::error("summary", std::string("chat completion failed: ") + error.what());
            } catch (...) {
                Log::error("summary", "chat completion failed");
            }
        });
    });
}

// interpret() splits at the same 120: a request for 120 tokens gets the one-line timeout and keeps
// only the first line of its answer, while 121 gets the long timeout and the whole text. Change
// both together.
double ChatClient::timeoutFor(int maxTokens, const Options& options) {
    return maxTokens > 120 ? options.longTimeout : options.oneLineTimeout;
}

bool ChatClient::sendsThinking(const std::string& host) { return host.ends_with(thinkingHostSuffix); }

std::string ChatClient::body(const ChatRequest& request, const AISummaryConfig& config, const std::string& host) {
    Json object = {
        {"model", config.model},
        {"messages", Json::array({Json{{"role", "system"}, {"content", redaction::redact(request.system)}},
                                  Json{{"role", "user"}, {"content", redaction::redact(request.user)}}})},
        {"max_tokens", request.maxTokens},
        {"temperature", request.temperature},
    };
    if (sendsThinking(host)) object["thinking"] = Json{{"type", "disabled"}};
    return json::compact(object);
}

ChatOutcome ChatClient::interpret(long status, const std::string& body, int maxTokens, const std::string& apiKey) {
    // A body that is not a JSON object becomes an empty one, so the lookups below find nothing and
    // the result is the plain HTTP status message.
    Json object = json::parseObject(body).value_or(Json::object());
    // Status 200 alone is no success: missing choices, content that is not a string or only blanks
    // all fall through to the error branches. A reply of {} with status 200 ends as the failure
    // "HTTP 200".
    if (status == 200) {
        if (const Json* choices = json::array(object, "choices"); choices && !choices->empty()) {
            if (const Json* message = json::object(choices->front(), "message")) {
                if (auto content = json::string(*message, "content")) {
                    std::string trimmed = text::trim(*content);
                    if (!trimmed.empty()) return ChatOutcome::answer(maxTokens <= 120 ? firstLine(trimmed) : trimmed);
                }
            }
        }
    }
    if (const Json* error = json::object(object, "error")) {
        if (auto message = json::string(*error, "message"))
            return ChatOutcome::failure(ChatError::reply(shownError(*message, apiKey), status));
    }
    return ChatOutcome::failure(ChatError::reply("HTTP " + std::to_string(status), status));
}

ChatOutcome ChatClient::send(const ChatRequest& request, const AISummaryConfig& config, const Options& options,
                             const std::atomic<bool>* cancel) {
    try {
        auto url = net::Url::parse(config.endpoint);
        if (!url) return ChatOutcome::failure(ChatError::badURL());
        // The key travels only over https, whatever the caller checked before.
        if (url->scheme != "https") return ChatOutcome::failure(ChatError::insecureEndpoint());

        net::HttpRequest http{
            .method = "POST",
            .url = config.endpoint,
            .headers = {{"Authorization", "Bearer " + config.apiKey}, {"Content-Type", "application/json"}},
            .body = body(request, config, url->host),
            .timeoutSeconds = timeoutFor(request.maxTokens, options),
        };
        net::HttpResponse response = net::HttpClient(options.http).send(http, {}, cancel);
        return interpret(response.status, response.body, request.maxTokens, config.apiKey);
    } catch (const net::HttpError& error) {
        return ChatOutcome::failure(ChatError::transport(error.kind()));
    } catch (...) {
        // Anything else thrown, while building the JSON as well as while sending, is reported as a
        // network failure, so chat() still has an outcome to post.
        return ChatOutcome::failure(ChatError::transport(net::HttpError::Kind::network));
    }
}

}  // namespace veviva
