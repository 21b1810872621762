/*
 * Opens first and checks the type on the open descriptor, so what was checked is what gets read
 * even if the name is replaced in between.
 */
#include "Platform/Files/RegularFiles.h"

#include "Platform/Files/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva::regularfile {

int open(const std::filesystem::path& path, bool followLink) {
    // With O_NONBLOCK, opening a named pipe that has no writer returns at once, and the type check
    // then rejects it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit, bool followLink) {
    int fd = open(path, followLink);
    if (fd < 0) return std::nullopt;
    auto bytes = fileio::readAt(fd, 0, limit);
    // Kept across close, so the errno of a failed read reaches the caller.
    int error = errno;
    ::close(fd);
    errno = error;
    return bytes;
}

bool isRegular(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace veviva::regularfile
