// The transport of the desktop app's IPC socket.
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"

#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace veviva {

namespace fs = std::filesystem;

namespace {

using Error = CodexDesktopIPCError;

// Lower case matters because replies are matched to this id by exact comparison.
std::string newRequestID() { return text::lowercasedASCII(uuid::make()); }

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Monotonic time keeps deadlines right when the system's date is changed while a session is open.
double CodexDesktopIPCSession::systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double CodexDesktopIPCSession::now() const { return options_.uptime ? options_.uptime() : systemUptime(); }

Date CodexDesktopIPCSession::timeOfDay() const { return options_.clock ? options_.clock->now() : Clock::system()->now(); }

// MARK: connecting

int CodexDesktopIPCSession::connect(const fs::path& socketURL, double deadline, bool legacy, const Options& options) {
    // The path is tested as it was given, before it is standardized, so a relative or empty one is
    // refused outright.
    const std::string given = socketURL.string();
    if (given.empty() || given.front() != '/') throw Error::insecureEndpoint();
    const fs::path socketPath = paths::standardized(socketURL);
    const fs::path folderPath = socketPath.parent_path();
    const uid_t uid = ::getuid();

    struct stat first {};
    // A missing file counts as unavailable, not insecure. The constructor tries the fallback
    // socket only for that kind of error.
    if (::lstat(socketPath.c_str(), &first) != 0) throw Error::endpointUnavailable();

    // The legacy socket lies in a shared kind of place, so its names are fixed too: for user 1000
    // it must be codex-ipc/ipc-1000.sock, inside a folder that is ours and gives group and others
    // no access.
    if (legacy) {
        if (socketPath.filename().string() != "ipc-" + std::to_string(uid) + ".sock") throw Error::insecureEndpoint();
        if (folderPath.filename().string() != "codex-ipc") throw Error::insecureEndpoint();
        struct stat temporary {};
        if (::lstat(folderPath.parent_path().c_str(), &temporary) != 0 || !S_ISDIR(temporary.st_mode) ||
            temporary.st_uid != uid || (temporary.st_mode & 077) != 0)
            throw Error::insecureEndpoint();
    }

    // The mask lists the permission bits that must be clear. A folder with mode 0755 fails the
    // default rule (0755 & 077 = 055) but passes the legacy one (0755 & 022 = 0), where the folder
    // above has already been checked with 077.
    const mode_t mask = legacy ? 022 : 077;
    struct stat folder {};
    if (::lstat(folderPath.c_str(), &folder) != 0) throw Error::insecureEndpoint();
    // lstat does not follow a link in the last part of a path, so a symbolic link in place of the
    // socket or its folder fails these type tests.
    if (!S_ISSOCK(first.st_mode) || !S_ISDIR(folder.st_mode) || first.st_uid != uid || folder.st_uid != uid ||
        (first.st_mode & mask) != 0 || (folder.st_mode & mask) != 0)
        throw Error::insecureEndpoint();

    auto address = HookSocket::address(socketPath.string());
    if (!address) throw Error::insecureEndpoint();

    // Non-blocking, so that waiting happens in wait(), where the deadline applies, and not inside
    // connect, recv or send.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Error::endpointUnavailable();
    // Linux has no per-socket SIGPIPE switch: every write passes MSG_NOSIGNAL instead.
    try {
        if (options.beforeConnect) options.beforeConnect();
        int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
        if (result != 0) {
            // A Unix socket whose listener's queue is full answers EAGAIN here and has not
            // queued the connection, so only a connection in progress is waited for.
            if (errno != EINPROGRESS && errno != EINTR) throw Error::endpointUnavailable();
            wait(fd, POLLOUT, deadline, options.uptime);
            // Being writable only says that the attempt has ended. SO_ERROR tells whether it
            // succeeded.
            int socketError = 0;
            socklen_t length = sizeof socketError;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0 || socketError != 0)
                throw Error::endpointUnavailable();
        }

        // File ownership says who made the socket file; this asks the kernel which user the
        // connected peer belongs to.
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peerLength != sizeof peer ||
            peer.uid != uid)
            throw Error::peerMismatch();

