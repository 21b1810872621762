/*
 * Sets up a per-user folder for temporary files and creates files that must not exist beforehand.
 * Failures in either are thrown with an error number and the path.
 */
#include "Platform/Files/PrivateTemporaryFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace veviva::fileio {

std::filesystem::path privateTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, so user 1000 then gets /tmp/veviva-1000.
    std::filesystem::path root = base && base[0] == '/' ? base : "/tmp";
    const uid_t uid = ::getuid();
    std::filesystem::path folder = root / ("veviva-" + std::to_string(uid));

    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir " + folder.string());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + folder.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid)
        throw std::system_error(EPERM, std::generic_category(), "not our own folder: " + folder.string());
    // Comes after the type and owner checks because chmod follows links.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + folder.string());
    return folder;
}

int createExclusiveFile(const std::filesystem::path& file, unsigned mode) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + file.string());
    // With a umask of 022 a requested 0666 is created as 0644, and this brings it back to 0666.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {  // the umask may have narrowed it
        // close and unlink may overwrite errno, so the cause is kept first.
        int saved = errno;
        ::close(fd);
        ::unlink(file.c_str());
        throw std::system_error(saved, std::generic_category(), "chmod " + file.string());
    }
    return fd;
}

}  // namespace veviva::fileio
