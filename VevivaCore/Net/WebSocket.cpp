// The WebSocket client: TCP and TLS for wss, the upgrade, frames and their limits, pings.
#include "VevivaCore/Net/WebSocket.h"

#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Text.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace veviva::net {
namespace {

using Kind = WebSocketError::Kind;

// The default clock for deadlines. Being monotonic, it does not jump when the system time is set.
double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Supplies the handshake key and the mask of each frame. An empty result must end the operation.
std::optional<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    // Without randomness, never send a predictable key or mask.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) return std::nullopt;
    return bytes;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string trimmedSpaces(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// The bytes 03 E8 give 3 * 256 + 232 = 1000. Looping with unsigned char avoids sign extension, and
// eight bytes are the most that fit.
std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    return value;
}

// The reverse of bigEndian: 1000 in two bytes gives shifts of 8 and 0, hence 03 E8. Bits above the
// given count of bytes are dropped.
std::string bigEndianBytes(std::uint64_t value, int count) {
    std::string out;
    for (int shift = 8 * (count - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

bool splitsLines(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// MARK: a socket BIO whose writes never raise SIGPIPE

int bioWrite(BIO* bio, const char* data, int length) {
    // The retry flag is how OpenSSL tells a full socket buffer from a broken connection. It has to
    // be cleared before each attempt and set again only when trying later makes sense.
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int length) {
    // Same contract as bioWrite, for reading: a would-block result sets the retry flag, while 0,
    // the end of the stream, leaves it clear.
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::recv(fd, data, static_cast<std::size_t>(length), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and treats 0 as a failure. Writes go straight to
// the socket, so there is nothing to do except report success.
long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
    // A BIO not marked as initialised refuses reads and writes.
    BIO_set_init(bio, 1);
    return 1;
}

// One method table serves each connection and lives as long as the process. If creating it failed,
// the null is kept, and startTls checks for it.
BIO_METHOD* noSignalSocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zadadizu socket");
        if (!made) return made;
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_ctrl(made, bioControl);
        BIO_meth_set_create(made, bioCreate);
        return made;
    }();
    return method;
}

// Takes IPv6 without brackets, which connect has already removed.
bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::string WebSocketError::description() const {
    switch (kind) {
    case Kind::badURL: return "长连接地址无效。";
    case Kind::insecureURL: return "长连接只能使用加密的 wss 地址。";
    case Kind::badHeader: return "请求头无效。";
    case Kind::cannotResolveHost: return "找不到服务器。";
    case Kind::cannotConnect: return "无法连接到服务器。";
    case Kind::secureConnectionFailed: return "无法建立安全连接。";
    case Kind::handshakeRefused: return "服务器拒绝了长连接。";
    case Kind::invalidFrame: return "服务器发来的数据无法识别。";
    case Kind::closed: return "长连接已关闭。";
    case Kind::timedOut: return "连接超时。";
    case Kind::network: return "网络连接出错。";
    }
    return "网络连接出错。";
}

// Owns both OpenSSL objects; freeing ssl also frees the BIO attached to it. The descriptor is not
// closed here, since it belongs to the WebSocket.
struct WebSocket::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
    }
};

WebSocket::WebSocket(int descriptor, std::unique_ptr<Tls> tls, WebSocketOptions options)
    : fd_(descriptor), tls_(std::move(tls)), options_(std::move(options)) {}

WebSocket::~WebSocket() {
    // The order matters: the close frame still needs the TLS session, and the session's BIO still
    // refers to the descriptor, so the descriptor goes last.
    close();
    tls_.reset();
    if (fd_ >= 0) {
        // Bytes of the peer's left unread would make the kernel answer the close with a reset,
        // and a reset can throw away our close frame before the peer has read it.
        char unread[4096];
        // Bounded at 64 reads of 4096 bytes, 262144 in total, so a peer that keeps sending cannot
        // hold up the destructor.
        for (int i = 0; i < 64 && ::recv(fd_, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {}
        ::close(fd_);
    }
}

// Deadlines are points on this clock. Whoever passes one in must take it from the same source, the
// uptime option when it is set.
double WebSocket::now() const { return options_.uptime ? options_.uptime() : monotonicSeconds(); }

// MARK: opening

WebSocketOpening WebSocket::connect(std::string_view text, double timeoutSeconds, WebSocketOptions options) {
    // Refuses bad input first, then looks up the name, tries its addresses in turn, and runs TLS
    // and the upgrade on the first one that connects. A single deadline covers the waits in these
    // stages. On an error return the unique_ptr destroys the socket, which closes its descriptor.
    auto url = Url::parse(text);
    if (!url) return WebSocketError{.kind = Kind::badURL};
    // Compared as written, like the HTTP client: the scheme decides whether a ticket may travel.
    if (url->scheme != "wss") return WebSocketError{.kind = Kind::insecureURL};
    if (url->host.empty() || url->fragment) return WebSocketError{.kind = Kind::badURL};
    for (const auto& [name, value] : options.headers)
        if (name.empty() || splitsLines(name) || name.find(':') != std::string::npos || splitsLines(value))
            return WebSocketError{.kind = Kind::badHeader};

    const int port = url->port.value_or(443);
    std::string host = url->host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::string target = url->path.empty() ? "/" : url->path;
    if (url->query) target += "?" + *url->query;
    std::string hostHeader = url->host + (port == 443 ? "" : ":" + std::to_string(port));

    // The same choice of clock as now(), written out because no WebSocket exists yet to ask.
    const double deadline = (options.uptime ? options.uptime() : monotonicSeconds()) + timeoutSeconds;

    // The seam's address, else the name's own addresses.
    PeerSeam seam{.certificateBundle = std::nullopt, .resolve = options.resolve};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An override changes only where the connection goes. The certificate check and the Host
    // header go on using the name from the URL.
    const std::string lookedUp = seam.addressFor(host, port).value_or(host);
    if (::getaddrinfo(lookedUp.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return WebSocketError{.kind = Kind::cannotResolveHost};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    std::optional<WebSocketError> lastFailure;
    std::unique_ptr<WebSocket> socket;
    for (addrinfo* address = found; address && !socket; address = address->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is done
        // in waitFor, under the deadline.
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0) continue;
        // Takes over the descriptor at once, so each continue below closes it.
        std::unique_ptr<WebSocket> attempt(new WebSocket(fd, nullptr, options));
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastFailure = WebSocketError{.kind = Kind::cannotConnect};
                continue;
            }
            if (auto waited = attempt->waitFor(POLLOUT, deadline)) {
                lastFailure = waited;
                // The deadline is shared, so further addresses would time out immediately.
                if (waited->kind == Kind::timedOut) break;
                continue;
            }
            // A writable socket means only that the attempt is over; SO_ERROR says whether it
            // succeeded.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                lastFailure = WebSocketError{.kind = Kind::cannotConnect};
                continue;
            }
        }
        socket = std::move(attempt);
    }
    if (!socket) return lastFailure.value_or(WebSocketError{.kind = Kind::cannotConnect});

    if (auto failed = socket->startTls(host, deadline)) return *failed;
    if (auto failed = socket->handshake(hostHeader, target, deadline)) return *failed;
    return socket;
}

WebSocketOpening WebSocket::upgrade(int descriptor, std::string_view host, std::string_view target, double deadline,
                                    WebSocketOptions options) {
    // Owns the descriptor from the moment of the call, so it is closed on this early return too. A
    // blank or line break in the target would change the request line. No TLS is set up here:
    // bytes go over the descriptor as it is.
    if (splitsLines(host) || !target.starts_with('/') || target.find_first_of(" \r\n") != std::string_view::npos) {
        ::close(descriptor);
        return WebSocketError{.kind = Kind::badURL};
    }
    std::unique_ptr<WebSocket> socket(new WebSocket(descriptor, nullptr, std::move(options)));
    if (auto failed = socket->handshake(host, target, deadline)) return *failed;
    return socket;
}

// Builds the session in a local object and stores it in tls_ only after the peer has been
// verified. On an early return that local frees whatever exists so far.
std::optional<WebSocketError> WebSocket::startTls(const std::string& host, double deadline) {
    auto tls = std::make_unique<Tls>();
    tls->context = SSL_CTX_new(TLS_client_method());
    BIO_METHOD* method = noSignalSocketMethod();
    if (!tls->context || !method) return failure(Kind::secureConnectionFailed);
    SSL_CTX_set_min_proto_version(tls->context, TLS1_2_VERSION);
    // With this mode the handshake itself fails when the certificate chain does not verify.
    SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(tls->context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A given bundle replaces the default store instead of adding to it, and a bundle that cannot
    // be loaded fails the connection rather than falling back.
    if (options_.certificateAuthorities) {
        if (SSL_CTX_load_verify_locations(tls->context, options_.certificateAuthorities->c_str(), nullptr) != 1)
            return failure(Kind::secureConnectionFailed);
    } else if (SSL_CTX_set_default_verify_paths(tls->context) != 1) {
        return failure(Kind::secureConnectionFailed);
    }
    tls->ssl = SSL_new(tls->context);
    BIO* bio = BIO_new(method);
    if (!tls->ssl || !bio) {
        // The BIO belongs to this function until SSL_set_bio takes it, so it has to be freed by
        // hand here.
        if (bio) BIO_free(bio);
        return failure(Kind::secureConnectionFailed);
    }
    // The descriptor travels in the BIO's data pointer, where bioRead and bioWrite pick it up.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
    SSL_set_bio(tls->ssl, bio, bio);
    // Partial writes let SSL_write_ex report progress before the whole buffer is sent, which the
    // loop in writeAll relies on. The second mode allows a retry from a different buffer address.
    SSL_set_mode(tls->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    X509_VERIFY_PARAM* parameters = SSL_get0_param(tls->ssl);
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's IP entries and sent without a server name,
    // because that extension carries DNS names only. A host name is both sent and checked.
    bool named = isAddressLiteral(host)
                     ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1
                     : SSL_set_tlsext_host_name(tls->ssl, host.c_str()) == 1 && SSL_set1_host(tls->ssl, host.c_str()) == 1;
    if (!named) return failure(Kind::secureConnectionFailed);

    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an old entry could make a mere
        // wait look like a failure.
        ERR_clear_error();
        const int result = SSL_connect(tls->ssl);
        if (result == 1) break;
        const int error = SSL_get_error(tls->ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return failure(Kind::secureConnectionFailed);
        if (auto waited = settle(error == SSL_ERROR_WANT_READ ? Step::wantRead : Step::wantWrite, deadline))
            return failure(*waited);
    }
    // The verify result is also X509_V_OK when the peer sent no certificate, hence the second
    // test.
    if (SSL_get_verify_result(tls->ssl) != X509_V_OK || !SSL_get0_peer_certificate(tls->ssl))
        return failure(Kind::secureConnectionFailed);
    tls_ = std::move(tls);
    return std::nullopt;
}

// MARK: handshake

std::string WebSocket::base64(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the terminating zero that
    // EVP_EncodeBlock writes. For 16 bytes that is 4 * 6 + 1 = 25, cut back to 24 below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// What the server must answer to prove that it understood the upgrade: the SHA-1 of key and GUID,
// whose 20 bytes become 28 base64 characters.
std::string WebSocket::acceptValue(std::string_view key) {
    std::string input(key);
    input += websocketGUID;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Sends the upgrade request, reads up to the blank line and accepts the reply only if status,
// accept value, Upgrade and Connection all fit. A mismatch ends the connection.
std::optional<WebSocketError> WebSocket::handshake(std::string_view host, std::string_view target, double deadline) {
    auto nonce = randomBytes(16);
    if (!nonce) return failure(Kind::network);
    const std::string key = base64(*nonce);
    std::string requestHead = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : options_.headers) requestHead += name + ": " + value + "\r\n";
    requestHead += "\r\n";
    {
        std::lock_guard lock(writeMutex_);
        bool started = false;
        // While this is set, waitFor tells the wake handler that a write is in progress.
        writing_ = true;
        auto failed = writeAll(requestHead, deadline, started);
        writing_ = false;
        if (failed) return failure(*failed);
    }

    // The head alone is taken from the buffer: a first frame right behind it stays there.
    std::size_t headEnd = std::string::npos;
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t available = inbox_.size() - inboxStart_;
        const std::size_t window = std::min(available, options_.maximumHeadBytes);
        std::string_view buffered(inbox_.data() + inboxStart_, window);
        // Resumes three bytes before the part already searched, because the four-byte terminator
        // may be split between two reads. With 100 bytes scanned, the search starts at 97.
        auto at = buffered.find("\r\n\r\n", scanned >= 3 ? scanned - 3 : 0);
        if (at != std::string_view::npos) {
            headEnd = at + 4;
            break;
        }
        scanned = window;
        if (available >= options_.maximumHeadBytes) return failure(Kind::invalidFrame);
        // Asking for one byte more than is buffered makes fill read at least once, so the loop
        // always advances or fails.
        if (auto failed = fill(available + 1, deadline)) return failure(*failed);
    }
    const std::string head = inbox_.substr(inboxStart_, headEnd);
    inboxStart_ += headEnd;
    // The head counts towards maximumTotalBytes, just as the bytes handed out by take do.
    bytesRead_ += headEnd;

    // Invalid UTF-8 becomes U+FFFD, as the head is decoded before it is read.
    const std::string decoded = text::fromCodePoints(text::codePoints(head));
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        auto at = decoded.find("\r\n", start);
        if (at == std::string::npos) {
            lines.push_back(decoded.substr(start));
            break;
        }
        lines.push_back(decoded.substr(start, at - start));
        start = at + 2;
    }
    std::map<std::string, std::string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        // Skips lines without a colon and those with an empty name or nothing after the colon.
        // When a name repeats, the last value wins.
        if (colon == std::string::npos || colon == 0 || colon + 1 == lines[i].size()) continue;
        headers[text::lowercasedASCII(lines[i].substr(0, colon))] = trimmedSpaces(lines[i].substr(colon + 1));
    }
    auto header = [&](const char* name) -> std::optional<std::string> {
        auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    };
    if (lines.empty() || !lines.front().starts_with("HTTP/1.1 101 ")) return failure(Kind::handshakeRefused);
    // A missing header gives an empty optional, which is unequal to any string and is therefore
    // refused too.
    if (headers.empty() || header("sec-websocket-accept") != acceptValue(key)) return failure(Kind::handshakeRefused);
    auto upgradeValue = header("upgrade");
    if (!upgradeValue || text::lowercasedASCII(*upgradeValue) != "websocket") return failure(Kind::handshakeRefused);
    bool upgrades = false;
    if (auto connection = header("connection")) {
        const std::string lowered = text::lowercasedASCII(*connection);
        // Connection is a comma-separated list: "keep-alive, Upgrade" yields "keep-alive" and
        // "upgrade", and one match is enough. The bound includes the size so that the last item is
        // handled, after which start passes the end.
        for (std::size_t start = 0; start <= lowered.size();) {
            auto comma = lowered.find(',', start);
            if (comma == std::string::npos) comma = lowered.size();
            if (comma > start && trimmedSpaces(std::string_view(lowered).substr(start, comma - start)) == "upgrade")
                upgrades = true;
            start = comma + 1;
        }
    }
    if (!upgrades) return failure(Kind::handshakeRefused);
    // Set only after a complete upgrade. Until then sendCloseFrame does nothing, so a refused
    // handshake is not followed by a WebSocket frame.
    open_ = true;
    return std::nullopt;
}

// MARK: bytes

// What a TLS call that did not finish asks for; a peer's orderly close is `closed`.
WebSocket::Step WebSocket::tlsStep(Step closed) const {
    // The 0 stands for the failed result of the _ex calls. It must be asked right after the failed
    // call, while the caller still holds tlsMutex_.
    switch (SSL_get_error(tls_->ssl, 0)) {
    case SSL_ERROR_WANT_READ: return Step::wantRead;
    case SSL_ERROR_WANT_WRITE: return Step::wantWrite;
    case SSL_ERROR_ZERO_RETURN: return closed;
    default: return Step::failed;
    }
}

// One attempt that does not wait: the Step says what to do next, and done how many bytes arrived.
WebSocket::Step WebSocket::readSome(char* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (tls_) {
        // An SSL object must not be used by two threads at once. The lock covers this one call and
        // not the waiting in settle, so an idle reader does not hold up writers.
        std::lock_guard lock(tlsMutex_);
        ERR_clear_error();
        if (SSL_read_ex(tls_->ssl, buffer, size, &done) == 1) return Step::done;
        return tlsStep(Step::ended);
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n > 0) {
            done = static_cast<std::size_t>(n);
            return Step::done;
        }
        if (n == 0) return Step::ended;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::wantRead : Step::failed;
    }
}

WebSocket::Step WebSocket::writeSome(const char* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (tls_) {
        std::lock_guard lock(tlsMutex_);
        ERR_clear_error();
        if (SSL_write_ex(tls_->ssl, buffer, size, &done) == 1) return Step::done;
        // When writing, the peer's orderly close is a failure, whereas for a read it is the end of
        // the stream.
        return tlsStep(Step::failed);
    }
    for (;;) {
        ssize_t n = ::send(fd_, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done = static_cast<std::size_t>(n);
            return Step::done;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::wantWrite : Step::failed;
    }
}

// An empty result means that the caller should try its read or write again, not that bytes are
// certain to move. The closing flag and the deadline are examined on every round.
std::optional<WebSocketError> WebSocket::waitFor(short events, double deadline) {
    for (;;) {
        if (closing_.load()) return WebSocketError{.kind = Kind::closed};
        // The wait is rounded up to at least 1 ms, so poll does not spin: 0.2504 s becomes 251 ms
        // and 5 s becomes 1000. An infinite deadline waits without a timeout, until the socket or
        // the wake descriptor stirs. The negated test treats NaN as expired.
        const double remaining = deadline - now();
        if (!(remaining > 0)) return WebSocketError{.kind = Kind::timedOut};
        // In steps of at most a second, so a deadline on another clock is seen in time.
        const int milliseconds =
            std::isinf(remaining) ? -1 : static_cast<int>(std::clamp(std::ceil(remaining * 1000), 1.0, 1000.0));
        pollfd entries[2] = {{.fd = fd_, .events = events, .revents = 0},
                             {.fd = options_.wakeDescriptor, .events = POLLIN, .revents = 0}};
        const nfds_t count = options_.wakeDescriptor >= 0 ? 2 : 1;
        const int result = ::poll(entries, count, milliseconds);
        if (result < 0 && errno != EINTR) return WebSocketError{.kind = Kind::network};
        if (result > 0 && count == 2 && entries[1].revents != 0) {
            std::uint64_t drained = 0;
            // Empties the descriptor so that one signal is handled once. The loop ends when a read
            // yields nothing, so the descriptor has to be non-blocking.
            while (::read(options_.wakeDescriptor, &drained, sizeof drained) > 0) {}
            // The argument is false while a frame or request is being written. An answer of false
            // ends the wait as closed.
            if (options_.onWake && !options_.onWake(!writing_)) return WebSocketError{.kind = Kind::closed};
            // The socket may have become ready in the same poll; the next round reports it at
            // once.
            continue;
        }
        // Ready, hung up or failed: the next read or write tells which.
        if (result > 0) return std::nullopt;
    }
}

// Loops over partial writes until everything is out or a step fails. The started flag is set as
// soon as one byte has left, so a caller can tell an untouched message from one the peer may have
// seen in part.
std::optional<WebSocketError> WebSocket::writeAll(std::string_view bytes, double deadline, bool& started) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        std::size_t done = 0;
        const Step step = writeSome(bytes.data() + written, bytes.size() - written, done);
        if (done > 0) started = true;
        written += done;
        if (auto failed = settle(step, deadline)) return failed;
    }
    return std::nullopt;
}

