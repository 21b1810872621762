#pragma once
// A value worked out from a file, kept while the file keeps its size, modification time
// and inode, so a file read on every refresh is parsed again only when it changed.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace veviva {

template <class T>
class FileSignatureCache {
public:
    // The value kept for `path` while its lstat holds, else what `make` gives (kept). The
    // lstat is taken before `make` reads, so a change during the read is seen next time.
    T value(const std::filesystem::path& path, const std::function<T()>& make) {
        Signature signature;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0)
            signature = {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
        const std::string key = path.string();
        {
            std::lock_guard guard(lock_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.signature == signature) return it->second.value;
        }
        T made = make();
        std::lock_guard guard(lock_);
        if (entries_.size() >= maximumFiles && !entries_.count(key)) entries_.clear();  // homes come and go
        entries_.insert_or_assign(key, Entry{signature, made});
        return made;
    }

private:
    static constexpr std::size_t maximumFiles = 16;
    struct Signature {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long seconds = 0;
        long long nanoseconds = 0;
        bool operator==(const Signature&) const = default;
    };
    struct Entry {
        Signature signature;
        T value;
    };
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace veviva
