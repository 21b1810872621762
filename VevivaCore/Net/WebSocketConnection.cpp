// One I/O thread per long connection: it opens, reads, writes and closes; the owner talks
// to it through a locked outbox and an eventfd.
#include "VevivaCore/Net/WebSocketConnection.h"

#include "Platform/ThreadPriority.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace veviva::net {
namespace {

// The eventfd is non-blocking, so one read takes the whole count and resets it to zero, and the
// next fails and ends the loop. On a blocking descriptor that second read would hang the I/O
// thread.
void drainWakes(int descriptor) {
    std::uint64_t count = 0;
    while (::read(descriptor, &count, sizeof count) > 0) {}
}

}  // namespace

// Signals add up in the eventfd's counter, so several sent before the thread looks make one wake,
// and one sent while it is busy is kept for its next poll.
void WebSocketConnection::Shared::signal() const {
    const std::uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]]
        auto written = ::write(wake, &one, sizeof one);
}

WebSocketConnection::WebSocketConnection(std::string url, std::shared_ptr<MainQueue> queue, Handlers handlers,
                                         WebSocketOptions options)
    : queue_(queue) {
    shared_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared_->wake < 0) {
        // The failure is posted, not called from inside the constructor. thread_ stays empty,
        // which is why the destructor asks whether it is joinable.
        queue->post([alive = shared_->alive, opened = std::move(handlers.opened)] {
            if (*alive) opened(WebSocketError{.kind = WebSocketError::Kind::network});
        });
        // No lock is needed because no thread was started. From here sends and pings are refused
        // as closed.
        shared_->finished = true;
        return;
    }
    // Replies to the phone travel here: the connection keeps the program's priority.
    thread_ =
        threadpriority::startThread(run, shared_, std::move(url), std::move(queue), std::move(handlers), std::move(options));
}

WebSocketConnection::~WebSocketConnection() {
    close();
    // The join has to come before the descriptor is closed, because the thread may still be
    // polling it. close() has already signalled, so a thread asleep in poll wakes up.
    if (thread_.joinable()) thread_.join();
    if (shared_->wake >= 0) ::close(shared_->wake);
}

// alive is cleared before stop is set, so whatever the thread posts on its way out finds it false.
// Calling this twice is harmless; the destructor relies on that.
void WebSocketConnection::close() {
    *shared_->alive = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->signal();
}

void WebSocketConnection::send(std::string text, Completion done) { enqueue(std::move(text), false, std::move(done)); }

void WebSocketConnection::sendBinary(std::string bytes, Completion done) {
    enqueue(std::move(bytes), true, std::move(done));
}

void WebSocketConnection::enqueue(std::string payload, bool binary, Completion done) {
    {
        std::lock_guard lock(shared_->mutex);
        // The check and the push share one lock with the end of run(), which sets finished and
        // empties the outbox together. An item is therefore either in that last sweep or refused
        // here; it cannot be left behind in between.
        if (!shared_->stop && !shared_->finished) {
            shared_->outbox.push_back(
                {.ping = false, .binary = binary, .text = std::move(payload), .done = std::move(done), .onPong = {}});
            shared_->signal();
            return;
        }
    }
    if (done) queue_->post([done = std::move(done)] { done(WebSocketError{.kind = WebSocketError::Kind::closed}); });
}

void WebSocketConnection::ping(WebSocket::PongHandler onPong) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stop && !shared_->finished) {
            shared_->outbox.push_back({.ping = true, .binary = false, .text = {}, .done = {}, .onPong = std::move(onPong)});
            shared_->signal();
            return;
        }
    }
    // Unlike a refused send, this runs directly on the caller's thread, after the lock is
    // released.
    if (onPong) onPong(WebSocketError{.kind = WebSocketError::Kind::closed});
}

