#include "VevivaCore/Hooks/HookBridge.h"

#include "Platform/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/ProcessTable.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace veviva {

namespace {

constexpr std::size_t maximumEnvironmentValueBytes = 512;

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

void nameThread(pthread_t thread, std::string_view name) {
    std::string cut(name.substr(0, 15));  // the kernel keeps at most 15 bytes
    ::pthread_setname_np(thread, cut.c_str());
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) { return json::string(object, key); }

[[noreturn]] void throwBridgeError(int error) {
    throw LauncherError::operation(std::string("无法创建 hooks 通道：") + std::strerror(error));
}

// The socket's folder is the configuration folder, under the one rule for it: made 0700
// when missing, never re-moded, refused when a link, someone else's or writable by others.
void secureSocketFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    if (auto problem = privatefolder::prepare(folder)) throwBridgeError(problem->error);
}

// The bytes of one request line, kept in pages of their own: the memory of a long line goes
// back to the system when the connection ends instead of staying with the allocator.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t limit) : limit_(limit) {}
    ~LineBuffer() {
        if (data_) ::munmap(data_, capacity_);
    }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    std::size_t size() const { return size_; }
    std::string text() const { return std::string(data_ ? data_ : "", size_); }
    // False when no memory could be had.
    bool append(const char* bytes, std::size_t count) {
        if (count == 0) return true;
        if (size_ + count > capacity_) {
            static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::size_t wanted = std::max({size_ + count, capacity_ * 2, std::size_t{65536}});
            wanted = std::max(std::min(wanted, limit_), size_ + count);
            wanted = (wanted + page - 1) / page * page;
            void* grown = data_ ? ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
                                : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (grown == MAP_FAILED) return false;
            data_ = static_cast<char*>(grown);
            capacity_ = wanted;
        }
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_;
};

}  // namespace

// MARK: - HookMessage

Json HookMessage::object() const {
    auto value = json::parseObject(payload);
    return value ? std::move(*value) : Json::object();
}

namespace {

// One member of a payload's top level, read without building the document: the event and the
// session are asked of every message on the main thread, and a payload may hold megabytes of
// nesting. Reads as json::parseObject followed by a look-up does: nothing for text that is no
// object (or that jsontext refuses), and of repeated keys the last counts.
struct TopLevelMember final : nlohmann::json_sax<Json> {
    explicit TopLevelMember(std::string_view name) : wanted(name) {}

    std::string_view wanted;
    std::size_t depth = 0;
    bool isObject = false;
    bool atWanted = false;  // the value next read is the wanted member's
    bool present = false;
    std::optional<std::string> text;  // when the member is a string

