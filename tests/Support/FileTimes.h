#pragma once
// Setting a file's modification time, for readers that look at it (git keeps none).
#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace testsupport {

// Access and modification time both; false when the file cannot be touched.
inline bool setModified(const std::filesystem::path& file, std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = whole.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count();
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

}  // namespace testsupport
