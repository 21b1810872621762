/*
 * Reads, creates and replaces files with POSIX calls and reports most failures as
 * std::system_error. The replacing functions share replaceViaTemporary, which prepares a hidden
 * neighbour of the target and renames it into place; they differ in syncing, in following links
 * and in a last check before the rename. createExclusively writes under the final name instead,
 * because it must never replace a file. readAt alone reports a failed read by its return value and
 * not by throwing.
 */
#include "Platform/Files/FileIO.h"

#include "Platform/Files/PrivateTemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace veviva::fileio {

namespace fs = std::filesystem;

// Reads errno at the time of the call, so cleanup that could change errno has to save and restore
// it first, as the callers below do.
static std::system_error errnoError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

void createFolders(const fs::path& folder, unsigned mode) {
    if (folder.empty()) return;
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        // The root is its own parent, so without this test the walk would never end if stat failed
        // there too.
        if (p == p.parent_path()) break;
    }
    // Parents were collected last, so the reverse order creates them first; mkdir fails when the
    // parent is missing.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0) {
            if (errno == EEXIST) continue;
            throw errnoError("mkdir " + it->string());
        }
        ::chmod(it->c_str(), mode);  // the umask may have narrowed it
    }
}

namespace {

// Loops because write may accept only part of the data. On false errno still holds the cause,
// which the callers' `fail` turns into an exception.
bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a temporary file beside `target` with `mode` and renames it over `target`
// unless `beforeRename` says no.
bool replaceViaTemporary(const fs::path& target, std::string_view bytes, unsigned mode,
                         const std::function<bool()>& beforeRename, bool sync = true) {
    // For /a/b.txt the pattern is /a/.b.txt.XXXXXX. Staying in the same folder keeps both names on
    // one file system, which rename needs.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw errnoError("create temporary file for " + target.string());
    auto fail = [&](const std::string& what) {
        int saved = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError(what);
    };
    if (!writeAll(fd, bytes)) fail("write " + target.string());
    // The mode is set while the file still has its temporary name, so the target never shows up
    // with the wrong one. fchmod is not narrowed by the umask.
    if (::fchmod(fd, mode) != 0) fail("chmod " + target.string());
    // Syncing before the rename keeps a crash from leaving the target's name on data that never
    // reached the disk.
    if (sync && ::fsync(fd) != 0) fail("fsync " + target.string());
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError("close " + target.string());
    }
    bool proceed = true;
    try {
        // Runs when the new content is complete but the target is still untouched, so the caller
        // can check late whether the target may be replaced. If it throws, the temporary file is
        // removed and the exception passed on.
        if (beforeRename) proceed = beforeRename();
    } catch (...) {
        ::unlink(pattern.c_str());
        throw;
    }
    if (!proceed) {
        ::unlink(pattern.c_str());
        return false;
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(pattern.c_str());
        errno = saved;
        throw errnoError("rename onto " + target.string());
    }
    return true;
}

}  // namespace

void writeAtomically(const fs::path& target, std::string_view bytes, unsigned mode) {
    replaceViaTemporary(target, bytes, mode, {});
}

void writeAtomicallyUnsynced(const fs::path& target, std::string_view bytes, unsigned mode) {
    // The rename still gives readers old or new content whole, but after a power loss the new
    // content may be missing. Suits files that can be made again.
    replaceViaTemporary(target, bytes, mode, {}, false);
}

// Follows links on the last component only, so a replacement lands on the real file and the link
// itself stays. A path that does not exist is returned as it is, which lets a dangling link lead
// to a new file.
fs::path resolveLinks(const fs::path& path) {
    fs::path current = path;
    // The limit ends a cycle such as a -> b -> a, which is reported as ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code error;
        fs::path next = fs::read_symlink(current, error);
        if (error) throw std::system_error(error, "readlink " + current.string());
        // A relative link counts from the folder that holds it: /a/x -> ../b/y becomes /a/../b/y.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    throw errnoError("resolve " + path.string());
}

