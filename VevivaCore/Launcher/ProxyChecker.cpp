/*
 * Tests a proxy by opening a real tunnel through it to the probe host, and turns the outcome into
 * a ProxyCheckResult with text for the user. The background entry runs the blocking one on an
 * executor and posts the result to the main queue. The blocking check validates the settings,
 * connects a socket, then runs either the HTTP CONNECT or the SOCKS5 exchange over it. Connecting,
 * sending and receiving share one deadline, fixed when the socket object is built. Failures below
 * the entry point travel as exceptions that already hold the message to show.
 */
#include "VevivaCore/Launcher/ProxyChecker.h"

#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace veviva {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Not derived from std::exception, so a handler for that type does not catch it; it needs its own
// catch clause.
struct ProbeFailure {
    std::string message;
};

const char* const timeoutText = "代理协议握手超时；请检查所选协议与端口。";
const char* const closedText = "代理在完成协议握手前关闭了连接。";
const char* const incompleteText = "代理返回了不完整的协议响应；请检查协议。";

// Owns one non-blocking TCP descriptor and the deadline for the whole probe. Copying is disabled
// because the destructor closes the descriptor.
class ProbeSocket {
public:
    ProbeSocket(const std::string& host, std::int64_t port, double timeout) {
        // An infinite or huge limit would overflow the clock's tick count; a year is as good as forever.
        double limit = std::isnan(timeout) ? 0.1 : std::clamp(timeout, 0.1, 365.0 * 86400);
        // Set before the name lookup, so time spent resolving counts against the same limit as the
        // handshake.
        deadline_ =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limit));
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        std::string service = std::to_string(port);
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
            if (list) ::freeaddrinfo(list);
            throw ProbeFailure{"无法解析代理主机：" + host + "。"};
        }
        // Addresses are tried in resolver order and the first to connect is kept. They share one
        // deadline, so time spent on one is gone for the next.
        for (addrinfo* address = list; address; address = address->ai_next) {
            if (tryConnect(address)) break;
        }
        ::freeaddrinfo(list);
        if (fd_ < 0)
            throw ProbeFailure{"无法连接代理 " + host + ":" + std::to_string(port) + "，或连接超时。请先启动代理软件。"};
    }
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    // Called before each send and exact-length read, since the descriptor never blocks by itself.
    // A poll error is reported like a timeout. If the peer hangs up with data still unread, POLLIN
    // is set as well, so those bytes can still be read.
    void wait(short events) {
        int remaining = remainingMilliseconds();
        if (remaining < 1) throw ProbeFailure{timeoutText};
        pollfd entry{fd_, events, 0};
        int result = ::poll(&entry, 1, remaining);
        if (result < 1) throw ProbeFailure{timeoutText};
        if ((entry.revents & events) == 0) throw ProbeFailure{closedText};
    }

    void sendAll(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            wait(POLLOUT);
            // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error instead of a SIGPIPE that could end the
            // process.
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw ProbeFailure{"无法向代理发送协议握手。"};
            sent += static_cast<std::size_t>(n);
        }
    }

    // Returns exactly `count` bytes or throws; a peer that closes early makes recv return 0, which
    // counts as an incomplete reply.
    std::string receive(std::size_t count) {
        std::string buffer(count, '\0');
        std::size_t received = 0;
        while (received < count) {
            wait(POLLIN);
            ssize_t n = ::recv(fd_, buffer.data() + received, count - received, 0);
            if (n <= 0) throw ProbeFailure{incompleteText};
            received += static_cast<std::size_t>(n);
        }
        return buffer;
    }

    std::string readHeaders() {
        std::string bytes;
        for (;;) {
            // Tested before each read, so a header of exactly 8192 bytes is still accepted if its
            // last four bytes are the blank line.
            if (bytes.size() >= 8192) throw ProbeFailure{"HTTP 代理响应头过长或格式无效。"};
            int remaining = remainingMilliseconds();
            if (remaining < 1) throw ProbeFailure{timeoutText};
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, remaining) < 1) throw ProbeFailure{timeoutText};
            if ((entry.revents & POLLIN) == 0) throw ProbeFailure{closedText};
            char byte = 0;
            // Reading byte by byte means nothing after the blank line is taken from the socket.
            if (::recv(fd_, &byte, 1, 0) <= 0) throw ProbeFailure{incompleteText};
            bytes += byte;
            if (bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") == 0) return bytes;
        }
    }

private:
    int remainingMilliseconds() const {
        auto left = std::chrono::duration<double, std::milli>(deadline_ - SteadyClock::now()).count();
        // The cap keeps the cast within int and limits a single poll to 60 s. Fractions are cut
        // off, so 0.9 ms left becomes 0, which callers treat as expired.
        return static_cast<int>(std::clamp(left, 0.0, 60000.0));
    }

    bool tryConnect(const addrinfo* address) {
        fd_ = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd_ < 0) return false;
        // Non-blocking mode lets connect return at once, so the wait for it is governed by the
        // deadline rather than the system's own limit.
        int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        bool connected = false;
        if (::connect(fd_, address->ai_addr, address->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            try {
                wait(POLLOUT);
                int pending = 0;
                socklen_t length = sizeof pending;
                // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
                connected = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
            } catch (const ProbeFailure&) {
                // Swallowed so that the constructor can go on to the next address.
                connected = false;
            }
        }
        if (!connected) {
            ::close(fd_);
            // Marks the descriptor as gone, so the constructor sees the failure and the destructor
            // does not close it again.
            fd_ = -1;
        }
        return connected;
    }

    int fd_ = -1;
    SteadyClock::time_point deadline_;
};

