#pragma once
// The bot's one ordered way out: send jobs run one at a time in the order they were queued,
// whatever part of the bot queued them. A job that fails is reported and the next one runs;
// nothing is retried. A job that never finishes is given up after 150 s so the rest still go.
//
// Main thread only.
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

// Whether the owner of a life token still exists (tasks hold their owner by one).
inline bool stillAlive(const std::weak_ptr<bool>& alive) {
    auto token = alive.lock();
    return token && *token;
}

class RemoteOutbox {
public:
    static constexpr double jobLimit = 150;

    // Called with nothing once a job completed, with the failure's text once one failed.
    using Finish = std::function<void(std::optional<std::string> failure)>;
    using Job = std::function<void(Finish finish)>;

    RemoteOutbox(std::shared_ptr<MainQueue> queue, std::function<void(const std::optional<std::string>&)> finished);
    ~RemoteOutbox();
    RemoteOutbox(const RemoteOutbox&) = delete;
    RemoteOutbox& operator=(const RemoteOutbox&) = delete;

    void enqueue(Job job);
    // Ends the running job as failed with `failure` (its channel went away); the next one runs.
    void interrupt(const std::string& failure);
    // Jobs queued or running.
    std::size_t pending() const { return jobs_.size() + (running_ ? 1 : 0); }

private:
    void next();
    void end(std::uint64_t job, std::optional<std::string> failure);

    std::shared_ptr<MainQueue> queue_;
    std::function<void(const std::optional<std::string>&)> finished_;
    std::deque<Job> jobs_;
    bool running_ = false;
    bool starting_ = false;
    std::uint64_t current_ = 0;
    ScheduledWork limit_;
    Lifetime alive_;
};

}  // namespace veviva