// Turns the outcome of one attempt into a wait, a go-ahead or an error. After a close of our own,
// a broken stream is reported as closed and not as a network fault.
std::optional<WebSocketError> WebSocket::settle(Step step, double deadline) {
    switch (step) {
    case Step::done: return std::nullopt;
    case Step::wantRead: return waitFor(POLLIN, deadline);
    case Step::wantWrite: return waitFor(POLLOUT, deadline);
    case Step::ended:
    case Step::failed: break;
    }
    return WebSocketError{.kind = closing_.load() ? Kind::closed : Kind::network};
}

// Makes at least count unread bytes available behind inboxStart_. It may read more than asked, and
// the surplus stays for later calls.
std::optional<WebSocketError> WebSocket::fill(std::size_t count, double deadline) {
    constexpr std::size_t chunk = 65'536;
    while (inbox_.size() - inboxStart_ < count) {
        // Consumed bytes are dropped only when they exceed one chunk and half the buffer, so
        // moving the rest stays cheap relative to what was read. With 70000 of 100000 bytes
        // consumed, the remaining 30000 move to the front.
        if (inboxStart_ > chunk && inboxStart_ * 2 > inbox_.size()) {
            inbox_.erase(0, inboxStart_);
            inboxStart_ = 0;
        }
        const std::size_t old = inbox_.size();
        // Grows the buffer to read straight into it, then cuts it to what arrived. After a read
        // without data its old size is restored.
        inbox_.resize(old + chunk);
        std::size_t done = 0;
        const Step step = readSome(inbox_.data() + old, chunk, done);
        inbox_.resize(old + done);
        if (auto failed = settle(step, deadline)) return failed;
    }
    return std::nullopt;
}

