/*
 * Carries a one-line request and its one-line answer between two runs of the program over a Unix
 * socket. The running program calls listen once and then accept when a connection waits; the new
 * one calls ask. Both sides build the address with address and read through readLine, which waits
 * in ready.
 */
#include "Platform/Process/ReopenSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veviva::reopensocket {

namespace {

constexpr char request[] = "show\n";
constexpr char reply[] = "ok\n";

bool address(const std::filesystem::path& path, sockaddr_un& out) {
    const std::string text = path.string();
    // The path must fit with its closing NUL; a longer one is refused, not cut. Clearing the
    // structure supplies that NUL.
    if (text.size() + 1 > sizeof out.sun_path) return false;
    out = {};
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, text.data(), text.size());
    return true;
}

// Waits for `events` on the descriptor for at most `ms`.
bool ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int n;
    do n = ::poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n == 1 && (p.revents & events);
}

// Reads until a newline or `ms` passed; what came.
std::string readLine(int fd, int ms) {
    std::string text;
    char buffer[16];
    // The size limit ends the reading when a peer sends on without a newline. The last piece may
    // pass it: at most 63 + 16 = 79 bytes.
    while (text.find('\n') == std::string::npos && text.size() < 64) {
        if (!ready(fd, POLLIN, ms)) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

int listen(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (!address(path, addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Only a socket may be replaced: the run lock is ours, so one left there is a dead program's.
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused too. A leftover socket has to
    // go first because bind fails on an existing path.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());
    }
    ::fchmod(fd, 0600);
    // The mode is set before listen, so no connection can be made until it is in force.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool accept(int listener) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t length = sizeof peer;
    bool shown = false;
    // The user is checked before anything is read, so another user's process costs no wait. The
    // text must match exactly, newline included.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer && peer.uid == ::getuid() &&
        readLine(fd, 500) == request) {
        ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        shown = true;
    }
    ::close(fd);
    return shown;
}

bool ask(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (!address(path, addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // On Linux this also limits connect, which waits while the listener's queue is full.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1))
        answered = readLine(fd, 2000) == reply;
    ::close(fd);
    return answered;
}

}  // namespace veviva::reopensocket