void WebSocketConnection::run(const std::shared_ptr<Shared>& shared, std::string url, std::shared_ptr<MainQueue> queue,
                              Handlers handlers, WebSocketOptions options) {
    ::pthread_setname_np(::pthread_self(), "wss connection");
    // alive is read when the work runs on the main queue, not when it is posted, so work already
    // queued at the time of close() is dropped too.
    auto post = [queue, alive = shared->alive](std::function<void()> work) {
        queue->post([alive, work = std::move(work)] {
            if (*alive) work();
        });
    };
    WebSocket* socket = nullptr;

    // Sends what waits, or closes when the owner is gone. False once the connection is to end.
    auto service = [&shared, &socket, &post](bool mayWrite) {
        std::deque<Outgoing> work;
        bool stopping = false;
        {
            std::lock_guard lock(shared->mutex);
            stopping = shared->stop;
            // The batch is taken under the lock and sent outside it, so the owner never waits for
            // the network. While opening, or when writing is not allowed, items stay in the
            // outbox.
            if (!stopping && mayWrite && socket) work.swap(shared->outbox);
        }
        if (stopping) {
            if (mayWrite && socket) socket->close(WebSocket::goingAway);
            return false;
        }
        for (auto& item : work) {
            const double deadline = socket->now() + sendSeconds;
            if (item.ping) {
                socket->ping(std::move(item.onPong), deadline);
                continue;
            }
            auto sent = socket->send(item.text, item.binary, deadline);
            // A failed send is reported to its own done only; the remaining items are still tried,
            // each with its own deadline.
            if (item.done) post([done = std::move(item.done), error = sent.error] { done(error); });
        }
        return true;
    };

    // These three settings replace whatever the caller put in the options.
    options.maximumMessageBytes = maximumMessageBytes;
    options.wakeDescriptor = shared->wake;
    options.onWake = service;
    auto opening = WebSocket::connect(url, openSeconds, std::move(options));
    if (auto* failed = std::get_if<WebSocketError>(&opening)) {
        post([opened = std::move(handlers.opened), error = *failed] { opened(error); });
    } else {
        auto owned = std::move(std::get<std::unique_ptr<WebSocket>>(opening));
        socket = owned.get();
        post([opened = std::move(handlers.opened)] { opened(std::nullopt); });
        for (;;) {
            if (!service(true)) break;
            // waiting counts messages posted but not yet begun. A signal sent between this check
            // and the poll is kept by the eventfd, so it is not lost.
            if (shared->waiting.load() >= maximumWaiting) {
                // The owner is behind: wait for it (or for a send, or the end) before reading on.
                pollfd entry{.fd = shared->wake, .events = POLLIN, .revents = 0};
                ::poll(&entry, 1, -1);
                // Draining comes before the checks are repeated; a signal arriving afterwards
                // stays for the next poll.
                drainWakes(shared->wake);
                continue;
            }
            auto received = owned->receive();
            if (auto* failed = std::get_if<WebSocketError>(&received)) {
                post([ended = handlers.ended, error = *failed] { ended(error); });
                break;
            }
            // Counted before posting, otherwise the main thread could subtract first and wrap the
            // unsigned counter.
            shared->waiting.fetch_add(1);
            queue->post([shared, alive = shared->alive, handler = handlers.message,
                         message = std::get<WebSocketMessage>(std::move(received))]() mutable {
                // fetch_sub returns the old value, so only the step from 64 to 63 wakes the
                // thread. The count goes down even when the owner has closed.
                if (shared->waiting.fetch_sub(1) == maximumWaiting) shared->signal();
                if (*alive) handler(std::move(message));
            });
        }
        socket = nullptr;
        owned.reset();  // the TLS state and the descriptor go on this thread
    }

    // What was never handed to the socket is answered here as closed: pings on this thread, sends
    // through post(), which drops them after close().
    std::deque<Outgoing> left;
    {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        left.swap(shared->outbox);
    }
    const WebSocketError closed{.kind = WebSocketError::Kind::closed};
    for (auto& item : left) {
        if (item.ping && item.onPong) item.onPong(closed);
        if (!item.ping && item.done) post([done = std::move(item.done), closed] { done(closed); });
    }
}

}  // namespace veviva::net
