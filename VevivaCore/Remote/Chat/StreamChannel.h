#pragma once
// What both long-connection channels (DingTalk's stream, Feishu's and Lark's) share: the life
// of the connection (run, stop, disconnect, one generation per attempt so a late callback of
// an old one does nothing, the retry with its back-off), status reports to the host, and
// completions that never run inside the call that asked. Main thread.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Net/WebSocketConnection.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace veviva {

class StreamChannel : public RemoteChannel {
public:
    static constexpr double firstDelay = 2;
    static constexpr double longestDelay = 60;
    static constexpr double refusedDelay = 600;  // the platform refused the credentials

    void run() override;
    void stop() override;
    void disconnect() override;
    bool isConnected() const { return connected_; }

protected:
    // `name` starts the log line of a failed connection ("dingtalk", "feishu").
    StreamChannel(RemoteChannelServices services, std::string name);

    // One attempt: the platform's endpoint, then the socket; ends in endConnection on failure.
    virtual void attempt() = 0;
    // The connection's own timers (keep-alive, ping) end with it.
    virtual void cancelTimers() = 0;

    // Closes the connection; with `failure` the host hears why; while running, the next
    // attempt comes after the back-off (2 s after a connection that had opened).
    void endConnection(std::optional<std::string> failure, bool refused = false);
    void report(const RemoteStatus& status);
    bool current(std::uint64_t generation) const { return running_ && generation == generation_; }
    template <class T>
    void later(const RemoteCompletion<T>& done, std::type_identity_t<RemoteResult<T>> result) {
        services_.queue->post([alive = alive_.watch(), done, result = std::move(result)] {
            if (alive) done(result);
        });
    }

    RemoteChannelServices services_;
    // False once the channel is gone: work posted earlier then does nothing.
    Lifetime alive_;
    bool running_ = false;
    bool connected_ = false;
    std::uint64_t generation_ = 0;
    double delay_ = firstDelay;
    std::unique_ptr<net::WebSocketConnection> connection_;

private:
    void closeConnection();
    void waitAndRetry(double seconds);

    std::string name_;
    ScheduledWork retry_;
};

}  // namespace veviva
