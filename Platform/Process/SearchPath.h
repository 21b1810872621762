#pragma once
// Colon-separated folder lists ($PATH, $XDG_DATA_DIRS), split in one place, and the one
// search for a program among candidate files. Each caller keeps its own list of where to
// look, in its own order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::searchpath {

// The non-empty entries of `list`, in order.
std::vector<std::string> entries(std::string_view list);

// `name` inside each folder, in order.
std::vector<std::filesystem::path> inFolders(const std::vector<std::string>& folders, std::string_view name);

// Whether `path` is a regular file (symbolic links followed) that this process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// The first candidate that is an absolute path to an executable regular file, as given
// (not resolved); nothing when none is. Relative candidates never count: they would
// depend on the working folder.
std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates);

}  // namespace veviva::searchpath
