#pragma once
// Reading and writing files: whole files and windows of them, atomic replacement (ours,
// and an agent's through its symbolic links keeping its mode), folders with a chosen
// mode, and files created exclusively (backups).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veviva::fileio {

// Creates `folder` and any missing parents; only the folders it creates get `mode`.
void createFolders(const std::filesystem::path& folder, unsigned mode = 0700);

// Writes `bytes` to `target` through a temporary file in the same folder (created
// with mode 0600, so a secret never sits readable) that then replaces the target.
// Throws std::system_error on failure; the target is left as it was.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);
// The same without waiting for the disk: readers still see the old or the new file whole,
// but a crash of the machine may lose it. For files rewritten often that nothing keeps.
void writeAtomicallyUnsynced(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);

// Other programs' files (an agent's settings) are replaced differently from ours: the
// new content keeps the file's own mode, and a symbolic link at `path` stays a link
// while the file it names is replaced.

// Follows symbolic links from `path` to the path they finally name, which need not exist
// (a dangling link names its target). Throws std::system_error on a loop or bad link.
std::filesystem::path resolveLinks(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside the file `path` finally names (created 0600),
// gives it `mode`, calls `beforeRename` and, when that answers true (or is empty), renames
// it over that file. Returns false, with nothing changed, when `beforeRename` said no.
// Throws std::system_error on failure; the old file is left as it was.
bool replaceThroughLinks(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         const std::function<bool()>& beforeRename = {});

// The mode a newly created file gets: 0666 less the process's umask (read without changing it).
unsigned defaultFileMode();

// Creates `file` with exactly `mode` and writes `bytes`, refusing to follow a link or to
// replace anything (O_EXCL|O_NOFOLLOW). Returns false when something exists there already.
// Throws std::system_error otherwise; a partly written file is removed.
bool createExclusively(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Whole file into memory; throws std::system_error.
std::string readFile(const std::filesystem::path& file);

// Up to `count` bytes of an open file from `offset` (fewer where the file ends); nothing
// on a read error. For head and tail windows of files that may be large or still growing.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::size_t count);
// The same into `into` (its former content replaced); false on a read error. Callers that
// read many windows keep one buffer and so allocate it once.
bool readAt(int fd, std::uint64_t offset, std::size_t count, std::string& into);

}  // namespace veviva::fileio
