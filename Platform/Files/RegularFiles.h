#pragma once
// Reading files that other programs keep (agents' logs, states and settings) without being
// held up by what may stand at their names: a named pipe would block an open or a read for
// ever, a link to a device could be read without end.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace veviva::regularfile {

// Opens `path` read-only, close-on-exec and without blocking, not through a final symbolic
// link unless `followLink`; keeps the descriptor only when it is a regular file. -1
// otherwise, with errno set (ELOOP for a link, EISDIR for a folder, EINVAL for anything
// else that is not a regular file).
int open(const std::filesystem::path& path, bool followLink = false);

// At most `limit` bytes from the start of the regular file at `path`; nothing when it is
// not one or cannot be read (errno set).
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit, bool followLink = false);

// Whether `path` itself (not a link to it) is a regular file, for names handed to libraries
// that open them on their own.
bool isRegular(const std::filesystem::path& path);

}  // namespace veviva::regularfile
