/*
 * Opens both ends of a Unix stream socket and moves single text lines and whole replies over it.
 * bound and connected both build their address through address and hand the caller a plain
 * descriptor, which the caller must close. Reading goes through takeLine, which fills a LineBuffer
 * up to the line feed and leaves later bytes in the socket; readLine is its blocking form. The two
 * writeAll forms loop over partial sends, one waiting as long as it takes, the other giving up
 * once its time is over with no room to send.
 */
#include "VevivaCore/Hooks/HookSocket.h"

#include "Platform/Files/PrivateFolder.h"
#include "VevivaCore/Support/LauncherError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace veviva {

namespace {

[[noreturn]] void throwBridgeError(int error) {
    throw LauncherError::operation(std::string("无法创建 hooks 通道：") + std::strerror(error));
}

// The socket's folder is the configuration folder, under the one rule for it: made 0700
// when missing, never re-moded, refused when a link, someone else's or writable by others.
void secureSocketFolder(const std::filesystem::path& folder) {
    // A bare file name has no parent folder, so there is nothing to prepare.
    if (folder.empty()) return;
    if (auto problem = privatefolder::prepare(folder)) throwBridgeError(problem->error);
}

}  // namespace

namespace HookSocket {

LineBuffer::~LineBuffer() {
    if (data_) ::munmap(data_, capacity_);
}

bool LineBuffer::append(const char* bytes, std::size_t count) {
    if (count == 0) return true;
    if (size_ + count > capacity_) {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Growth at least doubles, starting at 65536 bytes, so a long line is not remapped for
        // each chunk. The limit caps this, but never below what must fit now. With a limit of 1000
        // and 4096-byte pages, the first append maps 4096 bytes.
        std::size_t wanted = std::max({size_ + count, capacity_ * 2, std::size_t{65536}});
        wanted = std::max(std::min(wanted, limit_), size_ + count);
        wanted = (wanted + page - 1) / page * page;
        void* grown = data_ ? ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
                            : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure the old mapping, size and capacity are untouched, so the bytes held so far
        // stay readable and the destructor still unmaps them.
        if (grown == MAP_FAILED) return false;
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
    }
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
}

Taken takeLine(int fd, LineBuffer& buffer, std::size_t limit, bool block, bool& canPeek) {
    char chunk[65536];
    const int flags = block ? 0 : MSG_DONTWAIT;
    for (int turns = 0;; ++turns) {
        // The line feed must arrive within the limit: with a limit of 1000, a line of 999 bytes
        // and its feed passes, while 1000 bytes without a feed are refused.
        if (buffer.size() >= limit) return Taken::tooLong;
        // 64 turns of at most 65536 bytes make 4 MiB the most one call takes.
        if (!block && turns == 64) return Taken::later;
        std::size_t wanted = canPeek ? std::min(sizeof chunk, limit - buffer.size()) : 1;
        ssize_t n = canPeek ? ::recv(fd, chunk, wanted, MSG_PEEK | flags) : ::read(fd, chunk, 1);
        if (n < 0 && errno == ENOTSOCK && canPeek) {
            // The flag belongs to the caller, so later calls on the same descriptor go straight to
            // reading single bytes.
            canPeek = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return Taken::later;
        if (n <= 0) return Taken::streamEnd;
        const char* feed = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(n)));
        std::size_t take = feed ? static_cast<std::size_t>(feed - chunk) + 1 : static_cast<std::size_t>(n);
        ssize_t taken = static_cast<ssize_t>(take);
        if (canPeek) {
            do {
                // Removes only the bytes just looked at, up to and including the feed, which is
                // what leaves the next line in the socket.
                taken = ::recv(fd, chunk, take, flags);
            } while (taken < 0 && errno == EINTR);
            if (taken <= 0) return Taken::streamEnd;
        }
        // If fewer bytes came than asked for, the feed is still in the socket, and the loop goes
        // round again to fetch it.
        bool ended = feed && static_cast<std::size_t>(taken) == take;
        // The feed is taken from the stream but not stored.
        if (!buffer.append(chunk, static_cast<std::size_t>(taken) - (ended ? 1 : 0))) return Taken::tooLong;
        if (ended) return Taken::lineEnd;
    }
}

std::optional<sockaddr_un> address(std::string_view path) {
    if (path.size() > maximumPathBytes) return std::nullopt;
    sockaddr_un address{};
    // The structure starts zeroed, so the spare byte ends the path with a zero.
    static_assert(sizeof address.sun_path > maximumPathBytes);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A socket file left at the path is unlinked first, because bind fails when the name exists. The
// descriptor is a plain int, so every failing step after socket closes it by hand.
int bound(const std::string& path) {
    auto addr = address(path);
    if (!addr) throw LauncherError::operation("hooks 通道路径过长。");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LauncherError::operation("无法创建 hooks 通道。");
    try {
        secureSocketFolder(std::filesystem::path(path).parent_path());
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::unlink(path.c_str());
    // The socket file takes this mode when it is made (then less the umask), so it is never
    // open to others, not even between the bind and the chmod.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 ||
        ::chmod(path.c_str(), 0600) != 0) {
        // Saved before close, which may change errno.
        int error = errno;
        ::close(fd);
        throwBridgeError(error);
    }
    return fd;
}

std::optional<int> connected(const std::string& path, std::optional<std::chrono::milliseconds> limit) {
    auto addr = address(path);
    if (!addr) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Linux has no per-socket SIGPIPE switch: writes pass MSG_NOSIGNAL instead.
    if (limit) {
        // A Unix socket's connect waits for room in a full backlog for at most the send time-out.
        auto count = std::max<std::chrono::milliseconds::rep>(limit->count(), 1);
        // 2500 ms becomes 2 s and 500000 µs. The count is at least 1 because a zero time-out means
        // waiting without end. The setting stays on the descriptor and also bounds later blocking
        // sends.
        timeval wait{};
        wait.tv_sec = static_cast<time_t>(count / 1000);
        wait.tv_usec = static_cast<suseconds_t>((count % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::optional<std::string> readLine(int fd, std::size_t limit) {
    LineBuffer buffer(limit);
    bool canPeek = true;
    switch (takeLine(fd, buffer, limit, true, canPeek)) {
    case Taken::lineEnd: return buffer.text();
    // An unended last line is returned as it stands; a stream that ends before any byte gives
    // nothing, unlike an empty line, which gives an empty string.
    case Taken::streamEnd:
        if (buffer.size() == 0) return std::nullopt;
        return buffer.text();
    case Taken::tooLong:
    case Taken::later: break;
    }
    return std::nullopt;
}

bool writeAll(int fd, std::string_view data, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        // Rounded up, so a remaining 0.4 ms still polls for 1 ms instead of counting as over.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        // The cap keeps the cast to int in range; a longer wait just goes round the loop again.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        // Room, an error or a hang-up: the next send tells which.
    }
    return true;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // send works only on sockets; write takes over for other descriptors.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

}  // namespace HookSocket

}  // namespace veviva