bool replaceThroughLinks(const fs::path& path, std::string_view bytes, unsigned mode,
                         const std::function<bool()>& beforeRename) {
    // The mask keeps only permission bits, so a whole st_mode, file type included, can be passed.
    return replaceViaTemporary(resolveLinks(path), bytes, mode & 07777, beforeRename);
}

unsigned defaultFileMode() {
    // umask(2) would have to change the mask to read it, which races other threads.
    unsigned mask = 022;
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n > 0) {
            std::string_view text(buffer, static_cast<std::size_t>(n));
            auto at = text.find("\nUmask:");
            if (at != std::string_view::npos) {
                unsigned value = 0;
                bool any = false;
                // Skips the 7 characters of "\nUmask:" and reads octal digits: "0022" gives 022,
                // and 0666 without those bits is 0644. If the line is missing or has no digits,
                // the preset 022 stays.
                for (std::size_t i = at + 7; i < text.size() && text[i] != '\n'; ++i) {
                    char c = text[i];
                    if (c == ' ' || c == '\t') continue;
                    if (c < '0' || c > '7') break;
                    value = value * 8 + static_cast<unsigned>(c - '0');
                    any = true;
                }
                if (any) mask = value;
            }
        }
    }
    return 0666u & ~mask;
}

bool createExclusively(const fs::path& file, std::string_view bytes, unsigned mode) {
    int fd = -1;
    try {
        fd = createExclusiveFile(file, mode & 07777);
    } catch (const std::system_error& error) {
        // Only an existing file gives false; every other failure, such as a missing folder, is
        // thrown.
        if (error.code() == std::errc::file_exists) return false;
        throw;
    }
    auto fail = [&](const std::string& what) {
        int saved = errno;
        ::close(fd);
        ::unlink(file.c_str());
        // Removing the file is right here because this call created it; a half-written file would
        // otherwise make the next attempt return false.
        errno = saved;
        throw errnoError(what);
    };
    if (!writeAll(fd, bytes)) fail("write " + file.string());
    if (::fsync(fd) != 0) fail("fsync " + file.string());
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(file.c_str());
        errno = saved;
        throw errnoError("close " + file.string());
    }
    return true;
}

std::string readFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errnoError("open " + file.string());
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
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

std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t count) {
    std::string out;
    // Nothing means a failed read, whereas an offset at or past the end gives an empty string.
    if (!readAt(fd, offset, count, out)) return std::nullopt;
    return out;
}

bool readAt(int fd, std::uint64_t offset, std::size_t count, std::string& into) {
    // Sized for what the file holds now (a growing file may hold more by the time it is
    // read) and read straight into; a buffer kept by the caller keeps its capacity.
    std::size_t planned = count;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        auto size = static_cast<std::uint64_t>(info.st_size);
        // One byte more than it holds, so its end shows as a short read without growing.
        planned = static_cast<std::size_t>(std::min<std::uint64_t>(count, (size > offset ? size - offset : 0) + 1));
    }
    // With 100 bytes in the file, offset 40 and count 4096, `planned` is 61. The first read brings
    // 60 bytes, the next finds the end, and the buffer never grows to 4096.
    into.resize(planned);
    std::size_t filled = 0;
    while (filled < count) {
        // Reached when the file has grown or the input is not a regular file's known size; the
        // buffer at least doubles, starting from 64 KiB, but never exceeds `count`.
        if (filled == into.size()) into.resize(std::min(count, std::max<std::size_t>(2 * filled, 65536)));
        // pread takes its own offset and leaves the descriptor's position alone, so readers
        // sharing the descriptor do not disturb each other.
        ssize_t n = ::pread(fd, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            into.clear();
            return false;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Cuts off the unread tail, so the size is exactly the number of bytes read, possibly fewer
    // than `count`.
    into.resize(filled);
    return true;
}

}  // namespace veviva::fileio
