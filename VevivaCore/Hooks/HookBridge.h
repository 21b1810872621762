#pragma once
// The hook bridge: the server inside the application that reads the relay's request lines
// and holds a waiting hook open until the user answers.
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Hooks/HookResponder.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace veviva {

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
