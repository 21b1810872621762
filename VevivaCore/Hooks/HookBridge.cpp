#include "VevivaCore/Hooks/HookBridge.h"

#include "Platform/Files/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/Log.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/ThreadPriority.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookSocket.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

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

}  // namespace

// MARK: - HookBridgeServer

namespace hookbridge {

// The relay at the other end of a connection, as the kernel and the process table tell.
struct Peer {
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> parentPID;
};

struct State {
    HookBridgeServer::Handler handler;
    std::chrono::milliseconds lineTimeout{};
    std::chrono::milliseconds replyTimeLimit{HookResponder::defaultReplyTimeLimit};
    HookBridgeServer::LineClock clock = [] { return std::chrono::steady_clock::now(); };
    int wake = -1;  // an eventfd: the loop looks at what it was handed and at its deadlines again

    std::atomic<std::size_t> held{0};     // taken and not let go: lines coming or queued, hooks watched
    std::atomic<std::size_t> unsent{0};   // lines coming
    std::atomic<std::size_t> waiting{0};  // responders the server made and still watches

    struct Line {
        int fd = -1;
        std::string text;
        Peer peer;
    };
    std::mutex mutex;
    std::condition_variable linesCame;
    std::deque<Line> lines;                               // whole lines for the handler, in order
    std::vector<std::shared_ptr<HookResponder>> toWatch;  // waiting hooks the handler has seen
    bool stopping = false;

    void wakeLoop() const {
        const std::uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) {
            // Full counter: the loop is woken already.
        }
    }
};

}  // namespace hookbridge

namespace {

using hookbridge::Peer;
using Shared = hookbridge::State;
using Server = HookBridgeServer;

// The one thread that takes connections, reads their lines and watches the waiting hooks.
class Loop {
public:
    Loop(int listener, std::shared_ptr<Shared> state) : listener_(listener), state_(std::move(state)) {}
    ~Loop() {
        for (auto& [token, connection] : coming_) {
            letGo(connection->fd);
            state_->unsent.fetch_sub(1);
        }
        for (auto& [token, responder] : watched_) unwatch(*responder);
        closeDescriptor(poller_);
    }

    void run() {
        poller_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (poller_ < 0 || !add(state_->wake, wakeToken)) {
            Log::error("hooks", "hook bridge: no epoll");
            return;
        }
        listen(true);
        std::array<epoll_event, 64> events{};
        for (;;) {
            const int count = ::epoll_wait(poller_, events.data(), static_cast<int>(events.size()), timeout());
            if (count < 0 && errno != EINTR) {
                Log::error("hooks", std::string("hook bridge: ") + std::strerror(errno));
                return;
            }
            // Lines past their time first: what came for them before they are looked at still counts.
            expire();
            bool woken = false;
            for (int i = 0; i < count; ++i) {
                const std::uint64_t token = events[static_cast<std::size_t>(i)].data.u64;
                if (token == wakeToken) woken = true;
                else if (token == listenerToken) takeConnections();
                else if (auto coming = coming_.find(token); coming != coming_.end()) read(coming);
                else if (auto hook = watched_.find(token); hook != watched_.end()) look(hook);
            }
            if (woken && !takeInbox()) return;
            listen(!queueFull() && std::chrono::steady_clock::now() >= resumeAt_);
        }
    }

private:
    static constexpr std::uint64_t wakeToken = 0;
    static constexpr std::uint64_t listenerToken = 1;
    static constexpr std::size_t acceptsPerTurn = 16;

    struct Coming {
        int fd;
        Peer peer;
        HookSocket::LineBuffer buffer{Server::lineLimit};
        std::chrono::steady_clock::time_point deadline;
        std::uint64_t heard;  // when it last sent something, in the order of events
        bool canPeek = true;
    };
    using ComingMap = std::unordered_map<std::uint64_t, std::unique_ptr<Coming>>;
    using WatchedMap = std::unordered_map<std::uint64_t, std::shared_ptr<HookResponder>>;

    bool add(int fd, std::uint64_t token) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        return ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    void remove(int fd) { ::epoll_ctl(poller_, EPOLL_CTL_DEL, fd, nullptr); }
    void letGo(int fd) {
        closeDescriptor(fd);
        state_->held.fetch_sub(1);
    }
    void unwatch(HookResponder& responder) {
        responder.stopWatching();
        state_->waiting.fetch_sub(1);
        state_->held.fetch_sub(1);
    }

