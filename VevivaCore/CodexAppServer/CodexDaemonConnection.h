#pragma once
// One short connection to a running Codex app-server's control socket: the socket file
// and its folder are checked, the socket is upgraded to a WebSocket with an HTTP/1.1
// handshake, and JSON-RPC requests then go out one at a time as masked text frames. We
// only observe: notifications are ignored and every request the server sends is refused.
//
// Everything blocks the calling thread and ends at one deadline taken when the connection
// is made. Failures are reported with the desktop IPC's error kinds and texts; a message
// that is not JSON, or params that cannot be written as JSON, throw nlohmann's own error.
// A connection serves one job, from one thread at a time; after any error it is closed.
#include "VevivaCore/CodexAppServer/CodexAnswerDraft.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    static constexpr std::size_t maximumControlPayload = 125;
    static constexpr std::string_view websocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

    enum Opcode : std::uint8_t {
        continuationFrame = 0,
        textFrame = 1,
        binaryFrame = 2,
        closeFrame = 8,
        pingFrame = 9,
        pongFrame = 10,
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
    static std::string frame(std::string_view payload, std::uint8_t opcode, const std::array<std::uint8_t, 4>& mask);
    // The "Sec-WebSocket-Accept" value the server must answer to `key`.
    static std::string acceptValue(std::string_view key);
    static std::string base64(std::string_view bytes);

    // Low-level steps, public for tests of the framing.
    void sendFrame(std::string_view payload, std::uint8_t opcode, bool& started);
    Json receiveJSON();

    int descriptor() const { return fd_; }
    double deadline() const { return deadline_; }
    std::size_t bytesRead() const { return bytesRead_; }
    int framesRead() const { return framesRead_; }

private:
    double now() const;
    void upgrade();
    void write(std::string_view bytes, bool& started);
    std::string read(std::size_t count);

    int fd_ = -1;
    double deadline_ = 0;
    std::size_t bytesRead_ = 0;
    int framesRead_ = 0;
    Options options_;
};

}  // namespace veviva
