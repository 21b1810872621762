/*
 * Plays the Codex desktop app's side of the IPC socket, so that a real client session can be
 * tested against it. FramedPeer listens on a Unix socket and, on its own thread, runs a script for
 * one connection after another; FramedConnection turns bytes into messages, a four-byte
 * little-endian length followed by JSON. FakeDesktopApp::serve() is the usual script: it records
 * what arrives and answers from a table of threads, unless a test's hook steps in. Recorded
 * messages and the count of ended connections are shared with the test thread under locks.
 */
#include "tests/VevivaCore/CodexDesktop/DesktopIPCPeer.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desktoppeer {

namespace fs = std::filesystem;
using namespace veviva;

// Collects exactly `count` bytes, however the socket splits them. False means the client closed,
// an error came up, or nothing arrived for 20 seconds; that limit starts anew with each wait, so a
// slow but steady sender is not cut off.
bool FramedConnection::readExact(char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
        int ready = ::poll(&entry, 1, 20'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::recv(fd_, into + done, count - done, 0);
        // A signal, or a wake-up with nothing to read, is no end of the connection, so the wait
        // starts again. A result of 0 means the client has closed.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// No value means the connection is over. A body that is not JSON gives an empty object instead, so
// a script can tell the two apart and keep reading.
std::optional<Json> FramedConnection::read() {
    unsigned char header[4];
    if (!readExact(reinterpret_cast<char*>(header), 4)) return std::nullopt;
    // The lowest byte comes first: 05 01 00 00 is 5 + 256 = 261. The top byte is widened to
    // unsigned before the shift, because from 0x80 on it would reach the sign bit of an int.
    std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    std::string body(length, '\0');
    if (!readExact(body.data(), length)) return std::nullopt;
    auto parsed = json::parse(body);
    return parsed ? *parsed : Json::object();
}

// The length counts the bytes of the body without the header, so a body of 261 bytes is preceded
// by 05 01 00 00.
std::string FramedConnection::frame(const std::string& body) {
    std::string out;
    auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
    return out + body;
}

// `bytes` is the size of the body, not of the whole frame. The JSON around the padding takes 8 + 2
// = 10 bytes, so a size of 100 gets 90 letters. It must be at least 10, as the unsigned
// subtraction would wrap below that.
std::string FramedConnection::paddedFrame(std::size_t bytes) {
    const std::string open = R"({"pad":")", close = R"("})";
    return frame(open + std::string(bytes - open.size() - close.size(), 'x') + close);
}

// Sends the bytes as they are, so tests can also send broken or partial frames. One send may take
// just a part, hence the loop.
void FramedConnection::sendRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has closed would raise SIGPIPE and end
        // the whole test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went away
        done += static_cast<std::size_t>(n);
    }
}

void FramedConnection::send(const Json& message) { sendRaw(frame(message.dump())); }

// Returns a listening descriptor that the caller has to close, or -1 when the path is too long or
// cannot be bound.
int listenAt(const fs::path& socketPath) {
    std::error_code ignored;
    // A folder made here is opened to its owner alone; one that already exists keeps its mode, so
    // a test can prepare another.
    if (!fs::exists(socketPath.parent_path())) {
        fs::create_directories(socketPath.parent_path());
        ::chmod(socketPath.parent_path().c_str(), 0700);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath.string();
    // The address field has a fixed size and needs room for the ending zero, so a path that fills
    // it exactly is refused too.
    if (path.size() >= sizeof address.sun_path) return -1;
    // The ending zero is not copied: the structure was zeroed above. The old socket file is then
    // removed, because bind fails on a path that exists.
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns. The thread comes last because loop() uses both the listener and the pipe.
FramedPeer::FramedPeer(const fs::path& socketPath, Script script) : script_(std::move(script)) {
    listener_ = listenAt(socketPath);
    if (listener_ < 0) throw std::runtime_error("cannot listen at " + socketPath.string());
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { loop(); });
}

// The byte in the pipe wakes the poll in loop(). It does not interrupt a running script, so the
// join waits until that script returns. The descriptors are closed after the join, as the thread
// may still be polling them.
FramedPeer::~FramedPeer() {
    char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// Returns after 30 seconds even if fewer connections have ended, so a test that depends on the
// count should check it afterwards.
void FramedPeer::waitForEnded(int count) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::seconds(30), [&] { return endedCount_ >= count; });
}