    void listen(bool on) {
        if (on == listening_) return;
        if (on ? add(listener_, listenerToken) : (remove(listener_), true)) listening_ = on;
    }
    bool queueFull() {
        std::lock_guard lock(state_->mutex);
        return state_->lines.size() >= Server::maximumQueuedLines;
    }

    int timeout() const {
        using namespace std::chrono;
        std::optional<milliseconds> wait;
        auto sooner = [&](milliseconds left) { wait = std::max(milliseconds(0), wait ? std::min(*wait, left) : left); };
        if (!coming_.empty()) {
            auto first = coming_.begin()->second->deadline;
            for (const auto& [token, connection] : coming_) first = std::min(first, connection->deadline);
            sooner(ceil<milliseconds>(first - state_->clock()));
        }
        if (!listening_ && resumeAt_ > steady_clock::now()) sooner(ceil<milliseconds>(resumeAt_ - steady_clock::now()));
        if (!wait) return -1;
        return static_cast<int>(std::min<milliseconds::rep>(wait->count(), 60'000));
    }

    void takeConnections() {
        const uid_t self = ::geteuid();
        for (std::size_t i = 0; i < acceptsPerTurn; ++i) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // Out of descriptors or memory: a pause, then again; the bridge must not die of it.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    resumeAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                    listen(false);
                    return;
                }
                Log::error("hooks", std::string("hook bridge stops taking connections: ") + std::strerror(errno));
                resumeAt_ = std::chrono::steady_clock::time_point::max();
                listen(false);
                return;
            }
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
                peer.uid != self) {
                ::close(fd);
                continue;
            }
            // The relay's parent is read at once: a relay that does not wait exits right after
            // its line, and with it the way to its agent.
            Peer relay;
            if (peer.pid > 1) {
                relay.pid = peer.pid;
                if (auto info = ProcessTable::system()->info(peer.pid); info && info->uid == self && info->parentPID > 1)
                    relay.parentPID = info->parentPID;
            }
            state_->held.fetch_add(1);
            auto connection = std::make_unique<Coming>();
            connection->fd = fd;
            connection->peer = relay;
            connection->deadline = state_->clock() + state_->lineTimeout;
            connection->heard = ++heard_;
            // A relay's line is usually there already: then it needs no slot at all.
            if (finished(*connection,
                         HookSocket::takeLine(fd, connection->buffer, Server::lineLimit, false, connection->canPeek)))
                continue;
            if (coming_.size() >= Server::maximumUnsentConnections) evictQuietest();
            const std::uint64_t token = nextToken_++;
            if (!add(fd, token)) {
                letGo(fd);
                continue;
            }
            coming_.emplace(token, std::move(connection));
            state_->unsent.fetch_add(1);
        }
    }

    // The connection that has gone longest without sending anything makes room.
    void evictQuietest() {
        auto quietest = coming_.begin();
        for (auto it = coming_.begin(); it != coming_.end(); ++it)
            if (it->second->heard < quietest->second->heard) quietest = it;
        drop(quietest);
    }
    void drop(ComingMap::iterator it) {
        remove(it->second->fd);
        letGo(it->second->fd);
        coming_.erase(it);
        state_->unsent.fetch_sub(1);
    }

    void read(ComingMap::iterator it) {
        Coming& connection = *it->second;
        const std::size_t before = connection.buffer.size();
        const HookSocket::Taken taken =
            HookSocket::takeLine(connection.fd, connection.buffer, Server::lineLimit, false, connection.canPeek);
        if (connection.buffer.size() != before) connection.heard = ++heard_;
        if (taken != HookSocket::Taken::later) leave(it, taken);
    }

    // A line past its time: what is there is all it gets (a partial line is taken as the line).
    void expire() {
        const auto now = state_->clock();
        std::vector<ComingMap::iterator> late;
        for (auto it = coming_.begin(); it != coming_.end(); ++it)
            if (it->second->deadline <= now) late.push_back(it);
        for (auto it : late) {
            Coming& connection = *it->second;
            const HookSocket::Taken taken =
                HookSocket::takeLine(connection.fd, connection.buffer, Server::lineLimit, false, connection.canPeek);
            leave(it, taken == HookSocket::Taken::later ? HookSocket::Taken::streamEnd : taken);
        }
    }

    // The connection's line is done with: it goes to the handler or is closed.
    void leave(ComingMap::iterator it, HookSocket::Taken taken) {
        remove(it->second->fd);
        state_->unsent.fetch_sub(1);
        std::unique_ptr<Coming> connection = std::move(it->second);
        coming_.erase(it);
        if (!finished(*connection, taken)) letGo(connection->fd);
    }

    // False while the line is still coming; otherwise the connection went to the handler or was let go.
    bool finished(Coming& connection, HookSocket::Taken taken) {
        switch (taken) {
        case HookSocket::Taken::later: return false;
        case HookSocket::Taken::tooLong: letGo(connection.fd); return true;
        case HookSocket::Taken::streamEnd:
            if (connection.buffer.size() == 0) {
                letGo(connection.fd);
                return true;
            }
            [[fallthrough]];
        case HookSocket::Taken::lineEnd: {
            std::lock_guard lock(state_->mutex);
            state_->lines.push_back({connection.fd, connection.buffer.text(), connection.peer});
            state_->linesCame.notify_one();
            return true;
        }
        }
        return true;
    }

    // Out of the poller before the look, which may close the descriptor; back in when the
    // hook still waits.
    void look(WatchedMap::iterator it) {
        const int fd = it->second->descriptor();
        remove(fd);
        if (it->second->watchStep() && add(fd, it->first)) return;
        it->second->stopWatching();
        state_->waiting.fetch_sub(1);
        state_->held.fetch_sub(1);
        watched_.erase(it);
    }

    // False when the server stops.
    bool takeInbox() {
        std::uint64_t count = 0;
        while (::read(state_->wake, &count, sizeof count) > 0) {}
        std::vector<std::shared_ptr<HookResponder>> handed;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return false;
            handed.swap(state_->toWatch);
        }
        for (auto& responder : handed) {
            const int fd = responder->descriptor();
            const std::uint64_t token = nextToken_++;
            if (responder->watchStep() && add(fd, token)) {
                watched_.emplace(token, std::move(responder));
                continue;
            }
            // Answered already, gone already, or no room to watch it: no watch.
            responder->stopWatching();
            state_->waiting.fetch_sub(1);
            state_->held.fetch_sub(1);
        }
        return true;
    }

    int listener_;
    std::shared_ptr<Shared> state_;
    int poller_ = -1;
    bool listening_ = false;
    std::chrono::steady_clock::time_point resumeAt_{};
    std::uint64_t nextToken_ = 2;
    std::uint64_t heard_ = 0;
    ComingMap coming_;
    WatchedMap watched_;
};

