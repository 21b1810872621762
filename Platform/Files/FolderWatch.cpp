/*
 * A thread sleeps in poll on two descriptors, inotify's and the read end of a pipe, and turns each
 * new name into a task posted to the main queue. Setup that can fail happens in start, so a
 * constructed object has at least one watch. The destructor sets the stopped flag, writes to the
 * pipe to wake the thread, joins it and only then closes the descriptors. Tasks still queued hold
 * the shared state rather than the object, so they can outlive it and find themselves stopped.
 */
#include "Platform/Files/FolderWatch.h"

#include "Platform/ThreadPriority.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace veviva {

// stopped is atomic because the destructor sets it while the thread may be reading it.
struct FolderWatch::Shared {
    std::atomic<bool> stopped{false};
    Appeared appeared;
};

std::unique_ptr<FolderWatch> FolderWatch::start(const std::vector<std::filesystem::path>& folders,
                                                std::shared_ptr<MainQueue> queue, Appeared appeared) {
    if (!queue || !appeared) return nullptr;
    const int descriptor = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (descriptor < 0) return nullptr;
    std::vector<std::filesystem::path> watched;
    std::vector<int> watches;
    for (const auto& folder : folders) {
        const int watch = ::inotify_add_watch(descriptor, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        // A folder that cannot be watched is skipped; both lists grow together, so an index means
        // the same folder in each.
        if (watch < 0) continue;
        watched.push_back(folder);
        watches.push_back(watch);
    }
    int stop[2];
    if (watched.empty() || ::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FolderWatch>(new FolderWatch(descriptor, stop[0], stop[1], std::move(watched), std::move(watches),
                                                        std::move(queue), std::move(appeared)));
}

FolderWatch::FolderWatch(int descriptor, int stopRead, int stopWrite, std::vector<std::filesystem::path> folders,
                         std::vector<int> watches, std::shared_ptr<MainQueue> queue, Appeared appeared)
    : descriptor_(descriptor),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      folders_(std::move(folders)),
      watches_(std::move(watches)),
      queue_(std::move(queue)),
      shared_(std::make_shared<Shared>()) {
    shared_->appeared = std::move(appeared);
    // What it reads may be a card's request: never a lowered thread.
    thread_ = threadpriority::startThread([this] { run(); });
}

FolderWatch::~FolderWatch() {
    shared_->stopped = true;
    const char byte = 0;
    while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {}
    if (thread_.joinable()) thread_.join();
    ::close(stopRead_);
    ::close(stopWrite_);
    ::close(descriptor_);
}

void FolderWatch::run() {
    ::pthread_setname_np(::pthread_self(), "folder watch");
    // Room for 16 events with the longest names: with a 16-byte header and a NAME_MAX of 255 that
    // is 16 * 272 = 4352 bytes.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        pollfd waits[2] = {{descriptor_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents != 0 || shared_->stopped) return;
        if (!(waits[0].revents & POLLIN)) continue;
        const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
        if (length <= 0) continue;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            // Events about the watch itself, or a queue overflow, carry no name and are passed
            // over.
            if (event.len == 0 || !(event.mask & (IN_CREATE | IN_MOVED_TO))) continue;
            // inotify gives the same number for one folder listed twice, so the loop goes on after
            // a match and each listed path gets its own call.
            for (std::size_t i = 0; i < watches_.size(); ++i) {
                if (watches_[i] != event.wd) continue;
                queue_->post([shared = shared_, folder = folders_[i], entry = std::string(name)] {
                    if (!shared->stopped) shared->appeared(folder, entry);
                });
            }
        }
    }
}

}  // namespace veviva
