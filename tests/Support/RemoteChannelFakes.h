#pragma once
// What the chat channels' tests share: a manual main queue that other threads post into, a
// host that records what its channel reports, and the outcome of one channel operation.
#include "Platform/MainQueue.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs posted work on the test's thread until what the test waits for has happened.
class PumpedQueue final : public veviva::MainQueue {
public:
    void post(std::function<void()> work) override {
        queue.post(std::move(work));
        std::lock_guard lock(mutex_);
        ++posts_;
        posted_.notify_all();
    }
    void postAfter(double seconds, std::function<void()> work) override { queue.postAfter(seconds, std::move(work)); }

    // Runs posted work until `done` holds (60 s at most).
    bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int seen = 0;
            {
                std::lock_guard lock(mutex_);
                seen = posts_;
            }
            queue.drain();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, limit, [&] { return posts_ != seen; })) return done();
        }
    }
    veviva::ManualMainQueue queue;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    int posts_ = 0;
};

struct RecordingHost final : veviva::RemoteChannelHost {
    std::vector<veviva::RemoteStatus> statuses;
    std::vector<veviva::Mate::Incoming> messages;
    std::vector<veviva::Mate::Tap> taps;
    std::vector<std::string> gone;
    int syncs = 0;
    int counts = 0;
    void channelStatus(const veviva::RemoteStatus& status) override { statuses.push_back(status); }
    void handle(const veviva::Mate::Incoming& message) override { messages.push_back(message); }
    void tapped(const veviva::Mate::Tap& tap) override { taps.push_back(tap); }
    void syncEntries() override { ++syncs; }
    void groupGone(const std::string& chatID) override { gone.push_back(chatID); }
    void counted() override { ++counts; }
    int connectedCount() const {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), veviva::RemoteStatus::connected()));
    }
};

template <class T>
struct Outcome {
    std::optional<veviva::RemoteResult<T>> result;
    veviva::RemoteCompletion<T> completion() {
        return [this](veviva::RemoteResult<T> value) { result = std::move(value); };
    }
    bool done() const { return result.has_value(); }
    std::string failure() const {
        const auto* failed = result ? std::get_if<veviva::Mate::Failure>(&*result) : nullptr;
        return failed ? failed->message : "";
    }
};

}  // namespace testsupport