void deliver(int fd, const std::string& line, Peer peer, Shared& state);

// The handler's thread: whole lines in the order they came, until the server stops.
void dispatchLines(const std::shared_ptr<Shared>& state) {
    for (;;) {
        Shared::Line line;
        bool wasFull = false;
        {
            std::unique_lock lock(state->mutex);
            state->linesCame.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
            if (state->stopping) break;
            wasFull = state->lines.size() >= Server::maximumQueuedLines;
            line = std::move(state->lines.front());
            state->lines.pop_front();
        }
        if (wasFull) state->wakeLoop();  // room again: connections are taken again
        try {
            deliver(line.fd, line.text, line.peer, *state);
        } catch (const std::exception& error) {
            Log::error("hooks", std::string("hook connection: ") + error.what());
        } catch (...) {
            Log::error("hooks", "hook connection: unknown error");
        }
    }
    std::lock_guard lock(state->mutex);
    for (const auto& line : state->lines) {
        ::close(line.fd);
        state->held.fetch_sub(1);
    }
    state->lines.clear();
}

void deliver(int fd, const std::string& line, Peer peer, Shared& state) {
    // Owns the connection until it is closed or handed to a responder, errors included.
    struct Connection {
        int fd;
        Shared& state;
        ~Connection() {
            if (fd < 0) return;
            ::close(fd);
            state.held.fetch_sub(1);
        }
        int release() { return std::exchange(fd, -1); }
    } connection{fd, state};

    auto decoded = HookBridgeServer::decode(line);
    if (!decoded) return;
    decoded->peerPID = peer.pid;
    decoded->peerParentPID = peer.parentPID;
    const HookMessage& message = *decoded;

    const std::optional<std::string> tool = message.stringMember("tool_name");
    if (!AgentHookAdapter::waitsForDecision(message.provider, message.event(), tool)) {
        ::close(connection.release());
        state.held.fetch_sub(1);
        state.handler(message, nullptr);
        return;
    }
    if (state.waiting.load() >= Server::maximumWaitingHooks) {
        Log::notice("hooks", "a waiting hook past the " + std::to_string(Server::maximumWaitingHooks) +
                                 " held was closed; its agent asks in its own terminal");
        return;
    }
    // The connection was read without blocking; the reply is written with its own time limit.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    state.waiting.fetch_add(1);
    auto responder = std::make_shared<HookResponder>(connection.release(), state.replyTimeLimit);
    // Watched whatever the handler does; the loop learns of it once the handler returned.
    struct Handover {
        Shared& state;
        std::shared_ptr<HookResponder> responder;
        ~Handover() {
            {
                std::lock_guard lock(state.mutex);
                state.toWatch.push_back(std::move(responder));
            }
            state.wakeLoop();
        }
    } handover{state, responder};
    state.handler(message, responder);
}

}  // namespace