// Connections are served one at a time: while a script runs, further clients wait in the listen
// queue.
void FramedPeer::loop() {
    for (;;) {
        pollfd entries[2] = {{.fd = listener_, .events = POLLIN, .revents = 0},
                             {.fd = stopPipe_[0], .events = POLLIN, .revents = 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before accepting, so a waiting client does not delay the end.
        if (entries[1].revents) return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        FramedConnection connection(fd);
        // An exception leaving the thread would terminate the process, so it is turned into a test
        // failure and the connection is still closed and counted.
        try {
            script_(connection);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "peer script failed: " << error.what();
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        {
            // Counted after the socket is closed and under the mutex waitForEnded() uses, so a
            // waiter cannot miss the change.
            std::lock_guard lock(mutex_);
            ++endedCount_;
        }
        ended_.notify_all();
    }
}

// MARK: the desktop app

FakeDesktopApp::FakeDesktopApp() : assignedClientID(text::lowercasedASCII(uuid::make())) {}

// Gives a copy, because the peer's thread may append while the test reads.
std::vector<Json> FakeDesktopApp::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<Json> FakeDesktopApp::receivedWithMethod(const std::string& method) const {
    std::vector<Json> out;
    for (const auto& message : received())
        if (json::string(message, "method") == method) out.push_back(message);
    return out;
}

// The request's id is sent back so the client can match the answer. The client id handed out here
// is the one stateBroadcast() later addresses.
Json FakeDesktopApp::initializeResponse(const Json& request) const {
    return Json{{"type", "response"},
                {"requestId", request.value("requestId", "")},
                {"resultType", "success"},
                {"method", "initialize"},
                {"handledByClientId", assignedClientID},
                {"result", Json{{"clientId", assignedClientID}}}};
}

// The owner stands as the handler, which is how the answer names the client that has the thread.
Json FakeDesktopApp::discoveryResponse(const Json& request, const std::string& owner) const {
    return Json{{"type", "response"},         {"requestId", request.value("requestId", "")},
                {"resultType", "success"},    {"method", "thread-owner-discovery"},
                {"handledByClientId", owner}, {"result", Json{{"supportsUntrustedAppInput", true}}}};
}

// Comes from the thread's owner, is addressed to the one client id handed out at initialize, and
// carries the thread's whole state as a snapshot.
Json FakeDesktopApp::stateBroadcast(const std::string& thread, const Thread& entry) const {
    return Json{
        {"type", "broadcast"},
        {"method", "thread-stream-state-changed"},
        {"sourceClientId", entry.owner},
        {"version", 11},
        {"targetClientIds", Json::array({assignedClientID})},
        {"params", Json{{"conversationId", thread},
                        {"hostId", "local"},
                        {"change", Json{{"type", "snapshot"}, {"revision", 4}, {"conversationState", entry.state}}}}}};
}

// Names the request's target as the handler, so the answer looks as if the client it was addressed
// to had given it.
Json FakeDesktopApp::confirmed(const Json& request, Json result) {
    return Json{{"type", "response"},
                {"requestId", request.value("requestId", "")},
                {"resultType", "success"},
                {"method", request.value("method", "")},
                {"handledByClientId", request.value("targetClientId", "")},
                {"result", std::move(result)}};
}

// Runs until a read gives no message, which is when the client closes or stays silent for 20
// seconds.
void FakeDesktopApp::serve(FramedConnection& connection) {
    for (;;) {
        auto message = connection.read();
        if (!message) return;
        {
            // Recorded before an answer goes out, so a test that has seen the answer will also
            // find the request in received().
            std::lock_guard lock(mutex_);
            received_.push_back(*message);
        }
        // A hook that returns true has dealt with the message, and the standard answer is skipped.
        // It runs on the peer's thread.
        if (intercept && intercept(connection, *message)) continue;
        auto type = json::string(*message, "type");
        auto method = json::string(*message, "method").value_or("");
        const Json* params = json::object(*message, "params");
        if (type == "request" && method == "initialize") {
            connection.send(initializeResponse(*message));
        } else if (type == "request" && method == "thread-owner-discovery") {
            auto thread = params ? json::string(*params, "conversationId") : std::nullopt;
            auto found = thread ? threads.find(*thread) : threads.end();
            // A thread not in the table gets an error answer and not silence, so the client need
            // not wait for its timeout.
            if (found == threads.end()) {
                connection.send(Json{{"type", "response"},
                                     {"requestId", message->value("requestId", "")},
                                     {"resultType", "error"},
                                     {"method", "thread-owner-discovery"},
                                     {"error", "no-client-found"}});
            } else {
                connection.send(discoveryResponse(*message, found->second.owner));
            }
        } else if (type == "broadcast" && method == "thread-stream-following-changed") {
            auto thread = params ? json::string(*params, "conversationId") : std::nullopt;
            bool following = params && json::boolean(*params, "following").value_or(false);
            // Following has no answer of its own; turning it on for a known thread makes the state
            // broadcast follow. Turning it off sends nothing.
            if (!following || !thread) continue;
            auto found = threads.find(*thread);
            if (found != threads.end()) connection.send(stateBroadcast(found->first, found->second));
        } else if (type == "request" && json::member(*message, "targetClientId")) {
            // Without a hook, or when the hook gives no response, the request stays unanswered,
            // which lets a test see how the client copes with a missing receipt.
            if (!onRoutedRequest) continue;
            if (auto response = onRoutedRequest(*message)) connection.send(*response);
        }
    }
}

// The path is built from `dir`, so that member must be declared before `socket`. The peer listens
// from here on, before a session is opened.
DesktopAppHarness::DesktopAppHarness() : socket(dir / "ipc" / "ipc.sock") {
    peer = std::make_unique<FramedPeer>(socket, app.script());
}

std::unique_ptr<CodexDesktopIPCSession> DesktopAppHarness::open(double timeout, CodexDesktopIPCSession::Options options) {
    return std::make_unique<CodexDesktopIPCSession>(socket, timeout, std::nullopt, std::move(options));
}

// The session is destroyed first and the settling comes after it. The caller's pointer is null
// afterwards.
void DesktopAppHarness::finish(std::unique_ptr<CodexDesktopIPCSession>& session) {
    session.reset();
    settle();
}

// Builds the conversation state that stateBroadcast() sends for a thread.
Json state(const std::string& thread, Json requests, Json turns) {
    return Json{{"id", thread}, {"hostId", "local"}, {"requests", std::move(requests)}, {"turns", std::move(turns)}};
}

// The given params are laid over the defaults, so a key such as "turnId" replaces "turn-1" and
// others are added. The id is JSON, so it can be a number or a text.
Json request(const std::string& method, Json id, const std::string& thread, Json params) {
    Json full{{"threadId", thread}, {"turnId", "turn-1"}, {"itemId", "item-1"}, {"startedAtMs", 1'700'000'000'000.0}};
    for (const auto& [key, value] : params.items()) full[key] = value;
    return Json{{"id", std::move(id)}, {"method", method}, {"params", std::move(full)}};
}

}  // namespace desktoppeer
