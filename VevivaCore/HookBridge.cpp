/*
 * Carries hook events from an agent to the application over a Unix socket, and carries an answer
 * back for the events that wait for one. The relay wraps its input, parent process and terminal
 * variables in one line of JSON; the server checks it, builds a HookMessage and calls the handler.
 * When a decision is awaited, the handler also gets a HookResponder, and the connection's thread
 * then stays in watch() until an answer or a hang-up. Connection threads are detached and share
 * the handler, timeout and worker count through Shared, so they may outlive the server.
 */
#include "VevivaCore/HookBridge.h"

#include "Platform/FileIO.h"
#include "Platform/Log.h"
#include "Platform/ProcessTable.h"
#include "VevivaCore/AgentHookAdapter.h"
#include "VevivaCore/LauncherError.h"
#include "VevivaCore/Support/Text.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace veviva {

namespace {

constexpr std::size_t maximumEnvironmentValueBytes = 512;

// Writing JSON out recurses once per level of nesting, so a document nested deep enough
// overflows the stack of whoever writes it; no agent's hook input comes near this.
constexpr std::size_t maximumPayloadNesting = 1000;

// Whether arrays and objects in `text` nest deeper than `limit`; counted on the raw text,
// so it holds before anything recursive touches the document.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    // Brackets inside strings do not count, and a closing bracket at depth zero is ignored so the
    // unsigned count cannot wrap. With a limit of 2, "[[[" is refused at its third bracket, while
    // ["[[["] reaches only depth 1.
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

void nameThread(pthread_t thread, std::string_view name) {
    std::string cut(name.substr(0, 15));  // the kernel keeps at most 15 bytes
    ::pthread_setname_np(thread, cut.c_str());
}

// Plain write(2) loop for the output handle (a pipe or a file, not always a socket).
void writeOut(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) { return json::string(object, key); }

[[noreturn]] void throwBridgeError(int error) {
    throw LauncherError::operation(std::string("无法创建 hooks 通道：") + std::strerror(error));
}

// The socket's folder must be ours and closed to everyone else: made 0700 when
// missing, tightened to 0700 when looser, refused when it belongs to someone else.
void secureSocketFolder(const std::filesystem::path& folder) {
    // A bare file name has no folder part, so there is nothing to check.
    if (folder.empty()) return;
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) throwBridgeError(errno);
        try {
            fileio::createFolders(folder, 0700);
        } catch (const std::system_error& error) {
            throwBridgeError(error.code().value());
        }
        // Looked at again after creation, so that a new folder goes through the same checks on
        // type, owner and mode as an old one.
        if (::stat(folder.c_str(), &st) != 0) throwBridgeError(errno);
    }
    if (!S_ISDIR(st.st_mode)) throwBridgeError(ENOTDIR);
    if (st.st_uid != ::geteuid()) throwBridgeError(EPERM);
    // The mask takes in the setuid, setgid and sticky bits too, so both 0755 and 01700 are brought
    // back to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) throwBridgeError(errno);
}

}  // namespace

// MARK: - HookMessage

Json HookMessage::object() const {
    auto value = json::parseObject(payload);
    // A payload that does not parse as an object becomes an empty one, so event() and sessionID()
    // fall back to empty values instead of failing.
    return value ? std::move(*value) : Json::object();
}

std::string HookMessage::event() const {
    return AgentHookAdapter::normalizedEvent(provider, json::string(object(), "hook_event_name").value_or(""));
}

std::string HookMessage::sessionID() const {
    // Kept in a local because `id` points into it.
    Json value = object();
    const Json* id = nullptr;
    if (provider == CodingProvider::cursor) id = json::member(value, "conversation_id");
    // The fallback applies only when conversation_id is missing. One that is present but not a
    // string gives an empty ID.
    if (!id) id = json::member(value, "session_id");
    if (!id || !id->is_string()) return {};
    return text::lowercased(id->get_ref<const std::string&>());
}

