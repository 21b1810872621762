#pragma once
// One HTTPS exchange through libcurl: what every client of an outside service (the chat
// model, pushes, streamed speech) sends through. Blocking: call it off the main thread.
// It speaks HTTPS only, follows no redirect and logs nothing, so a key in a header or a
// token in a URL never reaches a log line or a plain-text connection.
#include "VevivaCore/Net/PeerSeam.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veviva::net {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, from connecting to the last byte of the reply; 0: no limit.
    double timeoutSeconds = 30;
    // Connecting alone (name look-up and TLS included); 0: only the whole limit applies.
    double connectTimeoutSeconds = 0;
};

struct HttpResponse {
    long status = 0;
    // Names in lower case, in the order received (those of the final response only).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty when the body went to a stream callback

    std::optional<std::string> header(std::string_view lowercaseName) const;
};

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        badURL,       // not an absolute URL
        insecureURL,  // anything but https
        cannotResolveHost,
        cannotConnect,
        timedOut,
        secureConnectionFailed,  // TLS handshake or certificate check
        cancelled,               // the caller's cancel flag or its stream callback
        responseTooLarge,
        badHeader,  // a header that would split into two (a line break in it)
        network,    // any other transport failure
    };

    explicit HttpError(Kind kind);
    Kind kind() const { return kind_; }

    // The Chinese sentence the error stands for (also what()).
    static std::string description(Kind kind);

private:
    Kind kind_;
};

class HttpClient {
public:
    struct Options {
        // Certificates to trust instead of the system's: SSL_CERT_FILE unless given.
        std::optional<std::filesystem::path> certificateAuthorities = PeerSeam::current().certificateBundle;
        // Hosts reached at another address while TLS still checks their names:
        // ZADADIZU_RESOLVE unless given.
        std::vector<ResolveOverride> resolve = PeerSeam::current().resolve;
        // A reply body kept in memory may not grow past this.
        std::size_t maxResponseBytes = 16 * 1024 * 1024;
    };

    // Receives the reply body as it arrives; answering false ends the exchange (cancelled).
    using BodyChunk = std::function<bool(std::string_view)>;

    HttpClient();
    explicit HttpClient(Options options);

    // Throws HttpError. With `onBody` the body is streamed to it instead of collected.
    // `cancel`, when given, is polled while the exchange runs; setting it ends the exchange.
    HttpResponse send(const HttpRequest& request, const BodyChunk& onBody = {},
                      const std::atomic<bool>* cancel = nullptr) const;

    const Options& options() const { return options_; }

private:
    Options options_;
};

}  // namespace veviva::net
