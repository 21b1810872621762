/*
 * Runs queued jobs one after another, starting the next when the current one reports its end, is
 * interrupted or exceeds the time limit. All three ways meet in one closing step, which accepts
 * only the number of the running job. Jobs may finish inside their own call or much later.
 */
#include "VevivaCore/Remote/Delivery/RemoteOutbox.h"

#include "Platform/Log.h"

namespace veviva {

RemoteOutbox::RemoteOutbox(std::shared_ptr<MainQueue> queue, std::function<void(const std::optional<std::string>&)> finished)
    : queue_(std::move(queue)), finished_(std::move(finished)) {}

RemoteOutbox::~RemoteOutbox() { alive_.end(); }

void RemoteOutbox::enqueue(Job job) {
    jobs_.push_back(std::move(job));
    next();
}

void RemoteOutbox::interrupt(const std::string& failure) {
    if (running_) end(current_, failure);
}

void RemoteOutbox::next() {
    // A job that finishes inside its own call comes back here; the loop takes the next one
    // instead of nesting deeper.
    if (starting_) return;
    starting_ = true;
    while (!running_ && !jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        const std::uint64_t number = ++current_;
        auto alive = alive_.watch();
        limit_.schedule(*queue_, jobLimit, [this, alive, number] {
            if (!alive) return;
            Log::error("remote", "send: given up after 150 s");
            end(number, std::string("发送超时"));
        });
        job([this, alive, number](std::optional<std::string> failure) {
            if (!alive) return;
            end(number, std::move(failure));
        });
    }
    starting_ = false;
}

void RemoteOutbox::end(std::uint64_t job, std::optional<std::string> failure) {
    // If job 4 timed out and job 5 is running, a late finish from 4 is ignored here and 5 goes on.
    if (job != current_ || !running_) return;  // given up before, or finished twice
    running_ = false;
    limit_.cancel();
    if (failure) Log::error("remote", "send: " + *failure);
    // The running mark is already cleared, so a job queued from this callback can start at once.
    if (finished_) finished_(failure);
    next();
}

}  // namespace veviva