void httpExchange(ProbeSocket& socket, const std::string& target) {
    socket.sendAll("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Connection: close\r\n\r\n");
    std::string header = socket.readHeaders();
    if (!text::isValidUTF8(header)) throw ProbeFailure{"HTTP 代理响应无法解析。"};
    std::string statusLine = header.substr(0, header.find("\r\n"));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits on spaces and drops empty pieces: "HTTP/1.1  200 OK" gives "HTTP/1.1", "200" and
    // "OK".
    while (start <= statusLine.size()) {
        std::size_t end = statusLine.find(' ', start);
        if (end == std::string::npos) end = statusLine.size();
        if (end > start) pieces.push_back(statusLine.substr(start, end - start));
        start = end + 1;
    }
    const char* malformed = "端口已连接，但未返回 HTTP 代理响应；请检查协议。";
    if (pieces.size() < 2 || (pieces[0] != "HTTP/1.0" && pieces[0] != "HTTP/1.1")) throw ProbeFailure{malformed};
    // Any decimal integer that fits 64 bits, with an optional sign, however many digits it has.
    std::string_view code = pieces[1];
    // from_chars accepts a minus but no plus, so "+200" is stripped to 200, while "+-5" keeps its
    // plus and is rejected.
    if (code.size() > 1 && code[0] == '+' && code[1] != '-') code.remove_prefix(1);
    std::int64_t status = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
    // The second test rejects trailing characters, as in "200x".
    if (error != std::errc() || end != code.data() + code.size()) throw ProbeFailure{malformed};
    if (status == 200) return;
    if (status == 407) throw ProbeFailure{"HTTP 代理要求身份验证，第一版暂不支持。"};
    throw ProbeFailure{"HTTP CONNECT 失败（" + std::to_string(status) + "）；端口可达，但代理隧道不可用。"};
}

void socksExchange(ProbeSocket& socket, const std::string& host, int port) {
    // The explicit length is needed because the bytes include a zero, where a plain C string would
    // end. The greeting offers a single method, no authentication.
    socket.sendAll(std::string("\x05\x01\x00", 3));
    std::string method = socket.receive(2);
    if (static_cast<unsigned char>(method[0]) != 5) throw ProbeFailure{"端口已连接，但不是 SOCKS5 协议响应。"};
    if (method[1] != 0) throw ProbeFailure{"SOCKS5 代理不接受无认证连接，第一版暂不支持认证。"};
    std::string request("\x05\x01\x00\x03", 4);
    // The length goes out as one byte, so the host must not exceed 255 bytes. It is sent as a
    // name, leaving its resolution to the proxy.
    request += static_cast<char>(host.size());
    request += host;
    // High byte first: port 443 goes out as 0x01 0xBB.
    request += static_cast<char>((port >> 8) & 0xff);
    request += static_cast<char>(port & 0xff);
    socket.sendAll(request);
    std::string reply = socket.receive(4);
    if (static_cast<unsigned char>(reply[0]) != 5 || reply[2] != 0) throw ProbeFailure{"SOCKS5 隧道响应无效。"};
    int code = static_cast<unsigned char>(reply[1]);
    if (code != 0) throw ProbeFailure{"SOCKS5 隧道建立失败（错误 " + std::to_string(code) + "）；端口可达但代理不可用。"};
    // Reads the rest of the reply, so a truncated one fails: 4 address bytes plus 2 for the port,
    // 16 plus 2, or a length byte followed by that many plus 2.
    switch (static_cast<unsigned char>(reply[3])) {
    case 1: socket.receive(6); break;
    case 3: {
        std::string length = socket.receive(1);
        socket.receive(static_cast<unsigned char>(length[0]) + 2u);
        break;
    }
    case 4: socket.receive(18); break;
    default: throw ProbeFailure{"SOCKS5 返回未知地址类型。"};
    }
}

}  // namespace

ProxyCheckResult ProxyChecker::checkSynchronously(const ProxyConfiguration& configuration) const {
    auto now = [&] { return clock ? clock->now() : std::chrono::system_clock::now(); };
    try {
        // Comes first so that settings that fail validation are reported without any network
        // traffic.
        configuration.validate();
    } catch (const LauncherError& error) {
        return ProxyCheckResult::make(false, now(), error.message(), configuration);
    }
    try {
        ProbeSocket socket(configuration.host, configuration.port, timeout);
        std::string target = probeHost + ":" + std::to_string(probePort);
        if (configuration.protocol == ProxyProtocol::http) httpExchange(socket, target);
        else socksExchange(socket, probeHost, probePort);
        std::string name = configuration.protocol == ProxyProtocol::http ? "HTTP" : "SOCKS5";
        return ProxyCheckResult::make(true, now(), name + " 代理隧道握手成功（" + target + "）；目标 App 流量仍未验证。",
                                      configuration);
    } catch (const ProbeFailure& failure) {
        return ProxyCheckResult::make(false, now(), failure.message, configuration);
    } catch (const std::exception& error) {
        return ProxyCheckResult::make(false, now(), error.what(), configuration);
    }
}

void ProxyChecker::check(const ProxyConfiguration& configuration, BackgroundExecutor& executor,
                         std::shared_ptr<MainQueue> queue, std::function<void(ProxyCheckResult)> completion) const {
    // The task holds its own copies of the checker and settings, so neither has to outlive this
    // call. `mutable` lets the callback be moved on into the queued task.
    executor.run([copy = *this, configuration, queue = std::move(queue), completion = std::move(completion)]() mutable {
        auto result = copy.checkSynchronously(configuration);
        queue->post([completion = std::move(completion), result = std::move(result)] { completion(result); });
    });
}

}  // namespace veviva
