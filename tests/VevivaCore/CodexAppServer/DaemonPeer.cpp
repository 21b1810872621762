/*
 * Lets a test script the server end of a WebSocket connection byte by byte. All input goes through
 * readExact, so a timeout, a hang-up and a socket error look alike to callers: nullopt, or a head
 * cut short. Nothing is buffered between calls, so handshake has to take the request head off the
 * stream before readFrame can find a frame. readJSON and readRequest filter what readFrame gives
 * and drop what they pass over.
 */
#include "tests/VevivaCore/CodexAppServer/DaemonPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace daemonpeer {

std::string serverFrame(std::uint8_t firstByte, const std::string& payload) {
    std::string out(1, static_cast<char>(firstByte));
    const std::uint64_t length = payload.size();
    // Lengths up to 125 fit the second byte; longer ones put a marker there and follow it
    // big-endian. A payload of 300 bytes gives 126, 1, 44.
    if (length < 126) {
        out += static_cast<char>(length);
    } else if (length <= 65'535) {
        out += static_cast<char>(126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    }
    return out + payload;
}

std::optional<std::string> Side::readExact(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        pollfd entry{.fd = connection_.fd(), .events = POLLIN, .revents = 0};
        // The timeout covers one wait, not the whole read: it starts again whenever some bytes
        // have arrived.
        int ready = ::poll(&entry, 1, 20'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        // MSG_DONTWAIT keeps a false wake-up from blocking past the poll timeout; EAGAIN just goes
        // back to poll.
        ssize_t n = ::recv(connection_.fd(), out.data() + filled, count - filled, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string Side::readHead() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        // One byte at a time, so that the first bytes of a frame right behind the head stay in the
        // socket.
        auto byte = readExact(1);
        if (!byte) break;
        head += *byte;
    }
    return head;
}

std::string Side::keyOf(const std::string& head) {
    const std::string name = "Sec-WebSocket-Key: ";
    auto at = head.find(name);
    if (at == std::string::npos) return {};
    at += name.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

std::string Side::handshake() {
    const std::string head = readHead();
    sendRaw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
            veviva::CodexDaemonConnection::acceptValue(keyOf(head)) + "\r\n\r\n");
    return head;
}

std::optional<Frame> Side::readFrame() {
    auto head = readExact(2);
    if (!head) return std::nullopt;
    Frame frame;
    const auto first = static_cast<std::uint8_t>((*head)[0]);
    const auto second = static_cast<std::uint8_t>((*head)[1]);
    frame.final = first & 0x80;
    frame.opcode = first & 0x0F;
    frame.masked = second & 0x80;
    frame.headerBytes = 2;
    std::uint64_t length = second & 0x7F;
    std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        auto bytes = readExact(extra);
        if (!bytes) return std::nullopt;
        length = 0;
        // Big-endian again: the bytes 1 and 44 fold to 256 + 44 = 300.
        for (unsigned char c : *bytes) length = (length << 8) | c;
        frame.headerBytes += extra;
    }
    if (frame.masked) {
        auto mask = readExact(4);
        if (!mask) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) frame.mask[i] = static_cast<std::uint8_t>((*mask)[i]);
        frame.headerBytes += 4;
    }
    auto payload = readExact(static_cast<std::size_t>(length));
    if (!payload) return std::nullopt;
    if (frame.masked)
        for (std::size_t i = 0; i < payload->size(); ++i)
            (*payload)[i] = static_cast<char>((*payload)[i] ^ frame.mask[i % 4]);
    frame.payload = std::move(*payload);
    return frame;
}

std::optional<Json> Side::readJSON() {
    for (;;) {
        auto frame = readFrame();
        if (!frame) return std::nullopt;
        // Text that is no JSON comes back as a discarded value, not as nullopt, which is kept for
        // a lost connection.
        if (frame->opcode == 1) return Json::parse(frame->payload, nullptr, false);
    }
}

std::optional<Json> Side::readRequest() {
    for (;;) {
        auto message = readJSON();
        if (!message) return std::nullopt;
        if (message->contains("id") && message->contains("method")) return message;
    }
}

void Side::waitForClose() {
    // Whatever the client still sends is read and dropped, and each byte starts the 20 s anew.
    while (readExact(1)) {}
}

}  // namespace daemonpeer
