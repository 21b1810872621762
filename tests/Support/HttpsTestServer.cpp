/*
 * Answers HTTPS requests on the loopback interface from a single background thread. A constructor
 * settles the certificate and key files, then start() builds the TLS context, the stop pipe and
 * the listener before it launches serve(), which passes one accepted client at a time to handle().
 * The test's handler runs on that server thread, so the recorded requests are shared under a mutex
 * and the connection count is atomic. Waits for a client's bytes also watch the stop pipe, which
 * is how the destructor can end the thread before it releases what the thread uses.
 */
#include "tests/Support/HttpsTestServer.h"

#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Waits until the socket can be read or the server stops; false when it stops.
bool waitReadable(int fd, int stopFd) {
    // The stop byte is never read from the pipe, so once it is written each later wait returns
    // false as well. Stopping wins even when the client has data ready.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if (fds[1].revents) return false;
        return true;
    }
}

bool writeAll(SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // One call may take less than the whole rest, so the loop advances by what was accepted.
        // Empty data succeeds without a call.
        int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The openssl command on $PATH (runProcess does not search it).
std::string openssl() {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Empty entries are skipped: "/a::/b" tries /a/openssl, then /b/openssl.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/openssl").c_str(), X_OK) == 0) return folder + "/openssl";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "openssl";
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder, Handler handler) : handler_(std::move(handler)) {
    // A peer that hangs up while we write must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    certificate_ = folder / "server-certificate.pem";
    key_ = folder / "server-key.pem";
    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto made = runProcess({openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key_.string(), "-out", certificate_.string(), "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                           options);
    if (made.exitCode != 0) {
        failure_ = "openssl could not make a certificate: " + made.err;
        return;
    }
    start();
}

HttpsTestServer::HttpsTestServer(const TestAuthority::Issued& identity, Handler handler)
    : handler_(std::move(handler)), certificate_(identity.certificate), key_(identity.key) {
    std::signal(SIGPIPE, SIG_IGN);
    start();
}

// Each early return leaves port_ at 0, so ok() stays false and failure() tells the step that
// failed. What was already opened is left in the members for the destructor to release.
void HttpsTestServer::start() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, certificate_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
        failure_ = "the TLS context could not be set up";
        if (context) SSL_CTX_free(context);
        return;
    }
    context_ = context;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    int port = 0;
    listener_ = listenOnLoopback(port);
    if (listener_ < 0) {
        failure_ = "no loopback port";
        return;
    }
    port_ = port;
    // Started last, because serve() uses the context, the pipe and the listener without a lock.
    thread_ = std::thread([this] { serve(); });
}

// The order matters: wake the thread, join it, and only then close the descriptors and free the
// context it works with. A handler that has not returned holds up the join.
HttpsTestServer::~HttpsTestServer() {
    if (stopPipe_[1] >= 0) {
        char byte = 1;
        (void)!::write(stopPipe_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    if (context_) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string HttpsTestServer::url(const std::string& path) const { return url("127.0.0.1", path); }

std::string HttpsTestServer::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, as the server thread may be adding a request meanwhile.
std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsTestServer::serve() {
    while (waitReadable(listener_, stopPipe_[0])) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the TLS handshake, so a client that rejects the certificate raises
        // connections() without adding to requests().
        ++connections_;
        handle(client);
        ::close(client);
    }
}

void HttpsTestServer::handle(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    // Frees the TLS state on every return path. The socket itself stays open until serve() closes
    // it.
    struct Free {
        SSL* ssl;
        ~Free() { SSL_free(ssl); }
    } release{ssl};
    // Waiting before the handshake keeps a client that connects and sends nothing from blocking
    // the server's stop.
    if (!waitReadable(client, stopPipe_[0]) || SSL_accept(ssl) != 1) return;

    std::string data;
    auto readMore = [&]() {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so polling while some
        // are pending could wait for data that is already here.
        if (SSL_pending(ssl) == 0 && !waitReadable(client, stopPipe_[0])) return false;
        char buffer[16384];
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return;

    Request request;
    std::string head = data.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    auto firstSpace = requestLine.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
    // "/a".
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        std::size_t end = head.find("\r\n", position);
        // The head was cut before the blank line, so its last header has no line end of its own.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(position, end - position);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A header sent twice keeps its last value. Lines without a colon are dropped.
            request.headers[lowercase(line.substr(0, colon))] = value;
        }
        position = end + 2;
    }
    // Without a Content-Length the body counts as empty.
    std::size_t length = 0;
    if (auto found = request.headers.find("content-length"); found != request.headers.end())
        length = std::stoul(found->second);
    // The read that completed the headers may have brought the start of the body too.
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < length) {
        std::size_t before = data.size();
        if (!readMore()) return;
        body += data.substr(before);
    }
    request.body = body.substr(0, length);
    {
        // Recorded before the handler runs, so a request that is never answered still shows in
        // requests(). The lock ends with this block, which lets the handler call requests()
        // itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    Reply reply = handler_(request);
    if (reply.neverAnswer) {
        // Hold the line until the client hangs up or the server stops.
        char buffer[256];
        while (waitReadable(client, stopPipe_[0]) && SSL_read(ssl, buffer, sizeof buffer) > 0) {}
        return;
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n";
    if (reply.chunks.empty()) {
        response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        writeAll(ssl, response);
    } else {
        response += "Transfer-Encoding: chunked\r\n\r\n";
        if (!writeAll(ssl, response)) return;
        for (const auto& chunk : reply.chunks) {
            char size[32];
            // The size goes out in hexadecimal: a chunk of 26 bytes starts with "1a". Chunks must
            // not be empty, because a size of 0 marks the end of the body.
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            if (!writeAll(ssl, size + chunk + "\r\n")) return;
        }
        writeAll(ssl, "0\r\n\r\n");
    }
    // Sends the TLS closing alert, so the client can tell a complete answer from a cut connection.
    SSL_shutdown(ssl);
}

}  // namespace testsupport
