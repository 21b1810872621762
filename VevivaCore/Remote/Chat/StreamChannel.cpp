/*
 * Carries a connection through its attempts: run() starts the first, endConnection() cleans up
 * after a failure, and the retry timer starts the next while running_ holds. Both stop() and
 * endConnection() raise generation_, which makes current() false for older callbacks.
 */
#include "VevivaCore/Remote/Chat/StreamChannel.h"

#include "Platform/Log.h"

#include <algorithm>

namespace veviva {

StreamChannel::StreamChannel(RemoteChannelServices services, std::string name)
    : services_(std::move(services)), name_(std::move(name)) {}

void StreamChannel::run() {
    if (running_) return;
    running_ = true;
    delay_ = firstDelay;
    attempt();
}

void StreamChannel::stop() {
    running_ = false;
    ++generation_;
    connected_ = false;
    retry_.cancel();
    cancelTimers();
    closeConnection();
}

void StreamChannel::disconnect() {
    if (!connection_) return;
    if (running_) endConnection(net::WebSocketError{.kind = net::WebSocketError::Kind::closed}.description());
    else closeConnection();
}

void StreamChannel::closeConnection() {
    if (!connection_) return;
    connection_->close();
    connection_.reset();
}

void StreamChannel::endConnection(std::optional<std::string> failure, bool refused) {
    ++generation_;
    cancelTimers();
    closeConnection();
    // Read before it is cleared, because the choice of delay below depends on it.
    const bool wasOpen = connected_;
    connected_ = false;
    if (failure) {
        report(RemoteStatus::failed(*failure));
        Log::error("remote", name_ + " connection: " + *failure);
    }
    if (!running_) return;
    waitAndRetry(refused ? refusedDelay : wasOpen ? firstDelay : delay_);
}

void StreamChannel::waitAndRetry(double seconds) {
    // Sets the wait after this one: repeated failures wait 2, 4, 8, 16, 32, then 60 seconds. After
    // a refusal's 600 it falls back to 60.
    delay_ = std::min(seconds * 2, longestDelay);
    retry_.schedule(*services_.queue, seconds, [this] { attempt(); });
}

void StreamChannel::report(const RemoteStatus& status) {
    if (auto owner = host()) owner->channelStatus(status);
}

}  // namespace veviva
