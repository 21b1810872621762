#pragma once
// One waiting hook's connection, held until the application answers it or the hook goes away.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace veviva {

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
    // As respond, to a hook that tells it has the reply by closing its end: only our side is
    // shut (the hook reads the reply's end), the watch goes on, and `taken` is called once, from
    // the watch, when the hook's end closes. It may not come at all (nobody watches, the hook
    // keeps its end open): the caller bounds its wait and then calls letGo.
    bool respond(std::optional<std::string_view> data, std::function<void()> taken);
    // Stops waiting for the hook to take a reply: the connection ends and `taken` is not called.
    void letGo();
    bool isOpen() const;
    // Called once, from the watch, when the hook went away before a reply.
    void setOnClose(std::function<void()> onClose);

    // Blocks until the hook goes away or `respond` ends the connection (or the hook took a
    // reply that waits for it, or letGo was called), on a thread of the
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
    std::function<void()> taken_;  // set from a respond that waits for the hook's end until it closes
};

}  // namespace veviva
