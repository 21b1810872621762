#pragma once
// A WebSocket client: the HTTP/1.1 upgrade, masked frames out, frames in within limits,
// pings from the server answered in place and our own pings settled by their pongs. It
// speaks TLS to a wss:// address (certificates and host names always verified; trust and
// addresses from PeerSeam) or plain over a stream socket the caller connected itself (a
// local control socket).
//
// Calls block until a deadline on the connection's monotonic clock (`now()`); infinity
// waits as long as the connection lasts. One thread receives at a time; any thread may
// send, ping or close meanwhile: frames never interleave, and close() wakes a blocked
// receive. After any failure the connection is finished. Nothing throws.
#include "VevivaCore/Net/PeerSeam.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veviva::net {

struct WebSocketError {
    enum class Kind {
        badURL,       // not an absolute ws(s) URL with a host
        insecureURL,  // anything but wss
        badHeader,    // a request header that would split into two
        cannotResolveHost,
        cannotConnect,
        secureConnectionFailed,  // TLS handshake, certificate or host name
        handshakeRefused,        // the server did not answer the upgrade as it must
        invalidFrame,            // a frame or message breaks the protocol or a limit
        closed,                  // the server sent a close frame, or this side closed
        timedOut,
        network,  // reading or writing failed, or the connection ended
    };
    Kind kind = Kind::network;
    std::optional<int> closeCode;  // the server's, with `closed`

    bool operator==(const WebSocketError&) const = default;
    // Our own Chinese sentence for the failure; never an address or a token.
    std::string description() const;
};

struct WebSocketMessage {
    bool binary = false;
    std::string payload;
    bool operator==(const WebSocketMessage&) const = default;
};

struct WebSocketSent {
    std::optional<WebSocketError> error;
    bool started = false;  // some byte of the frame left, so the server may have seen it
};

struct WebSocketOptions {
    // Certificates trusted instead of the system's: SSL_CERT_FILE unless given.
    std::optional<std::filesystem::path> certificateAuthorities = PeerSeam::current().certificateBundle;
    // Hosts reached at another address while TLS still checks their names.
    std::vector<ResolveOverride> resolve = PeerSeam::current().resolve;
    // Further request headers; a line break or a colon in a name refuses the connection.
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t maximumHeadBytes = 16'384;
    std::size_t maximumMessageBytes = 8'388'608;
    // For a connection that serves one job: frames and bytes read over its whole life.
    std::optional<int> maximumFrames;
    std::optional<std::size_t> maximumTotalBytes;
    // Seconds on a monotonic clock; empty: the system's.
    std::function<double()> uptime;
    // For a connection whose one thread also sends: every wait watches this descriptor too
    // (an eventfd), and when it is readable, drains it and calls `onWake` with whether a
    // frame may be written now (not while one is half written). `onWake` answers false to
    // end the connection.
    int wakeDescriptor = -1;
    std::function<bool(bool mayWrite)> onWake;
};

class WebSocket;
using WebSocketOpening = std::variant<std::unique_ptr<WebSocket>, WebSocketError>;

class WebSocket {
public:
    static constexpr double noDeadline = std::numeric_limits<double>::infinity();
    static constexpr std::size_t maximumControlPayload = 125;
    static constexpr std::string_view websocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    static constexpr int normalClosure = 1000;
    static constexpr int goingAway = 1001;
    static constexpr int protocolError = 1002;
    // A close code an endpoint may put in its close frame (RFC 6455, 7.4).
    static bool sendableCloseCode(int code);

    enum Opcode : std::uint8_t {
        continuationFrame = 0,
        textFrame = 1,
        binaryFrame = 2,
        closeFrame = 8,
        pingFrame = 9,
        pongFrame = 10,
    };