        // The first check and the connection are separate steps, so the file could be swapped in
        // between. The same device and inode after connecting show that the path still names the
        // file that was checked.
        struct stat second {};
        if (::lstat(socketPath.c_str(), &second) != 0 || second.st_dev != first.st_dev || second.st_ino != first.st_ino)
            throw Error::insecureEndpoint();
    } catch (...) {
        // The descriptor is a plain int with no owner yet, so each failure after its creation has
        // to close it here.
        closeDescriptor(fd);
        throw;
    }
    return fd;
}

void CodexDesktopIPCSession::wait(int descriptor, short events, double deadline, const Uptime& uptime) {
    auto current = [&] { return uptime ? uptime() : systemUptime(); };
    // Time already used up throws without polling. The negated test also catches a remaining time
    // that is not a number.
    double remaining = deadline - current();
    if (!(remaining > 0)) throw Error::endpointUnavailable();
    for (;;) {
        // The lower bound keeps a last 0.4 ms from being cut to 0, which would make poll return at
        // once. The upper bound means one wait lasts 15 s at most, even with a later deadline,
        // because a poll that times out throws.
        double milliseconds = std::clamp(remaining * 1000, 1.0, longestPollSeconds * 1000);
        pollfd entry{.fd = descriptor, .events = events, .revents = 0};
        int result = ::poll(&entry, 1, static_cast<int>(milliseconds));
        if (result >= 1) {
            // The wanted event wins over a hang-up reported with it, so data that the peer sent
            // before closing can still be read.
            if (entry.revents & events) return;
            throw Error::endpointUnavailable();  // hang-up or error only
        }
        if (result == 0) throw Error::endpointUnavailable();
        if (errno != EINTR) throw Error::endpointUnavailable();
        // After a signal the time left is worked out again, so repeated signals cannot stretch the
        // wait.
        remaining = deadline - current();
        if (!(remaining > 0)) throw Error::endpointUnavailable();
    }
}

CodexDesktopIPCSession::CodexDesktopIPCSession(const fs::path& socketURL, double timeoutSeconds,
                                               const std::optional<fs::path>& fallbackSocketURL, Options options)
    : duration_(timeoutSeconds), options_(std::move(options)) {
    // Set once, before connecting. The fallback attempt and all later reads and writes draw on the
    // same time: if connecting takes 1 s of 3 s, 2 s remain.
    deadline_ = now() + timeoutSeconds;
    try {
        descriptor_ = connect(socketURL, deadline_, false, options_);
    } catch (const Error& error) {
        // Any other kind means that a check refused the socket, and it is passed on even when
        // there is a fallback.
        if (error.kind() != Error::Kind::endpointUnavailable || !fallbackSocketURL) throw;
        descriptor_ = connect(*fallbackSocketURL, deadline_, true, options_);
    }
}

CodexDesktopIPCSession::~CodexDesktopIPCSession() { close(); }

// MARK: frames

