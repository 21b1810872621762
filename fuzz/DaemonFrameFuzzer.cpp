// The Codex control socket as our client reads it: a peer on a Unix socket of this process
// answers the WebSocket handshake and then sends the input as it is. The client asks once
// and reads every message that follows: whatever the frames hold, it fails only with its own
// errors, and what it returns is an object no larger than a few times the input (numbers
// written out again may grow, nothing else does). No seeds: frames are made from nothing.
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace veviva;

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

struct Peer {
    std::string path;
    int listener = -1;

    Peer() {
        char folder[] = "/tmp/daemon-frames-XXXXXX";
        check(::mkdtemp(folder) != nullptr);
        path = std::string(folder) + "/control.sock";
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        check(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        check(::listen(listener, 4) == 0);
    }

    // One connection: the handshake, the input, then whatever the client says until it closes.
    void serve(const std::string& input) const {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string head;
        char byte = 0;
        while (!head.ends_with("\r\n\r\n") && ::recv(fd, &byte, 1, 0) == 1) head += byte;
        const std::string field = "Sec-WebSocket-Key: ";
        std::string key;
        if (auto at = head.find(field); at != std::string::npos)
            key = head.substr(at + field.size(), head.find("\r\n", at) - at - field.size());
        const std::string reply =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            CodexDaemonConnection::acceptValue(key) + "\r\n\r\n" + input;
        for (std::size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {}
        ::close(fd);
    }
};

const Peer& peer() {
    static const Peer made;
    return made;
}

void checkMessage(const Json& message, std::size_t size) {
    check(message.is_object());
    check(message.dump().size() <= 8 * size + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::thread server([&] { peer().serve(input); });
    try {
        CodexDaemonConnection connection(peer().path, 5);
        try {
            checkMessage(Json{{"result", connection.request("thread/read", Json{{"threadId", "t"}}, false)}}, size);
        } catch (const CodexDesktopIPCError&) {
            // A refused answer is one of the client's own failures; the frames after it are still read.
        }
        for (;;) checkMessage(connection.receiveJSON(), size);
    } catch (const CodexDesktopIPCError&) {
        // The client's own failures are the only way out.
    }
    server.join();
    return 0;
}