    // A wss:// URL: name look-up (or the seam's address), TCP, TLS and the upgrade, all
    // within `timeoutSeconds` (the look-up itself aside).
    static WebSocketOpening connect(std::string_view url, double timeoutSeconds, WebSocketOptions options = {});
    // The upgrade over a connected stream socket, plain. The descriptor is taken over
    // (closed on failure too); `host` and `target` go into the request line and head.
    static WebSocketOpening upgrade(int descriptor, std::string_view host, std::string_view target, double deadline,
                                    WebSocketOptions options = {});

    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // The next text or binary message. Pings are answered and pongs settle our pings on
    // the way; a close frame is answered and ends the connection.
    std::variant<WebSocketMessage, WebSocketError> receive(double deadline = noDeadline);
    WebSocketSent send(std::string_view payload, bool binary = false, double deadline = noDeadline);
    // One final frame of any kind (the daemon's tests send their own).
    WebSocketSent sendFrame(std::string_view payload, std::uint8_t opcode, double deadline = noDeadline);

    // Sends a ping. `onPong` is called once: with nothing when its pong arrives (on the
    // receiving thread), else with the failure (at once when the ping cannot be sent, or
    // when the connection ends first). A pong also settles every earlier ping.
    using PongHandler = std::function<void(std::optional<WebSocketError>)>;
    void ping(PongHandler onPong, double deadline = noDeadline);

    // Sends a close frame with `code` (1000 for a code no endpoint may send) when no other
    // frame is half written and the socket takes it at once, then shuts the connection down.
    // Any thread; a second call does nothing.
    void close(int code = goingAway) noexcept;
    bool isFinished() const { return finished_.load(); }

    double now() const;
    int descriptor() const { return fd_; }
    std::size_t bytesRead() const { return bytesRead_; }
    int framesRead() const { return framesRead_; }

    // One frame as a client sends it: final, masked with `mask`.
    static std::string frame(std::string_view payload, std::uint8_t opcode, const std::array<std::uint8_t, 4>& mask);
    // The "Sec-WebSocket-Accept" value the server must answer to `key`.
    static std::string acceptValue(std::string_view key);
    static std::string base64(std::string_view bytes);

private:
    struct Tls;
    enum class Step { done, wantRead, wantWrite, ended, failed };

    WebSocket(int descriptor, std::unique_ptr<Tls> tls, WebSocketOptions options);
    std::optional<WebSocketError> startTls(const std::string& host, double deadline);
    std::optional<WebSocketError> handshake(std::string_view host, std::string_view target, double deadline);
    void sendCloseFrame(int code) noexcept;

    Step tlsStep(Step closed) const;
    Step readSome(char* buffer, std::size_t size, std::size_t& done);
    Step writeSome(const char* buffer, std::size_t size, std::size_t& done);
    std::optional<WebSocketError> waitFor(short events, double deadline);
    // After a read or write step: nothing to do, a wait until the socket is ready, or the end.
    std::optional<WebSocketError> settle(Step step, double deadline);
    std::optional<WebSocketError> writeAll(std::string_view bytes, double deadline, bool& started);
    // Reads until at least `count` bytes are buffered.
    std::optional<WebSocketError> fill(std::size_t count, double deadline);
    std::variant<std::string, WebSocketError> take(std::size_t count, double deadline);
    WebSocketError failure(WebSocketError error);
    WebSocketError failure(WebSocketError::Kind kind) { return failure(WebSocketError{.kind = kind}); }
    void settlePings(std::optional<std::uint64_t> upTo, const std::optional<WebSocketError>& error);

    int fd_ = -1;
    std::unique_ptr<Tls> tls_;
    WebSocketOptions options_;
    std::mutex tlsMutex_;            // one TLS call at a time
    std::mutex writeMutex_;          // one frame on the wire at a time
    std::mutex receiveMutex_;        // one reader
    std::atomic<bool> open_{false};  // the upgrade succeeded: close frames may be sent
    std::atomic<bool> closing_{false};
    std::atomic<bool> finished_{false};
    bool writing_ = false;  // with writeMutex_ held: a frame is on its way

    // The reader's own.
    std::string inbox_;
    std::size_t inboxStart_ = 0;
    std::size_t bytesRead_ = 0;
    int framesRead_ = 0;

    std::mutex pingMutex_;
    std::uint64_t nextPing_ = 1;
    std::map<std::uint64_t, PongHandler> pings_;
    std::optional<WebSocketError> ending_;  // why the connection finished, for late pings
};

}  // namespace veviva::net