std::string HookMessage::rowID() const { return CodingSession::identity(provider, sessionID()); }

// MARK: - HookSocket

namespace HookSocket {

std::optional<sockaddr_un> address(std::string_view path) {
    if (path.size() > maximumPathBytes) return std::nullopt;
    sockaddr_un address{};
    // Leaves room for at least one byte after the longest path; the structure starts zeroed, so
    // the path stays terminated.
    static_assert(sizeof address.sun_path > maximumPathBytes);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Returns a bound socket that does not listen yet; the caller owns it. The folder is closed to
// others before the socket file appears, because bind creates that file with a mode set by the
// umask and chmod narrows it only afterwards. A file left at the path by an earlier run is
// unlinked first, as bind would otherwise fail with EADDRINUSE.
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
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 ||
        ::chmod(path.c_str(), 0600) != 0) {
        // Saved before close, which may overwrite errno.
        int error = errno;
        ::close(fd);
        throwBridgeError(error);
    }
    return fd;
}

std::optional<int> connected(const std::string& path) {
    auto addr = address(path);
    if (!addr) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Linux has no per-socket SIGPIPE switch: writes pass MSG_NOSIGNAL instead.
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
    std::string buffer;
    for (;;) {
        // The limit is tested before the newline is seen, so a line must be shorter than it: with
        // a limit of 4, "abc\n" is returned and "abcd\n" is refused.
        if (buffer.size() >= limit) return std::nullopt;
        char byte;
        // Reads one byte at a time so that nothing after the newline is taken from the socket.
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input, an error and an expired receive timeout all end the line here. What has
        // arrived so far is returned, and the caller's JSON parser decides whether it is complete.
        if (n <= 0) {
            if (buffer.empty()) return std::nullopt;
            return buffer;
        }
        if (byte == '\n') return buffer;
        buffer.push_back(byte);
    }
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // Lets the same function write to a pipe or a file, where send does not work.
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

// MARK: - HookBridgeClient

namespace HookBridgeClient {

namespace {

// The whole input, or nothing when it is unreadable, empty or over the limit.
std::optional<std::string> readInput(int input) {
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(input, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so the buffer passes the limit by one chunk at most before the
        // input is given up.
        if (data.size() > maximumInputBytes) return std::nullopt;
    }
    if (data.empty()) return std::nullopt;
    return data;
}

}  // namespace

// Returns text only when the event waits for a decision and the server sent something. Every other
// outcome, from a skipped hook to a failed connection, is nullopt, which run() treats alike.
std::optional<std::string> relay(std::string_view provider, const std::string& socketPath, int input) {
    const char* skip = std::getenv("VEVIVA_SKIP_HOOKS");
    if (skip && std::strcmp(skip, "1") == 0) return std::nullopt;
    auto codingProvider = CodingProviders::fromRawValue(provider);
    if (!codingProvider) return std::nullopt;

    auto data = readInput(input);
    // The nesting is checked before parsing, and the server repeats the check because it reads
    // from the socket, not from this function.
    if (!data || nestsDeeperThan(*data, maximumPayloadNesting)) return std::nullopt;
    auto payload = json::parseObject(*data);
    if (!payload) return std::nullopt;

    Json environment = Json::object();
    for (auto name : HookMessage::terminalEnvironmentKeys) {
        if (const char* value = std::getenv(std::string(name).c_str())) environment[std::string(name)] = value;
    }
    // Both values are read here because the payload is moved into the request just below.
    std::string rawEvent = json::string(*payload, "hook_event_name").value_or("");
    std::optional<std::string> tool = json::string(*payload, "tool_name");
    Json request = {{"provider", std::string(provider)},
                    {"payload", std::move(*payload)},
                    {"ppid", static_cast<long long>(::getppid())},
                    {"env", std::move(environment)}};
    std::string line = json::compact(request);
    // JSON escapes newlines within strings, so this one marks the end of the request for
    // readLine().
    line.push_back('\n');

    auto fd = HookSocket::connected(socketPath);
    if (!fd) return std::nullopt;
    if (!HookSocket::writeAll(*fd, line)) {
        ::close(*fd);
        return std::nullopt;
    }
    // The relay sends the agent's own name; for the agents that can wait it is the common one.
    if (!AgentHookAdapter::waitsForDecision(*codingProvider, rawEvent, tool)) {
        ::close(*fd);
        return std::nullopt;
    }
    std::string reply;
    char chunk[8192];
    for (;;) {
        // The reply has no end mark. It is complete when the server shuts the connection down, so
        // this blocks for as long as the decision takes.
        ssize_t n = ::read(*fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(*fd);
    if (reply.empty()) return std::nullopt;
    return reply;
}

std::int32_t run(std::string_view provider, const std::string& socketPath, int input, int output) {
    // The agent may stop reading before we write; that must not kill the relay.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a reply, a known provider still gets its acknowledgement if it has one, even when
    // hooks are skipped or the application is not running. The exit code is 0 in either case.
    if (auto reply = relay(provider, socketPath, input)) {
        writeOut(output, *reply);
    } else if (auto known = CodingProviders::fromRawValue(provider)) {
        if (auto acknowledgement = AgentHookAdapter::acknowledgement(*known)) writeOut(output, *acknowledgement);
    }
    return 0;
}

}  // namespace HookBridgeClient

// MARK: - HookResponder

HookResponder::HookResponder(int fd) : fd_(fd), descriptor_(fd) {}

// Closes the descriptor only if watch() has not done so; watch() leaves -1 behind.
HookResponder::~HookResponder() { closeDescriptor(descriptor_); }

// The first call wins and later ones return at once. Calling it without data ends the connection
// with no reply, which the relay reports as nullopt.
void HookResponder::respond(std::optional<std::string_view> data) {
    std::lock_guard guard(lock_);
    if (fd_ == -1) return;
    if (data) HookSocket::writeAll(fd_, *data);
    // Shutting down wakes the watch's read; the watch closes the descriptor, so its
    // number cannot be reused by another connection while the watch still reads it.
    ::shutdown(fd_, SHUT_RDWR);
    // Marks the connection as answered, while descriptor_ keeps the number until watch() closes
    // it.
    fd_ = -1;
}

bool HookResponder::isOpen() const {
    std::lock_guard guard(lock_);
    return fd_ != -1;
}

void HookResponder::setOnClose(std::function<void()> onClose) {
    std::lock_guard guard(lock_);
    onClose_ = std::move(onClose);
}

// Blocks the calling thread until the connection ends, then closes the descriptor. Bytes from the
// other side are read and dropped; only the end of the stream matters.
void HookResponder::watch() {
    int fd;
    {
        std::lock_guard guard(lock_);
        fd = descriptor_;
        // Already answered before the watch began, as when the handler responds at once: close and
        // leave without calling onClose.
        if (fd_ == -1 || fd == -1) {
            closeDescriptor(descriptor_);
            descriptor_ = -1;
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
        // respond() sets fd_ to -1 before the read wakes, so a value still open here means the
        // other side left with no answer given. Only then is onClose called.
        bool wentAway = fd_ != -1;
        fd_ = -1;
        closeDescriptor(descriptor_);
        descriptor_ = -1;
        if (wentAway) onClose = onClose_;
    }
    // Called after the lock is released, so the callback may use this responder, for example
    // isOpen(), without blocking on it.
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

std::size_t HookBridgeServer::activeConnections() const { return state_->workers.load(); }

void HookBridgeServer::start() {
    // A second start while listening does nothing; after stop() the server can be started again.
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

// Ends the accept thread only. Connections already taken go on in their own threads, and
// activeConnections() tells how many are left.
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
                // The pause keeps the loop from spinning while the shortage lasts.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            // Other errors end the loop, among them the one accept gives once stop() has shut the
            // listener down.
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel recorded these credentials at connect time. A connection from another user is
        // closed before anything is read from it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer || peer.uid != self) {
            ::close(fd);
            continue;
        }
        // The relay's parent is read at once: a relay that does not wait exits right after
        // its line, and with it the way to its agent.
        Peer relay;
        if (peer.pid > 1) {
            relay.pid = peer.pid;
            // The parent is kept only if the process still exists under the same user and its
            // parent is not init; otherwise parentPID stays unset.
            if (auto info = ProcessTable::system()->info(peer.pid);
                info && info->uid == self && info->parentPID > 1)
                relay.parentPID = info->parentPID;
        }
        // Counted before the thread starts, so a connection is never served uncounted; the catch
        // below takes it back when no thread could be made.
        state->workers.fetch_add(1);
        try {
            // One thread per connection: a waiting hook may hold its worker for hours.
            std::thread([fd, state, relay] {
                nameThread(::pthread_self(), "hook connection");
                // An exception that left the thread's function would terminate the whole
                // application, so it is logged here and the count still goes down.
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
            state->workers.fetch_sub(1);
        }
    }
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
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    auto line = HookSocket::readLine(fd, lineLimit);
    if (!line) return;
    // The request object adds one level around the payload.
    if (nestsDeeperThan(*line, maximumPayloadNesting + 1)) return;
    auto request = json::parseObject(*line);
    if (!request) return;
    auto providerWord = optionalString(*request, "provider");
    auto provider = providerWord ? CodingProviders::fromRawValue(*providerWord) : std::nullopt;
    if (!provider) return;
    const Json* payload = json::member(*request, "payload");
    // An array is let through as well; it has no tool name, and the message reads its fields as
    // empty if it does not parse as an object.
    if (!payload || !(payload->is_object() || payload->is_array())) return;

    HookMessage message;
    message.provider = *provider;
    message.payload = json::compact(*payload);
    if (const Json* environment = json::object(*request, "env")) {
        for (auto name : HookMessage::terminalEnvironmentKeys) {
            auto value = json::string(*environment, name);
            // Longer values are left out whole, not cut, since a shortened identifier or path
            // would name something else.
            if (value && value->size() <= maximumEnvironmentValueBytes) message.terminalEnvironment[std::string(name)] = *value;
        }
    }
    if (const Json* ppid = json::member(*request, "ppid"); ppid && ppid->is_number()) {
        double value = std::trunc(ppid->get<double>());
        // The range is checked before the cast, because converting a double that does not fit an
        // int32 is undefined. 4321.9 is cut to 4321, while 1, 0 and negative numbers leave
        // parentPID unset.
        if (value > 1 && value <= std::numeric_limits<std::int32_t>::max())
            message.parentPID = static_cast<std::int32_t>(value);
    }
    // What the kernel reported is kept apart from parentPID, which is the relay's own statement.
    message.peerPID = peer.pid;
    message.peerParentPID = peer.parentPID;

    std::optional<std::string> tool = payload->is_object() ? json::string(*payload, "tool_name") : std::nullopt;
    if (!AgentHookAdapter::waitsForDecision(message.provider, message.event(), tool)) {
        ::close(connection.release());
        state->handler(message, nullptr);
        return;
    }
    // Lifts the line's time limit. Left in place, it would make the read in watch() fail while the
    // user is still deciding, and that would count as the relay going away.
    timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    auto responder = std::make_shared<HookResponder>(connection.release());
    try {
        state->handler(message, responder);
    } catch (...) {
        // The handler may have passed the responder on before it threw, so the connection is still
        // watched to its end. The error then goes up to the thread's log.
        responder->watch();
        throw;
    }
    // Keeps this thread until respond() is called or the relay leaves, so a waiting hook stays in
    // the worker count all that time.
    responder->watch();
}

}  // namespace veviva
