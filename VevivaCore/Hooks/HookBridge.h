#pragma once
// The hook bridge: the server inside the application that holds a waiting hook open until
// the user answers, the message it reads and the socket operations it shares with the relay
// (VevivaCore/Hooks/HookRelay.h).
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>
#include <thread>

namespace veviva {

// One hook event as the application receives it. `object` parses the payload on every
// access: read it once when several values are needed. The event and the session are read
// from the payload's top level without building it.
struct HookMessage {
    // Forwarded with every hook event, in this order; also what ties a Codex
    // terminal process to its terminal.
    static constexpr std::array<std::string_view, 19> terminalEnvironmentKeys{"TERM_PROGRAM",
                                                                              "TERM_PROGRAM_VERSION",
                                                                              "TERM_SESSION_ID",
                                                                              "ITERM_SESSION_ID",
                                                                              "__CFBundleIdentifier",
                                                                              "TMUX",
                                                                              "TMUX_PANE",
                                                                              "KITTY_WINDOW_ID",
                                                                              "KITTY_LISTEN_ON",
                                                                              "KITTY_PID",
                                                                              "WEZTERM_PANE",
                                                                              "WEZTERM_UNIX_SOCKET",
                                                                              "GHOSTTY_RESOURCES_DIR",
                                                                              "GHOSTTY_BIN_DIR",
                                                                              "WARP_SESSION_ID",
                                                                              "ALACRITTY_WINDOW_ID",
                                                                              "ZELLIJ",
                                                                              "ZELLIJ_SESSION_NAME",
                                                                              "VSCODE_PID"};

    CodingProvider provider = CodingProvider::codex;
    std::string payload;                    // one JSON document, as the server wrote it out again
    std::optional<std::int32_t> parentPID;  // as the relay reported it in the payload
    std::map<std::string, std::string> terminalEnvironment;
    // The relay's own process, from the socket's peer credentials, and its parent as read
    // from the process table when the connection was accepted: what the payload claims is
    // checked against these.
    std::optional<std::int32_t> peerPID;
    std::optional<std::int32_t> peerParentPID;

    bool operator==(const HookMessage&) const = default;

    // The payload as an object; empty when it is not one.
    Json object() const;
    // "hook_event_name" in the common vocabulary; empty when missing.
    std::string event() const;
    // Lower-cased; Cursor prefers "conversation_id".
    std::string sessionID() const;
    // Equal to CodingSession::id() of the session the event belongs to.
    std::string rowID() const;
};

// Socket operations shared by the client and the server; no state.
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
}  // namespace HookSocket

// Holds one waiting hook's connection until the application answers it or the hook goes away.
class HookResponder {
public:
    // A reply the hook does not take within this time is cut off and the connection closed.
    static constexpr std::chrono::milliseconds defaultReplyTimeLimit{2000};

    explicit HookResponder(int fd, std::chrono::milliseconds replyTimeLimit = defaultReplyTimeLimit);
    ~HookResponder();
    HookResponder(const HookResponder&) = delete;
    HookResponder& operator=(const HookResponder&) = delete;

    // Writes the reply (when given) within the time limit and ends the connection; later
    // calls do nothing. The lock is not held while writing: isOpen never waits for a hook.
    // True only when this call ended the connection and the whole reply reached the hook's
    // end: an agent that already gave up did not get it.
    bool respond(std::optional<std::string_view> data);
    bool isOpen() const;
    // Called once, from the watch, when the hook went away before a reply.
    void setOnClose(std::function<void()> onClose);

    // Blocks until the hook goes away or `respond` ends the connection, on a thread of the
    // caller's; the bridge server watches its hooks without one each, through watchStep.
    void watch();
    // One look at the connection without blocking, for a watcher that waits until it is
    // readable: false once the watch is over (the hook went away and onClose was called, or
    // respond ended the connection); the descriptor stays valid until then. Server use only.
    bool watchStep();
    // No look will come again, though the hook may still wait: the connection stays open for
    // respond. Server use only.
    void stopWatching();
    // What a watcher waits on. Server use only.
    int descriptor() const;

private:
    void closeWhenBothEnded();  // with lock_ held

    mutable std::mutex lock_;
    int fd_;                // the connection as the application sees it; -1 once ended
    int descriptor_;        // the real descriptor, closed once the watch and any reply are done
    bool writing_ = false;  // respond is writing outside the lock
    bool watchEnded_ = false;
    std::chrono::milliseconds replyTimeLimit_;
    std::function<void()> onClose_;
};

namespace hookbridge {
struct State;  // what the server's two threads share (HookBridge.cpp)
}

// Reads the hooks' request lines and watches the waiting hooks on one thread, without a
// thread or a blocking read per connection, and hands each message to the handler on a
// thread of its own, in the order their lines came.
class HookBridgeServer {
public:
    using Handler = std::function<void(const HookMessage&, std::shared_ptr<HookResponder>)>;
    // Where the line deadlines are read; the steady clock unless a test moves one by hand.
    using LineClock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::size_t lineLimit = 4'194'304;
    // The whole line must have come this long after the connection was taken.
    static constexpr std::chrono::seconds defaultLineTimeout{5};
    // Connections whose line has not all come, at most: a newcomer past them takes the slot
    // of the one that has gone longest without sending a byte, so silent or trickling peers
    // hold no slot a relay needs, and descriptors and line memory stay bounded.
    static constexpr std::size_t maximumUnsentConnections = 64;
    // Waiting hooks held at once: a waiting request past them is closed (its agent asks in
    // its own terminal); those already held and ordinary events are never turned away.
    static constexpr std::size_t maximumWaitingHooks = 512;
    // Whole lines waiting for the handler: past them no connection is taken until it catches
    // up (newcomers wait in the listen backlog, where relays wait within their own limit).
    static constexpr std::size_t maximumQueuedLines = 64;

    HookBridgeServer(std::string path, Handler handler);
    ~HookBridgeServer();
    HookBridgeServer(const HookBridgeServer&) = delete;
    HookBridgeServer& operator=(const HookBridgeServer&) = delete;

    // Throws LauncherError.
    void start();
    // Closes the listener and every connection whose line is not handled yet, and removes the
    // socket file; the handler is not called once this returned. Waiting hooks stay open for
    // their replies, but their going away is no longer watched.
    void stop();

    const std::string& path() const { return path_; }
    int listener() const { return listener_; }

    // How long a whole request line may take to come; changed only by tests, before start().
    void setLineTimeout(std::chrono::milliseconds timeout);
    // The clock of the line deadlines; changed only by tests, before start().
    void setLineClock(LineClock clock);
    // The line clock moved: the deadlines are looked at again at once. Tests only.
    void recheckLineTimes();
    // The responders' time limit for writing a reply; changed only by tests, before start().
    void setReplyTimeLimit(std::chrono::milliseconds limit);
    // Connections the server still holds: lines coming or waiting for the handler, waiting
    // hooks it watches.
    std::size_t activeConnections() const;
    // Connections whose request line has not all come yet.
    std::size_t unsentConnections() const;

    // One request line as the server reads it; nothing for a request that is dropped unanswered.
    static std::optional<HookMessage> decode(std::string_view line);

private:
    std::string path_;
    std::shared_ptr<hookbridge::State> state_;
    int listener_ = -1;
    std::thread loopThread_;
    std::thread dispatchThread_;
};

}  // namespace veviva
