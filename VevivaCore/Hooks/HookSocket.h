#pragma once
// The hook socket's operations, shared by the relay (VevivaCore/Hooks/HookRelay.h) and the
// bridge server (VevivaCore/Hooks/HookBridge.h).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>

namespace veviva {

// Socket operations shared by the relay and the bridge server; no state.
namespace HookSocket {
// The longest path (in bytes) an address may carry; kept the same on every platform.
inline constexpr std::size_t maximumPathBytes = 103;

std::optional<sockaddr_un> address(std::string_view path);
// A listening-ready descriptor bound at `path` (mode 0600); throws LauncherError.
// The folder holding the socket follows privatefolder::prepare (made 0700 when missing).
int bound(const std::string& path);
// With a time limit, a listener whose backlog is full is waited for at most that long.
std::optional<int> connected(const std::string& path, std::optional<std::chrono::milliseconds> limit = std::nullopt);
// Reads in chunks, looking ahead for the line feed, so nothing past it is consumed and a
// line over the limit is refused after at most `limit` bytes.
std::optional<std::string> readLine(int fd, std::size_t limit);
// Writes every byte; never raises SIGPIPE.
bool writeAll(int fd, std::string_view data);
// Writes every byte before `limit` has passed; false when the peer did not take them in time.
bool writeAll(int fd, std::string_view data, std::chrono::milliseconds limit);

// The bytes of one request line, kept in pages of their own: the memory of a long line goes
// back to the system when the connection ends instead of staying with the allocator.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t limit) : limit_(limit) {}
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    std::size_t size() const { return size_; }
    std::string text() const { return std::string(data_ ? data_ : "", size_); }
    // False when no memory could be had.
    bool append(const char* bytes, std::size_t count);

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_;
};

enum class Taken {
    lineEnd,    // the line feed came: the buffer holds the line
    streamEnd,  // end of stream or a failure (a time-out included): the buffer is all there is
    tooLong,    // `limit` bytes without a line feed, or no memory for them
    later,      // nothing more for now (only when not blocking)
};

// Takes what has come of one line into `buffer`: it looks at what is there (without taking
// it) to find the line feed, then takes exactly up to it, so nothing past the line is ever
// consumed. What is not a socket cannot be looked at: one byte at a time there. Without
// `block`, a few megabytes at most per call, so one fast peer does not keep the others waiting.
// readLine and the bridge server's reads both go through it.
Taken takeLine(int fd, LineBuffer& buffer, std::size_t limit, bool block, bool& canPeek);
}  // namespace HookSocket

}  // namespace veviva
