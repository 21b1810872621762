#pragma once
// The single-instance lock: an exclusive advisory lock (flock) on one file of the
// configuration folder, held for the life of the process. The descriptor is close-on-exec,
// so no program we start keeps the lock alive after we are gone.
#include <filesystem>

namespace veviva {

class RunLock {
public:
    RunLock() = default;
    ~RunLock() { close(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Opens (creating it with mode 0600) the lock file for reading and writing. False, with
    // the error number kept, when it cannot be opened.
    bool open(const std::filesystem::path& file);
    // Takes the lock without waiting; false when another process holds it.
    bool lock();
    // Gives the lock back when held, and closes the file in any case.
    void close();

    int descriptor() const { return descriptor_; }
    bool ownsLock() const { return owns_; }
    int error() const { return error_; }

private:
    int descriptor_ = -1;
    bool owns_ = false;
    int error_ = 0;
};

}  // namespace veviva
