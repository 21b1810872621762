/*
 * Creates folders and reads and replaces whole files with POSIX calls, turning failures into
 * std::system_error. A write goes to a temporary file next to the target, which is given its mode,
 * synced, closed and only then renamed, so readers of the target see the old content or the new,
 * never a part.
 */
#include "Platform/FileWriting.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace veviva::fileio {

namespace fs = std::filesystem;

static std::system_error errnoError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void createFolders(const fs::path& folder, unsigned mode) {
    if (folder.empty()) return;
    std::vector<fs::path> missing;
    // Walks upwards to the first path that exists, collecting the deepest first. For /a/b/c with
    // only /a present this gives c, then b, and the loop below goes backwards to make b before c.
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0) {
            // Someone else created it in the meantime; continue also skips the chmod, so its mode
            // is left alone.
            if (errno == EEXIST) continue;
            throw errnoError("mkdir " + it->string());
        }
        ::chmod(it->c_str(), mode);  // the umask may have narrowed it
    }
}

void writeAtomically(const fs::path& target, std::string_view bytes, unsigned mode) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen name into `pattern`, which is why the later unlink and rename use
    // it.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw errnoError("create temporary file for " + target.string());
    auto fail = [&](const std::string& what) {
        // close and unlink may change errno, so the cause is saved before cleaning up.
        int saved = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError(what);
    };
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write " + target.string());
        }
        // write may take fewer bytes than asked; the rest goes in the next round.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) fail("chmod " + target.string());
    if (::fsync(fd) != 0) fail("fsync " + target.string());
    // The descriptor must not be closed a second time, so `fail` cannot be used here.
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError("close " + target.string());
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError("rename onto " + target.string());
    }
}

std::string readFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errnoError("open " + file.string());
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            throw errnoError("read " + file.string());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace veviva::fileio
