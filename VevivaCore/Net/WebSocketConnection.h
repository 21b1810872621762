#pragma once
// A long wss connection for a main-thread owner (the chat channels): one I/O thread owns
// the socket and its TLS state from the first byte to the last, so no TLS object is ever
// touched by two threads. The owner's sends and pings wake that thread through an eventfd;
// what arrives, and how the connection ends, is posted to the main queue. At most 64
// messages wait there: the thread stops reading until the owner has taken some.
//
// close() is immediate for the owner: nothing of the connection reaches its handlers
// afterwards, while the thread sends the close frame (1001) and goes. Destroying the object
// closes it and waits for the thread, so no thread or descriptor outlives it.
#include "Platform/MainQueue.h"
#include "VevivaCore/Net/WebSocket.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace veviva::net {

class WebSocketConnection {
public:
    static constexpr std::size_t maximumWaiting = 64;
    static constexpr std::size_t maximumMessageBytes = 4 * 1024 * 1024;
    static constexpr double openSeconds = 15;
    static constexpr double sendSeconds = 15;

    using Completion = std::function<void(std::optional<WebSocketError>)>;
    // All called on the main queue, never after close().
    struct Handlers {
        Completion opened;  // once: nothing when the upgrade succeeded, else why not
        std::function<void(WebSocketMessage)> message;
        std::function<void(WebSocketError)> ended;  // once, after a successful opening
    };

    // Starts opening `url` (wss only) on the connection's own thread.
    WebSocketConnection(std::string url, std::shared_ptr<MainQueue> queue, Handlers handlers, WebSocketOptions options = {});
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // A text message, in order with every other send; `done` on the main queue.
    void send(std::string text, Completion done);
    // The same as one binary message.
    void sendBinary(std::string bytes, Completion done);
    // A ping; `onPong` is called once, on the I/O thread or at once (see WebSocket::ping).
    void ping(WebSocket::PongHandler onPong);
    // Main thread. Ends the connection at once for the owner.
    void close();

private:
    struct Outgoing {
        bool ping = false;
        bool binary = false;
        std::string text;
        Completion done;
        WebSocket::PongHandler onPong;
    };
    struct Shared {
        std::mutex mutex;
        std::deque<Outgoing> outbox;
        bool stop = false;
        bool finished = false;  // the thread is done with the outbox
        int wake = -1;
        std::atomic<std::size_t> waiting{0};
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // main thread only
        void signal() const;
    };

    void enqueue(std::string payload, bool binary, Completion done);
    static void run(const std::shared_ptr<Shared>& shared, std::string url, std::shared_ptr<MainQueue> queue,
                    Handlers handlers, WebSocketOptions options);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<MainQueue> queue_;
    std::thread thread_;
};

}  // namespace veviva::net
