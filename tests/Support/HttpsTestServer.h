#pragma once
// An HTTPS server on 127.0.0.1 for tests of our HTTP clients: a self-signed certificate made
// with openssl when it starts (for 127.0.0.1 and localhost), one connection at a time, each
// request recorded and answered by the test's handler. Nothing leaves the machine.
#include "tests/Support/TestAuthority.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Sent one by one with chunked transfer coding instead of `body`.
        std::vector<std::string> chunks;
        // Read the request, then say nothing until the client gives up (or the server stops).
        bool neverAnswer = false;
    };
    using Handler = std::function<Reply(const Request&)>;

    // Makes its certificate in `folder` (which must exist). `ok()` tells whether it runs.
    HttpsTestServer(const std::filesystem::path& folder, Handler handler);
    // Serves with a certificate a TestAuthority issued (for real host names, or expired).
    HttpsTestServer(const TestAuthority::Issued& identity, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;
    // "https://<host>:<port>" followed by `path`, for a host sent here by ZADADIZU_RESOLVE.
    std::string url(const std::string& host, const std::string& path) const;
    // The certificate to trust.
    const std::filesystem::path& certificate() const { return certificate_; }

    std::vector<Request> requests() const;
    int connections() const { return connections_.load(); }

private:
    void start();
    void serve();
    void handle(int client);

    Handler handler_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
    std::string failure_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    void* context_ = nullptr;  // SSL_CTX
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace testsupport
