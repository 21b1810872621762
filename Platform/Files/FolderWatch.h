#pragma once
// Tells when an entry is created in, or moved into, one of a few folders (inotify): each
// name that appears, on the main queue. One thread waits on the kernel's descriptor, so
// nothing polls while nothing happens. Watching does not follow into subfolders.
#include "Platform/MainQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace veviva {

class FolderWatch {
public:
    using Appeared = std::function<void(const std::filesystem::path& folder, const std::string& name)>;

    // Watches the folders that exist now; nothing when none could be watched.
    static std::unique_ptr<FolderWatch> start(const std::vector<std::filesystem::path>& folders,
                                              std::shared_ptr<MainQueue> queue, Appeared appeared);
    // Stops the thread and waits for it; nothing is delivered after it returns.
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The folders watched, in the order given.
    const std::vector<std::filesystem::path>& folders() const { return folders_; }

private:
    struct Shared;
    FolderWatch(int descriptor, int stopRead, int stopWrite, std::vector<std::filesystem::path> folders,
                std::vector<int> watches, std::shared_ptr<MainQueue> queue, Appeared appeared);
    void run();

    int descriptor_;
    int stopRead_, stopWrite_;
    std::vector<std::filesystem::path> folders_;
    std::vector<int> watches_;  // the kernel's number of each folder, in the same order
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Shared> shared_;  // what delivered work checks before it runs
    std::thread thread_;
};

}  // namespace veviva
