/*
 * Wraps one file descriptor and the flock on it: open comes first, then lock, and close undoes
 * both.
 */
#include "Platform/Process/RunLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace veviva {

bool RunLock::open(const std::filesystem::path& file) {
    // Opening again gives up a lock already held.
    close();
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    error_ = descriptor_ < 0 ? errno : 0;
    return descriptor_ >= 0;
}

bool RunLock::lock() {
    if (descriptor_ < 0) return false;
    ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
    int result;
    do {
        result = ::flock(descriptor_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    // Keeps the reason for a failure: EWOULDBLOCK means the lock is held elsewhere.
    error_ = result == 0 ? 0 : errno;
    owns_ = result == 0;
    return owns_;
}

void RunLock::close() {
    if (descriptor_ < 0) return;
    if (owns_) ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    descriptor_ = -1;
    owns_ = false;
}

}  // namespace veviva