std::string CodexDesktopIPCSession::readExact(std::size_t count, double until) {
    // Gathers exactly `count` bytes over as many reads as it takes, since a stream socket may
    // deliver a frame in pieces.
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        wait(descriptor_, POLLIN, until, options_.uptime);
        ssize_t n = ::recv(descriptor_, bytes.data() + done, count - done, 0);
        // Zero means that the peer closed its side; the bytes gathered so far are dropped.
        if (n == 0) throw Error::endpointUnavailable();
        if (n < 0) {
            // Readiness can be gone by the time of the read. Going round again leads back to
            // wait(), which still watches the time.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw Error::endpointUnavailable();
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

Json CodexDesktopIPCSession::readMessage(double until) {
    for (;;) {
        // Counts the frames answered below as well, so a peer that keeps sending requests cannot
        // hold this loop open: the 257th frame of the session throws.
        if (++framesRead_ > maximumFrames) throw Error::invalidFrame();
        std::string header = readExact(4, until);
        // The lowest byte comes first, so the loop starts at the last one: 05 01 00 00 gives
        // 0x105, or 261.
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
        // Both limits are tested before readExact allocates the body, so a false length costs no
        // memory. Four bodies of the largest size fill the session limit exactly, and any further
        // one is refused. The 4-byte headers are not counted.
        if (length == 0 || length > maximumFrameBytes) throw Error::invalidFrame();
        if (bytesRead_ + length > maximumSessionBytes) throw Error::invalidFrame();
        std::string body = readExact(length, until);
        bytesRead_ += length;

        auto message = json::parseObject(body);
        if (!message) throw Error::invalidFrame();

        auto type = json::string(*message, "type");
        auto requestID = json::string(*message, "requestId");
        // Without a request id there is nothing to reply to, so such a message falls through to
        // the caller.
        if (type == "client-discovery-request" && requestID) {
            bool ignored = false;
            // These replies are bounded by the session's deadline, not by `until`, which covers
            // the reading only.
            writeMessage(Json{{"type", "client-discovery-response"},
                              {"requestId", *requestID},
                              {"response", Json{{"canHandle", false}}}},
                         ignored);
            continue;
        }
        if (type == "request" && requestID) {
            // This client serves no requests of other clients.
            bool ignored = false;
            writeMessage(Json{{"type", "response"},
                              {"requestId", *requestID},
                              {"resultType", "error"},
                              {"error", "no-handler-for-request"}},
                         ignored);
            continue;
        }
        return std::move(*message);
    }
}

void CodexDesktopIPCSession::writeMessage(const Json& message, bool& submissionStarted) {
    auto body = codexdesktop::encode(message);
    // An oversized or unencodable message is refused before any byte is sent, so the stream stays
    // at a frame boundary.
    if (!body || body->size() > maximumFrameBytes) throw Error::invalidFrame();
    std::string frame;
    frame.reserve(4 + body->size());
    const auto length = static_cast<std::uint32_t>(body->size());
    // Writes the length lowest byte first, the reverse of readMessage: 261 becomes 05 01 00 00.
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
    frame += *body;

    std::size_t written = 0;
    while (written < frame.size()) {
        wait(descriptor_, POLLOUT, deadline_, options_.uptime);
        ssize_t n = ::send(descriptor_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            // Set on the first bytes the socket accepts, even if the frame is not complete. From
            // here on sendOperation can no longer report a failure as "nothing was sent".
            submissionStarted = true;
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) throw Error::endpointUnavailable();
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw Error::endpointUnavailable();
    }
}

// For messages whose sender has no use for knowing whether bytes had already left; errors are
// still thrown.
void CodexDesktopIPCSession::writeSilently(const Json& message) {
    bool ignored = false;
    writeMessage(message, ignored);
}

// The time-out told to the other side. Fractions are cut off, so 2.9999 s gives 2999, and the
// result is at least 1 even once the deadline has passed.
long long CodexDesktopIPCSession::remainingMilliseconds() const {
    double milliseconds = std::trunc((deadline_ - now()) * 1000);
    if (!(milliseconds >= 1)) return 1;
    return static_cast<long long>(milliseconds);
}

// MARK: registration and routed requests

void CodexDesktopIPCSession::initialize() {
    const std::string requestID = newRequestID();
    // Sent under the placeholder id, as the real one is only known from the reply.
    writeSilently(Json{{"type", "request"},
                       {"requestId", requestID},
                       {"sourceClientId", clientID_},
                       {"version", 0},
                       {"method", "initialize"},
                       {"params", Json{{"clientType", "veviva"}}},
                       {"timeoutMs", remainingMilliseconds()}});
    for (;;) {
        Json message = readMessage(deadline_);
        // Whatever else arrives before the reply is dropped. The loop ends through readMessage,
        // which throws at the deadline or at a session limit.
        if (json::string(message, "type") != "response" || json::string(message, "requestId") != requestID) continue;
        const Json* result = json::object(message, "result");
        auto assigned = result ? json::string(*result, "clientId") : std::nullopt;
        // The assigned id must be a canonical UUID and also be named as the handler of this
        // request. A reply that differs in any of these points ends the registration, without
        // waiting for another.
        if (json::string(message, "resultType") != "success" || json::string(message, "method") != "initialize" ||
            !assigned || !uuid::isCanonical(*assigned) || json::string(message, "handledByClientId") != assigned)
            throw Error::incompatibleProtocol();
        clientID_ = *assigned;
        return;
    }
}

// Keeps three outcomes apart: an ordinary return means confirmed, rejected means that the reply
// was an error, and submissionUnconfirmed means that the request may have taken effect. A caller
// that repeats an unconfirmed request could submit it twice.
void CodexDesktopIPCSession::sendOperation(const std::string& owner, const std::string& method, const Json& params,
                                           const std::optional<std::string>& expectedTurnID) {
    const std::string requestID = newRequestID();
    bool submissionStarted = false;
    try {
        writeMessage(Json{{"type", "request"},
                          {"requestId", requestID},
                          {"sourceClientId", clientID_},
                          {"version", 1},
                          {"method", method},
                          {"targetClientId", owner},
                          {"timeoutMs", remainingMilliseconds()},
                          {"params", params}},
                     submissionStarted);
        for (;;) {
            Json message = readMessage(deadline_);
            if (json::string(message, "type") != "response" || json::string(message, "requestId") != requestID) continue;
            // The request id matches, but the reply names another method or client, so it proves
            // nothing about what the owner did.
            if (json::string(message, "method") != method || json::string(message, "handledByClientId") != owner)
                throw Error::submissionUnconfirmed();
            auto resultType = json::string(message, "resultType");
            if (resultType == "error")
                throw Error::rejected(json::string(message, "error").value_or("native-request-rejected"));
            bool ok = false;
            // Two shapes count as confirmation. Without an expected turn it is {"ok": true}; with
            // one it is {"result": {"turnId": ...}} holding that very id. A missing member leaves
            // `ok` false.
            if (const Json* result = json::object(message, "result")) {
                if (!expectedTurnID) {
                    ok = json::boolean(*result, "ok").value_or(false);
                } else if (const Json* inner = json::object(*result, "result")) {
                    ok = json::string(*inner, "turnId") == expectedTurnID;
                }
            }
            if (resultType == "success" && ok) return;
            throw Error::submissionUnconfirmed();
        }
    } catch (const Error& error) {
        // A time-out while waiting for the reply arrives here as endpointUnavailable and leaves as
        // submissionUnconfirmed, since bytes had gone out. Before the first byte the original
        // error is kept, and a rejection is passed on unchanged.
        if (error.kind() == Error::Kind::rejected || !submissionStarted) throw;
        throw Error::submissionUnconfirmed();
    } catch (const std::exception&) {
        if (submissionStarted) throw Error::submissionUnconfirmed();
        throw;
    }
}

void CodexDesktopIPCSession::sendResponse(const CodexDesktopIPCApproval& approval, const std::string& method,
                                          const Json& value) {
    // This requestId names the pending request being answered. It is separate from the new one
    // that sendOperation puts on the frame itself.
    Json params{{"conversationId", approval.threadID()}, {"requestId", approval.requestID().json()}};
    // The members of `value` are placed beside the two ids, not nested: {"decision": "accept"}
    // adds a "decision" member to params.
    if (value.is_object())
        for (const auto& [key, member] : value.items()) params[key] = member;
    sendOperation(approval.ownerClientID(), method, params, std::nullopt);
}

// The notices need the open descriptor, so they go out before the shutdown. They are bounded by
// the session's deadline: once it has passed, each write fails at once and closing goes on.
// Nothing may escape, because the destructor calls this too.
void CodexDesktopIPCSession::close() noexcept {
    if (descriptor_ < 0) return;
    for (const auto& [thread, owner] : followed_) {
        try {
            writeSilently(Json{{"type", "broadcast"},
                               {"method", "thread-stream-following-changed"},
                               {"sourceClientId", clientID_},
                               {"version", 1},
                               {"targetClientIds", Json::array({owner})},
                               {"params", Json{{"conversationId", thread}, {"hostId", "local"}, {"following", false}}}});
        } catch (...) {
            // The next one is still tried.
        }
    }
    followed_.clear();
    ::shutdown(descriptor_, SHUT_RDWR);
    ::close(descriptor_);
    // Marks the session as closed, which is what makes a later call, such as the destructor's
    // after an explicit close, return at the top.
    descriptor_ = -1;
}

}  // namespace veviva
