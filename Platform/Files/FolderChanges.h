#pragma once
// Whether anything inside a set of folders may have changed since the last look, from the
// kernel's change notification (inotify): an entry made, removed, renamed, written or given new
// attributes directly inside a watched folder, or the folder itself removed or moved. Nothing
// runs between looks: the events wait in the kernel and a look drains them, so a reader at rest
// costs nothing. Without notification (none in the kernel, out of watches, an overflow) every
// look says "changed", and a reader reads as it would without one. Thread-safe.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace veviva {

class FolderChanges {
public:
    FolderChanges();
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Whether something may have changed since the previous look (the first look: yes). A reader
    // that sees "changed" watches its folders (add) before it lists them, and then lets go of
    // the ones it no longer lists (keepOnly): a change during its listing shows at the next look.
    bool changed();
    // Watches `folder` too; false when it cannot (each later look then says "changed").
    bool add(const std::filesystem::path& folder);
    // Lets go of every watched folder but these.
    void keepOnly(const std::set<std::filesystem::path>& folders);
    // How many folders are watched.
    std::size_t count() const;

private:
    void drain();

    mutable std::mutex lock_;
    int fd_ = -1;
    std::map<std::filesystem::path, int> watches_;  // folder -> watch descriptor
    bool changed_ = true;
    bool failed_ = false;  // a folder asked for is not watched
};

}  // namespace veviva
