#pragma once
// The server side of a control-socket connection, for scripted peers of our own: the
// WebSocket handshake, unmasked server frames, masked client frames read back, and
// JSON-RPC helpers. Every read gives up after 20 s so a broken test cannot hang.
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"
#include "VevivaCore/Support/Json.h"
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace daemonpeer {

using veviva::Json;

struct Frame {
    bool final = true;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::size_t headerBytes = 0;
    std::string payload;  // unmasked
};

// An unmasked frame as a server sends it, with the first byte given whole.
std::string serverFrame(std::uint8_t firstByte, const std::string& payload);
inline std::string textFrame(const std::string& payload, bool final = true) {
    return serverFrame(static_cast<std::uint8_t>((final ? 0x80 : 0) | 1), payload);
}

class Side {
public:
    explicit Side(desktoppeer::FramedConnection& connection) : connection_(connection) {}

    std::optional<std::string> readExact(std::size_t count);
    std::string readHead();
    // The client's key from its request head.
    static std::string keyOf(const std::string& head);
    // Reads the request head and answers 101 with the right accept value.
    std::string handshake();
    void sendRaw(const std::string& bytes) { connection_.sendRaw(bytes); }
    std::optional<Frame> readFrame();
    // The next text message's JSON (pongs skipped); nothing when the client went away.
    std::optional<Json> readJSON();
    void sendJSON(const Json& message) { sendRaw(textFrame(message.dump())); }
    // The next request (a message with "id" and "method"); notifications are skipped.
    std::optional<Json> readRequest();
    void reply(const Json& request, const Json& result) { sendJSON({{"id", request["id"]}, {"result", result}}); }
    // Blocks until the client closed the connection (or 20 s passed).
    void waitForClose();

private:
    desktoppeer::FramedConnection& connection_;
};

}  // namespace daemonpeer
