#include "VevivaCore/Hooks/HookResponder.h"

#include "VevivaCore/Hooks/HookSocket.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool HookResponder::respond(std::optional<std::string_view> data) {
    int fd;
    {
        std::lock_guard guard(lock_);
        if (fd_ == -1) return false;
        fd = fd_;
        fd_ = -1;  // the connection is ours to end: isOpen is false, a second respond does nothing
        writing_ = true;
    }
    // Outside the lock and within the time limit: a hook that does not read can hold up neither
    // the caller for long nor anyone asking isOpen meanwhile.
    const bool written = !data || HookSocket::writeAll(fd, *data, replyTimeLimit_);
    // Shutting down wakes the watch.
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard guard(lock_);
    writing_ = false;
    closeWhenBothEnded();
    return written;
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
        if (fd_ == -1) {  // the application answered
            watchEnded_ = true;
            closeWhenBothEnded();
            return false;
        }
    }
    // The hook sends nothing after its line: whatever comes is dropped, and the end of the
    // stream (or a failure) means it went away.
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
        if (wentAway) onClose = onClose_;
    }
    if (onClose) onClose();
    return false;
}

void HookResponder::stopWatching() {
    std::lock_guard guard(lock_);
    watchEnded_ = true;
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