HookBridgeServer::HookBridgeServer(std::string path, Handler handler)
    : path_(std::move(path)), state_(std::make_shared<hookbridge::State>()) {
    state_->handler = std::move(handler);
    state_->lineTimeout = defaultLineTimeout;
}

HookBridgeServer::~HookBridgeServer() { stop(); }

void HookBridgeServer::setLineTimeout(std::chrono::milliseconds timeout) { state_->lineTimeout = timeout; }

void HookBridgeServer::setLineClock(LineClock clock) { state_->clock = std::move(clock); }

void HookBridgeServer::recheckLineTimes() {
    if (state_->wake >= 0) state_->wakeLoop();
}

void HookBridgeServer::setReplyTimeLimit(std::chrono::milliseconds limit) { state_->replyTimeLimit = limit; }

std::size_t HookBridgeServer::activeConnections() const { return state_->held.load(); }

std::size_t HookBridgeServer::unsentConnections() const { return state_->unsent.load(); }

void HookBridgeServer::start() {
    if (listener_ != -1) return;
    int fd = HookSocket::bound(path_);
    if (::listen(fd, 16) != 0) {
        ::close(fd);
        throw LauncherError::operation("无法监听 hooks 通道。");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || state_->wake < 0) {
        ::close(fd);
        closeDescriptor(std::exchange(state_->wake, -1));
        ::unlink(path_.c_str());
        throw LauncherError::operation("无法监听 hooks 通道。");
    }
    state_->stopping = false;
    listener_ = fd;
    try {
        // A card waits on these two: they run at the program's priority, whoever starts the bridge.
        dispatchThread_ = threadpriority::startThread(dispatchLines, state_);
        nameThread(dispatchThread_.native_handle(), "hook requests");
        loopThread_ = threadpriority::startThread([fd, state = state_] {
            try {
                Loop(fd, state).run();
            } catch (const std::exception& error) {
                Log::error("hooks", std::string("hook bridge: ") + error.what());
            }
        });
        nameThread(loopThread_.native_handle(), "Zadadizu hook bridge");
    } catch (...) {
        stop();
        throw LauncherError::operation("无法监听 hooks 通道。");
    }
}

void HookBridgeServer::stop() {
    if (listener_ == -1) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->linesCame.notify_all();
    state_->wakeLoop();
    if (loopThread_.joinable()) loopThread_.join();
    if (dispatchThread_.joinable()) dispatchThread_.join();
    // What the handler saw after the loop ended stays open for its reply, unwatched.
    for (auto& responder : state_->toWatch) {
        responder->stopWatching();
        state_->waiting.fetch_sub(1);
        state_->held.fetch_sub(1);
    }
    state_->toWatch.clear();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
    closeDescriptor(std::exchange(state_->wake, -1));
    ::unlink(path_.c_str());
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
            if (value && value->size() <= maximumEnvironmentValueBytes)
                message.terminalEnvironment[std::string(name)] = *value;
        }
    }
    if (const Json* ppid = json::member(*request, "ppid"); ppid && ppid->is_number()) {
        double value = std::trunc(ppid->get<double>());
        if (value > 1 && value <= std::numeric_limits<std::int32_t>::max())
            message.parentPID = static_cast<std::int32_t>(value);
    }
    return message;
}

}  // namespace veviva
