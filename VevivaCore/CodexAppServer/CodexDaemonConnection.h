#pragma once
// One short connection to a running Codex app-server's control socket: the socket file
// and its folder are checked, the socket is upgraded to a WebSocket (net::WebSocket, with
// limits for one job), and JSON-RPC requests then go out one at a time as text frames. We
// only observe: notifications are ignored and every request the server sends is refused.
//
// Everything blocks the calling thread and ends at one deadline taken when the connection
// is made. Failures are reported with the desktop IPC's error kinds and texts; a message
// that is not JSON, or params that cannot be written as JSON, throw nlohmann's own error.
// A connection serves one job, from one thread at a time; after any error it is closed.
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"
#include "VevivaCore/Net/WebSocket.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class CodexDaemonConnection {
public:
    struct Options {
        CodexDesktopIPCSession::Uptime uptime;  // empty: the system's monotonic clock
        // Blocks for the given seconds between confirmation attempts; empty: sleeps.
        std::function<void(double)> pause;
        // Runs after the socket file passed its first checks, just before connecting.
        std::function<void()> beforeConnect;
    };

    static constexpr std::size_t maximumHeadBytes = 16'384;
    static constexpr int maximumFrames = 512;
    static constexpr std::size_t maximumMessageBytes = 8'388'608;
    static constexpr std::size_t maximumTotalBytes = 33'554'432;
    static constexpr std::size_t maximumControlPayload = net::WebSocket::maximumControlPayload;
    static constexpr std::string_view websocketGUID = net::WebSocket::websocketGUID;

    enum Opcode : std::uint8_t {
        continuationFrame = net::WebSocket::continuationFrame,
        textFrame = net::WebSocket::textFrame,
        binaryFrame = net::WebSocket::binaryFrame,
        closeFrame = net::WebSocket::closeFrame,
        pingFrame = net::WebSocket::pingFrame,
        pongFrame = net::WebSocket::pongFrame,
    };

    // Opens the socket and performs the WebSocket handshake. Throws CodexDesktopIPCError;
    // nothing stays open on failure.
    CodexDaemonConnection(const std::filesystem::path& socketURL, double timeoutSeconds, Options options = {});
    ~CodexDaemonConnection();
    CodexDaemonConnection(const CodexDaemonConnection&) = delete;
    CodexDaemonConnection& operator=(const CodexDaemonConnection&) = delete;

    // One request; the "result" object of its response. `mutation` marks a request that
    // changes something: once a byte of it left, any failure but a rejection becomes
    // submissionUnconfirmed, since the server may have carried it out.
    Json request(const std::string& method, const Json& params, bool mutation);
    // The JSON-RPC handshake; the server must serve `home` (links resolved on both sides).
    void initialize(const std::filesystem::path& home);

    // Answering asynchronous questions of a running turn.
    // Proves the draft may be sent now; the running turn's id.
    std::string validateQuestions(const std::string& threadID, const CodexAnswerDraft& draft);
    // Every item of one turn, oldest first (at most 16 pages).
    std::vector<Json> items(const std::string& threadID, const std::string& turnID);
    // Whether the turn's items show the draft's reply as accepted, within five listings.
    bool confirmsReply(const std::string& threadID, const std::string& turnID, const CodexAnswerDraft& draft);

    // Shuts the socket down both ways and closes it; a second call does nothing.
    void close() noexcept;

    // One frame as sent: final, masked with `mask`.
    static std::string frame(std::string_view payload, std::uint8_t opcode, const std::array<std::uint8_t, 4>& mask) {
        return net::WebSocket::frame(payload, opcode, mask);
    }
    // The "Sec-WebSocket-Accept" value the server must answer to `key`.
    static std::string acceptValue(std::string_view key) { return net::WebSocket::acceptValue(key); }

    // Low-level steps, public for tests of the framing.
    void sendFrame(std::string_view payload, std::uint8_t opcode, bool& started);
    Json receiveJSON();

    int descriptor() const { return socket_ ? socket_->descriptor() : -1; }
    double deadline() const { return deadline_; }
    std::size_t bytesRead() const { return socket_ ? socket_->bytesRead() : 0; }
    int framesRead() const { return socket_ ? socket_->framesRead() : 0; }

private:
    double now() const;

    std::unique_ptr<net::WebSocket> socket_;
    double deadline_ = 0;
    Options options_;
};

}  // namespace veviva