    bool member(std::optional<std::string> value) {
        if (depth == 1 && atWanted) {
            present = true;
            text = std::move(value);
        }
        if (depth == 1) atWanted = false;
        return true;
    }
    bool open(bool object) {
        if (depth == 0) isObject = object;
        member(std::nullopt);
        ++depth;
        return true;
    }
    bool null() override { return member(std::nullopt); }
    bool boolean(bool) override { return member(std::nullopt); }
    bool number_integer(number_integer_t) override { return member(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return member(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return member(std::nullopt); }
    bool string(string_t& value) override { return member(value); }
    bool binary(binary_t&) override { return member(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (depth == 1) atWanted = name == wanted;
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

TopLevelMember topLevel(std::string_view payload, std::string_view name) {
    TopLevelMember reader(name);
    if (payload.find('\0') != std::string_view::npos || jsontext::nestsDeeperThan(payload)) return TopLevelMember(name);
    if (!Json::sax_parse(payload.begin(), payload.end(), &reader) || !reader.isObject) return TopLevelMember(name);
    return reader;
}

}  // namespace

std::string HookMessage::event() const {
    return AgentHookAdapter::normalizedEvent(provider, topLevel(payload, "hook_event_name").text.value_or(""));
}

std::string HookMessage::sessionID() const {
    TopLevelMember id(std::string_view{});
    if (provider == CodingProvider::cursor) id = topLevel(payload, "conversation_id");
    if (!id.present) id = topLevel(payload, "session_id");
    if (!id.text) return {};
    return text::lowercased(*id.text);
}

std::string HookMessage::rowID() const { return CodingSession::identity(provider, sessionID()); }

// MARK: - HookSocket

namespace HookSocket {

std::optional<sockaddr_un> address(std::string_view path) {
    if (path.size() > maximumPathBytes) return std::nullopt;
    sockaddr_un address{};
    static_assert(sizeof address.sun_path > maximumPathBytes);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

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
    char chunk[65536];
    bool canPeek = true;
    for (;;) {
        if (buffer.size() >= limit) return std::nullopt;
        // Look at what has come (without taking it) to find the line feed, then take exactly
        // up to it. What is not a socket cannot be looked at: one byte at a time there.
        std::size_t wanted = canPeek ? std::min(sizeof chunk, limit - buffer.size()) : 1;
        ssize_t n = canPeek ? ::recv(fd, chunk, wanted, MSG_PEEK) : ::read(fd, chunk, 1);
        if (n < 0 && errno == ENOTSOCK && canPeek) {
            canPeek = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (buffer.size() == 0) return std::nullopt;
            return buffer.text();
        }
        const char* feed = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(n)));
        std::size_t take = feed ? static_cast<std::size_t>(feed - chunk) + 1 : static_cast<std::size_t>(n);
        ssize_t taken = take;
        if (canPeek) {
            do {
                taken = ::read(fd, chunk, take);
            } while (taken < 0 && errno == EINTR);
            if (taken <= 0) return buffer.size() == 0 ? std::nullopt : std::optional(buffer.text());
        }
        bool ended = feed && static_cast<std::size_t>(taken) == take;
        if (!buffer.append(chunk, static_cast<std::size_t>(taken) - (ended ? 1 : 0))) return std::nullopt;
        if (ended) return buffer.text();
    }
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
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<decltype(left)>(left, 60'000)));
        if (ready < 0 && errno != EINTR) return false;
        // Room, an error or a hang-up: the next send tells which.
    }
    return true;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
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

// MARK: - HookResponder

HookResponder::HookResponder(int fd, std::chrono::milliseconds replyTimeLimit)
    : fd_(fd), descriptor_(fd), replyTimeLimit_(replyTimeLimit) {}

HookResponder::~HookResponder() { closeDescriptor(descriptor_); }

void HookResponder::closeWhenBothEnded() {
    if (writing_ || !watchEnded_) return;
    closeDescriptor(descriptor_);
    descriptor_ = -1;
}

bool HookResponder::respond(std::optional<std::string_view> data) {
    int fd;
    {
        std::lock_guard guard(lock_);
        if (fd_ == -1) return false;
        fd = fd_;
        fd_ = -1;  // the connection is ours to end: isOpen is false, a second respond does nothing
        writing_ = true;
    }
    // Outside the lock and within the time limit: a hook that does not read can hold up neither
    // the caller for long nor anyone asking isOpen meanwhile.
    const bool written = !data || HookSocket::writeAll(fd, *data, replyTimeLimit_);
    // Shutting down wakes the watch's read. The descriptor is closed only once the watch and
    // this write are both done, so its number cannot be reused under either of them.
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard guard(lock_);
    writing_ = false;
    closeWhenBothEnded();
    return written;
}

bool HookResponder::isOpen() const {
    std::lock_guard guard(lock_);
    return fd_ != -1;
}

void HookResponder::setOnClose(std::function<void()> onClose) {
    std::lock_guard guard(lock_);
    onClose_ = std::move(onClose);
}

void HookResponder::watch() {
    int fd;
    {
        std::lock_guard guard(lock_);
        fd = descriptor_;
        if (fd_ == -1 || fd == -1) {
            watchEnded_ = true;
            closeWhenBothEnded();
            return;
        }
    }
    char byte;
    for (;;) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::function<void()> onClose;
    {
        std::lock_guard guard(lock_);
        bool wentAway = fd_ != -1;
        fd_ = -1;
        watchEnded_ = true;
        closeWhenBothEnded();
        if (wentAway) onClose = onClose_;
    }
    if (onClose) onClose();
}

// MARK: - HookBridgeServer

HookBridgeServer::HookBridgeServer(std::string path, Handler handler)
    : path_(std::move(path)), state_(std::make_shared<Shared>()) {
    state_->handler = std::move(handler);
    state_->lineTimeout = defaultLineTimeout;
}

HookBridgeServer::~HookBridgeServer() { stop(); }

void HookBridgeServer::setLineTimeout(std::chrono::milliseconds timeout) { state_->lineTimeout = timeout; }

void HookBridgeServer::setReplyTimeLimit(std::chrono::milliseconds limit) { state_->replyTimeLimit = limit; }

std::size_t HookBridgeServer::activeConnections() const { return state_->workers.load(); }

std::size_t HookBridgeServer::unsentConnections() const { return state_->unsent.load(); }

void HookBridgeServer::start() {
    if (listener_ != -1) return;
    int fd = HookSocket::bound(path_);
    if (::listen(fd, 16) != 0) {
        ::close(fd);
        throw LauncherError::operation("无法监听 hooks 通道。");
    }
    listener_ = fd;
    try {
        acceptThread_ = std::thread(acceptLoop, fd, state_);
        nameThread(acceptThread_.native_handle(), "Zadadizu hook bridge");
    } catch (...) {
        ::close(fd);
        listener_ = -1;
        ::unlink(path_.c_str());
        throw LauncherError::operation("无法监听 hooks 通道。");
    }
}

void HookBridgeServer::stop() {
    if (listener_ == -1) return;
    // Shutting the listener down wakes the blocked accept; it is closed only after the
    // accept thread ended, so the number cannot be reused under it.
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
}

void HookBridgeServer::acceptLoop(int listener, std::shared_ptr<Shared> state) {
    const uid_t self = ::geteuid();
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // Running out of descriptors or memory passes; the bridge must not die of it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == ECONNABORTED) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer || peer.uid != self) {
            ::close(fd);
            continue;
        }
        // Only this thread adds, so the counts cannot pass the caps between test and increment.
        if (state->unsent.load() >= maximumUnsentConnections || state->workers.load() >= maximumConnections) {
            ::close(fd);
            continue;
        }
        // The relay's parent is read at once: a relay that does not wait exits right after
        // its line, and with it the way to its agent.
        Peer relay;
        if (peer.pid > 1) {
            relay.pid = peer.pid;
            if (auto info = ProcessTable::system()->info(peer.pid);
                info && info->uid == self && info->parentPID > 1)
                relay.parentPID = info->parentPID;
        }
        state->unsent.fetch_add(1);
        state->workers.fetch_add(1);
        try {
            // One thread per connection: a waiting hook may hold its worker for hours.
            std::thread([fd, state, relay] {
                nameThread(::pthread_self(), "hook connection");
                try {
                    serve(fd, state, relay);
                } catch (const std::exception& error) {
                    Log::error("hooks", std::string("hook connection: ") + error.what());
                } catch (...) {
                    Log::error("hooks", "hook connection: unknown error");
                }
                state->workers.fetch_sub(1);
            }).detach();
        } catch (...) {
            ::close(fd);
            state->unsent.fetch_sub(1);
            state->workers.fetch_sub(1);
        }
    }
}

std::optional<HookMessage> HookBridgeServer::decode(std::string_view line) {
    // The request object adds one level around the payload.
    auto request = jsontext::parse(line, jsontext::maximumNesting + 1);
    if (!request || !request->is_object()) return std::nullopt;
    auto providerWord = optionalString(*request, "provider");
    auto provider = providerWord ? CodingProviders::fromRawValue(*providerWord) : std::nullopt;
    if (!provider) return std::nullopt;
    const Json* payload = json::member(*request, "payload");
    if (!payload || !(payload->is_object() || payload->is_array())) return std::nullopt;

    HookMessage message;
    message.provider = *provider;
    message.payload = json::compact(*payload);
    if (const Json* environment = json::object(*request, "env")) {
        for (auto name : HookMessage::terminalEnvironmentKeys) {
            auto value = json::string(*environment, name);
            if (value && value->size() <= maximumEnvironmentValueBytes) message.terminalEnvironment[std::string(name)] = *value;
        }
    }
    if (const Json* ppid = json::member(*request, "ppid"); ppid && ppid->is_number()) {
        double value = std::trunc(ppid->get<double>());
        if (value > 1 && value <= std::numeric_limits<std::int32_t>::max())
            message.parentPID = static_cast<std::int32_t>(value);
    }
    return message;
}

void HookBridgeServer::serve(int fd, const std::shared_ptr<Shared>& state, Peer peer) {
    // Owns the connection until it is closed or handed to a responder, errors included.
    struct Connection {
        int fd;
        ~Connection() { closeDescriptor(fd); }
        int release() { return std::exchange(fd, -1); }
    } connection{fd};

    auto timeout = state->lineTimeout;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    std::optional<std::string> line;
    try {
        line = HookSocket::readLine(fd, lineLimit);
    } catch (...) {
        state->unsent.fetch_sub(1);
        throw;
    }
    state->unsent.fetch_sub(1);
    if (!line) return;
    auto decoded = decode(*line);
    if (!decoded) return;
    decoded->peerPID = peer.pid;
    decoded->peerParentPID = peer.parentPID;
    const HookMessage& message = *decoded;

    const std::optional<std::string> tool = topLevel(message.payload, "tool_name").text;
    if (!AgentHookAdapter::waitsForDecision(message.provider, message.event(), tool)) {
        ::close(connection.release());
        state->handler(message, nullptr);
        return;
    }
    timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    auto responder = std::make_shared<HookResponder>(connection.release(), state->replyTimeLimit);
    try {
        state->handler(message, responder);
    } catch (...) {
        responder->watch();
        throw;
    }
    responder->watch();
}

}  // namespace veviva
