#include "VevivaCore/Hooks/HookResponder.h"

#include "VevivaCore/Hooks/HookSocket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace veviva {

HookResponder::HookResponder(int fd, std::chrono::milliseconds replyTimeLimit)
    : fd_(fd), descriptor_(fd), replyTimeLimit_(replyTimeLimit) {}

HookResponder::~HookResponder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void HookResponder::closeWhenBothEnded() {
    // Closed only once the connection is ended, no reply is being written and nobody will
    // look at it again, so its number cannot be reused under any of them.
    if (fd_ != -1 || writing_ || !watchEnded_) return;
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

bool HookResponder::respond(std::optional<std::string_view> data) { return respond(data, nullptr); }

bool HookResponder::respond(std::optional<std::string_view> data, std::function<void()> taken) {
    int fd;
    {
        std::lock_guard guard(lock_);
        if (fd_ == -1) return false;
        fd = fd_;
        fd_ = -1;  // the connection is ours to end: isOpen is false, a second respond does nothing
        writing_ = true;
        // Set before the write, so a look meanwhile keeps watching.
        if (!watchEnded_) taken_ = std::move(taken);
    }
    // Outside the lock and within the time limit: a hook that does not read can hold up neither
    // the caller for long nor anyone asking isOpen meanwhile.
    const bool written = !data || HookSocket::writeAll(fd, *data, replyTimeLimit_);
    bool waitForHook;
    {
        std::lock_guard guard(lock_);
        if (!written) taken_ = nullptr;  // nothing to take
        waitForHook = static_cast<bool>(taken_);
    }
    // Either way the hook reads the reply's end; shutting down both ways also wakes the watch.
    ::shutdown(fd, waitForHook ? SHUT_WR : SHUT_RDWR);
    std::lock_guard guard(lock_);
    writing_ = false;
    closeWhenBothEnded();
    return written;
}

void HookResponder::letGo() {
    std::lock_guard guard(lock_);
    if (!taken_) return;
    taken_ = nullptr;
    // Wakes the watch, which then ends; the descriptor is open while the watch is not over.
    if (!writing_ && descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

bool HookResponder::isOpen() const {
    std::lock_guard guard(lock_);
    return fd_ != -1;
}

void HookResponder::setOnClose(std::function<void()> onClose) {
    std::lock_guard guard(lock_);
    onClose_ = std::move(onClose);
}

int HookResponder::descriptor() const {
    std::lock_guard guard(lock_);
    return descriptor_;
}

bool HookResponder::watchStep() {
    int fd;
    {
        std::lock_guard guard(lock_);
        if (watchEnded_) return false;
        fd = descriptor_;
        if (fd_ == -1 && !taken_) {  // the application answered and waits for nothing
            watchEnded_ = true;
            closeWhenBothEnded();
            return false;
        }
    }
    // The hook sends nothing after its line: whatever comes is dropped, and the end of the
    // stream (or a failure) means it went away, or, once answered, that it took the reply.
    char bytes[4096];
    for (int turns = 0;; ++turns) {
        if (turns == 16) return true;  // a hook that keeps sending is looked at again later
        ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        break;
    }
    std::function<void()> onClose;
    {
        std::lock_guard guard(lock_);
        bool wentAway = fd_ != -1;
        fd_ = -1;
        watchEnded_ = true;
        closeWhenBothEnded();
        onClose = wentAway ? onClose_ : std::exchange(taken_, nullptr);
    }
    if (onClose) onClose();
    return false;
}

void HookResponder::stopWatching() {
    std::lock_guard guard(lock_);
    watchEnded_ = true;
    taken_ = nullptr;  // nobody will see the hook's end close
    closeWhenBothEnded();
}

void HookResponder::watch() {
    for (;;) {
        const int fd = descriptor();  // stays open until the watch has ended
        if (!watchStep()) return;
        pollfd entry{fd, POLLIN, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {}
    }
}

}  // namespace veviva