std::variant<std::string, WebSocketError> WebSocket::take(std::size_t count, double deadline) {
    // Checked before reading, so an announced length beyond the limit is not buffered. With a
    // limit of 1000 and 990 bytes taken, a request for 20 is refused. Testing count alone first
    // keeps a huge value out of the sum, which could wrap.
    if (options_.maximumTotalBytes &&
        (count > *options_.maximumTotalBytes || bytesRead_ + count > *options_.maximumTotalBytes))
        return WebSocketError{.kind = Kind::invalidFrame};
    if (auto failed = fill(count, deadline)) return *failed;
    std::string bytes = inbox_.substr(inboxStart_, count);
    inboxStart_ += count;
    bytesRead_ += count;
    return bytes;
}

// The common end of a connection: marks it finished, shuts the socket down once and settles the
// waiting pings. The descriptor stays open until the destructor, as other threads may still be
// using it. The returned error can differ from the one passed in, because the first recorded
// reason is kept.
WebSocketError WebSocket::failure(WebSocketError error) {
    bool first = !finished_.exchange(true);
    if (first) {
        // The peer learns at once that we are gone; a blocked call elsewhere wakes up.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    settlePings(std::nullopt, error);
    // The first reason stands: a close of ours is not turned into the server's answer to it.
    std::lock_guard lock(pingMutex_);
    return ending_.value_or(error);
}

// MARK: frames

std::string WebSocket::frame(std::string_view payload, std::uint8_t opcode, const std::array<std::uint8_t, 4>& mask) {
    std::string out;
    // The longest header takes 14 bytes: two fixed, eight of length and four of mask.
    out.reserve(payload.size() + 14);
    // The high bit marks a final frame; outgoing messages are not split into fragments.
    out += static_cast<char>(0x80 | opcode);
    const std::uint64_t length = payload.size();
    // The high bit of the length byte announces the mask. A length of 125 fits in it as FD, 300 is
    // written as FE 01 2C, and from 65536 on FF is followed by eight bytes.
    if (length < 126) {
        out += static_cast<char>(0x80 | length);
    } else if (length <= 65'535) {
        out += static_cast<char>(0xFE);
        out += bigEndianBytes(length, 2);
    } else {
        out += static_cast<char>(0xFF);
        out += bigEndianBytes(length, 8);
    }
    for (auto byte : mask) out += static_cast<char>(byte);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
    return out;
}

WebSocketSent WebSocket::send(std::string_view payload, bool binary, double deadline) {
    return sendFrame(payload, binary ? binaryFrame : textFrame, deadline);
}

WebSocketSent WebSocket::sendFrame(std::string_view payload, std::uint8_t opcode, double deadline) {
    // Refused before anything is written: the connection stays usable.
    if (payload.size() > options_.maximumMessageBytes || (opcode >= 8 && payload.size() > maximumControlPayload))
        return {.error = WebSocketError{.kind = Kind::invalidFrame}};
    // A fresh mask for every frame, as the protocol requires of clients.
    auto key = randomBytes(4);
    if (!key) return {.error = failure(Kind::network)};
    std::array<std::uint8_t, 4> mask{};
    for (std::size_t i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>((*key)[i]);
    const std::string bytes = frame(payload, opcode, mask);

    WebSocketSent sent;
    std::optional<WebSocketError> failed;
    {
        // Held for the whole frame, so that frames from different threads cannot mix on the wire.
        // The state is checked after the lock is taken, since the connection may have ended during
        // the wait for it.
        std::lock_guard lock(writeMutex_);
        if (finished_.load() || closing_.load()) {
            std::lock_guard pingLock(pingMutex_);
            return {.error = ending_.value_or(WebSocketError{.kind = Kind::closed})};
        }
        writing_ = true;
        // Any failure here, a timeout included, ends the connection: the peer may hold part of a
        // frame, and nothing else could follow it.
        failed = writeAll(bytes, deadline, sent.started);
        writing_ = false;
    }
    // Outside the lock: a pong handler settled here may send again.
    if (failed) sent.error = failure(*failed);
    return sent;
}

// Sends a numbered ping whose handler runs once, with no error on the pong or with the reason when
// the connection ends. Pongs are noticed only while receive is running. The deadline limits the
// sending, not the wait for the answer.
void WebSocket::ping(PongHandler onPong, double deadline) {
    std::uint64_t id = 0;
    {
        std::unique_lock lock(pingMutex_);
        // Checked under the lock with which settlePings records the end and empties the list, so a
        // handler cannot be added after that sweep and be left waiting.
        if (ending_ || finished_.load()) {
            WebSocketError error = ending_.value_or(WebSocketError{.kind = Kind::closed});
            lock.unlock();
            onPong(error);
            return;
        }
        id = nextPing_++;
        // Registered before the ping goes out, so that even an immediate pong finds its handler.
        pings_.emplace(id, std::move(onPong));
    }
    // A failed send settles the handler through the connection's end.
    sendFrame(bigEndianBytes(id, 8), pingFrame, deadline);
}

// A pong answers its own ping and the earlier ones: with 4, 5 and 6 waiting, pong 5 settles 4 and
// 5. Without upTo every waiting handler is settled.
void WebSocket::settlePings(std::optional<std::uint64_t> upTo, const std::optional<WebSocketError>& error) {
    // Handlers are moved out and called after the lock is released, because one may call ping
    // again and would need pingMutex_.
    std::vector<PongHandler> settled;
    {
        std::lock_guard lock(pingMutex_);
        if (error && !ending_) ending_ = error;
        auto end = upTo ? pings_.upper_bound(*upTo) : pings_.end();
        for (auto it = pings_.begin(); it != end; ++it) settled.push_back(std::move(it->second));
        pings_.erase(pings_.begin(), end);
    }
    for (auto& handler : settled)
        if (handler) handler(error);
}

std::variant<WebSocketMessage, WebSocketError> WebSocket::receive(double deadline) {
    // One reader at a time: the inbox and the counters are used without any other lock, and two
    // readers would tear frames apart.
    std::lock_guard lock(receiveMutex_);
    if (finished_.load()) {
        std::lock_guard pingLock(pingMutex_);
        return ending_.value_or(WebSocketError{.kind = Kind::closed});
    }
    // Fragments gather here across rounds. Control frames arriving between them are handled
    // without touching it.
    WebSocketMessage message;
    bool fragmented = false;
    for (;;) {
        // Counts each frame over the life of the connection, control frames included, and not per
        // message.
        ++framesRead_;
        if (options_.maximumFrames && framesRead_ > *options_.maximumFrames) return failure(Kind::invalidFrame);
        auto head = take(2, deadline);
        if (auto* failed = std::get_if<WebSocketError>(&head)) return failure(*failed);
        const std::string& bytes = std::get<std::string>(head);
        const auto first = static_cast<std::uint8_t>(bytes[0]);
        const auto second = static_cast<std::uint8_t>(bytes[1]);
        // Reserved bits need an extension we never asked for; servers never mask.
        if ((first & 0x70) != 0 || (second & 0x80) != 0) return failure(Kind::invalidFrame);
        // Values up to 125 are the length itself; 126 and 127 announce two or eight further bytes.
        // Thus 7E 01 2C means 300.
        std::uint64_t length = second & 0x7F;
        if (length >= 126) {
            auto extended = take(length == 126 ? 2 : 8, deadline);
            if (auto* failed = std::get_if<WebSocketError>(&extended)) return failure(*failed);
            length = bigEndian(std::get<std::string>(extended));
        }
        // Tested before the payload is read. Comparing length alone first matters because a 64-bit
        // value from the peer could wrap the sum. The sum limits the whole message, not just one
        // fragment.
        if (length > options_.maximumMessageBytes || message.payload.size() + length > options_.maximumMessageBytes)
            return failure(Kind::invalidFrame);
        const bool final = (first & 0x80) != 0;
        const std::uint8_t opcode = first & 0x0F;
        if (opcode >= 8 && (!final || length > maximumControlPayload)) return failure(Kind::invalidFrame);
        auto body = take(static_cast<std::size_t>(length), deadline);
        if (auto* failed = std::get_if<WebSocketError>(&body)) return failure(*failed);
        std::string& payload = std::get<std::string>(body);

        switch (opcode) {
        case continuationFrame:
        case textFrame:
        case binaryFrame:
            // A continuation is valid only inside a fragmented message, and a new text or binary
            // frame only outside one.
            if ((opcode == continuationFrame) != fragmented) return failure(Kind::invalidFrame);
            if (opcode == binaryFrame) message.binary = true;
            message.payload += payload;
            if (!final) {
                fragmented = true;
                continue;
            }
            return message;
        case closeFrame: {
            std::optional<int> code;
            if (payload.size() >= 2) code = static_cast<int>(bigEndian(payload.substr(0, 2)));
            // Answered with 1000, or 1002 when the peer's close itself breaks the protocol: a
            // one-byte body or a code no endpoint may send (0–999, 1004–1006, 1015, 1016–2999,
            // 5000 and up).
            const bool broken = payload.size() == 1 || (code && !WebSocket::sendableCloseCode(*code));
            sendCloseFrame(broken ? protocolError : normalClosure);
            // Makes a later close() return at once, so it does not send a second close frame.
            closing_ = true;
            // Reports the peer's code as received, even an invalid one; it stays empty when the
            // body was shorter than two bytes.
            return failure(WebSocketError{.kind = Kind::closed, .closeCode = code});
        }
        case pingFrame: {
            // The pong repeats the ping's payload and goes through the normal send path, so it
            // waits for a frame another thread is writing and shares this call's deadline.
            auto sent = sendFrame(payload, pongFrame, deadline);
            if (sent.error) return *sent.error;
            continue;
        }
        case pongFrame:
            // Our pings carry an eight-byte number, so a pong of another length cannot answer one
            // and is ignored.
            if (payload.size() == 8) settlePings(bigEndian(payload), std::nullopt);
            continue;
        default: return failure(Kind::invalidFrame);
        }
    }
}

// Applied in both directions: to codes the peer sends and to the one given to close().
bool WebSocket::sendableCloseCode(int code) {
    if (code >= 3000 && code <= 4999) return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

// May be called repeatedly and from another thread; only the first call acts. Setting closing_
// makes waits elsewhere end with closed at their next check.
void WebSocket::close(int code) noexcept {
    if (!sendableCloseCode(code)) code = normalClosure;
    if (closing_.exchange(true)) return;
    {
        std::lock_guard lock(pingMutex_);
        // Recorded before the socket is touched, so calls that fail because of this shutdown
        // report closed and not a network error.
        if (!ending_) ending_ = WebSocketError{.kind = Kind::closed};
    }
    sendCloseFrame(code);
    failure(Kind::closed);
}

void WebSocket::sendCloseFrame(int code) noexcept {
    // Only on an open connection, and only when it can go at once and whole: never wait,
    // never split another frame.
    if (!open_.load() || finished_.load() || !writeMutex_.try_lock()) return;
    if (auto key = randomBytes(4)) {
        std::array<std::uint8_t, 4> mask{};
        for (std::size_t i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>((*key)[i]);
        // The body is the code in two bytes, so the frame is 2 + 4 + 2 = 8 bytes long.
        const std::string bytes = frame(bigEndianBytes(static_cast<std::uint64_t>(code) & 0xFFFF, 2), closeFrame, mask);
        std::size_t done = 0;
        writeSome(bytes.data(), bytes.size(), done);
        if (tls_) {
            std::lock_guard lock(tlsMutex_);
            ERR_clear_error();
            // Sends the TLS closing notice after the frame. It is called once, without waiting for
            // the peer's own notice.
            SSL_shutdown(tls_->ssl);
        }
    }
    writeMutex_.unlock();
}

}  // namespace veviva::net
