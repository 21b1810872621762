/*
 * Opens, frees and probes TCP ports on the loopback interface, and runs a one-thread proxy that
 * gives every client the same answer and hangs up. The listening helper lets the kernel pick the
 * port; the port finder closes that socket at once, while the proxy keeps it for its thread until
 * the destructor has joined it.
 */
#include "tests/Support/LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

int listenOnLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // The bind asked for port 0, so the kernel chose the number and it has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Returns 0 when no socket could be opened, because the helper stores a port only on success.
int closedLoopbackPort() {
    int port = 0;
    int fd = listenOnLoopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool waitForLoopbackPort(int port, double seconds) {
    // One try every 50 ms: 1 second gives 21 tries, and the added one makes 0 seconds still look
    // once.
    const int looks = static_cast<int>(seconds / 0.05) + 1;
    for (int i = 0; i < looks; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        ::usleep(50000);
    }
    return false;
}

AgreeableHttpProxy::AgreeableHttpProxy() {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            // The wait is cut to 50 ms so that an idle thread still notices the stop flag.
            if (::poll(&entry, 1, 50) < 1) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string header;
            char byte;
            // Reads a byte at a time up to the blank line that ends a header. The size check comes
            // first because subtracting 4 from a shorter length would wrap around. A client silent
            // for 2 seconds, or one that has sent 4096 bytes, gets the answer too.
            while (header.size() < 4096 && (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0)) {
                pollfd client{fd, POLLIN, 0};
                if (::poll(&client, 1, 2000) < 1 || ::recv(fd, &byte, 1, 0) != 1) break;
                header += byte;
            }
            std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
}

AgreeableHttpProxy::~AgreeableHttpProxy() {
    // The thread must be joined before the listener closes, or it could poll a descriptor that is
    // already gone.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

}  // namespace testsupport
