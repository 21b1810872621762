/*
 * Keeps a non-blocking inotify descriptor and a map from folder to watch descriptor, and answers
 * whether something happened by emptying the event queue at the moment it is asked. Two flags
 * carry the answer: changed_ is cleared by each look, while failed_ stays set until keepOnly finds
 * a watch for each folder it is given. One mutex guards the map and both flags.
 */
#include "Platform/Files/FolderChanges.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace veviva {

namespace {

// IN_ONLYDIR is a flag, not an event: it makes adding fail for a path that is not a folder.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FolderChanges::FolderChanges() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderChanges::~FolderChanges() {
    if (fd_ >= 0) ::close(fd_);
}

// Needs lock_ held by the caller. Reads until the non-blocking descriptor has nothing left, so
// events that piled up count as one change.
void FolderChanges::drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // A watch the kernel dropped because its folder went is watched no more; the end of
            // one let go of here is no change.
            if (event->mask & IN_IGNORED) {
                // keepOnly erases its entries before this event can be read here, so a descriptor
                // still in the map means the kernel ended the watch by itself.
                for (auto it = watches_.begin(); it != watches_.end(); ++it)
                    if (it->second == event->wd) {
                        watches_.erase(it);
                        failed_ = changed_ = true;
                        break;
                    }
                continue;
            }
            // Any other event is a change; an overflow means changes were lost.
            changed_ = true;
        }
    }
}

bool FolderChanges::changed() {
    std::lock_guard guard(lock_);
    drain();
    const bool result = changed_ || failed_ || fd_ < 0;
    changed_ = false;
    return result;
}

bool FolderChanges::add(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    if (fd_ < 0) return false;
    if (watches_.count(folder)) return true;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), watchedEvents);
    if (wd < 0) {
        // A later add that succeeds does not clear this; keepOnly does.
        failed_ = true;
        return false;
    }
    watches_[folder] = wd;
    return true;
}

void FolderChanges::keepOnly(const std::set<std::filesystem::path>& folders) {
    std::lock_guard guard(lock_);
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (folders.count(it->first)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(fd_, it->second);
        it = watches_.erase(it);
    }
    // Whether every folder still asked for is watched.
    failed_ = false;
    for (const auto& folder : folders)
        if (!watches_.count(folder)) failed_ = true;
}

std::size_t FolderChanges::count() const {
    std::lock_guard guard(lock_);
    return watches_.size();
}

}  // namespace veviva
