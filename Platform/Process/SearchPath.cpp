/*
 * Turns a colon-separated folder list into candidate paths for one program and picks the first
 * that can run. Callers chain the steps: entries() splits the list, inFolders() appends the
 * program name, and firstExecutable() tests the results in order, so the order of the list decides
 * which match wins.
 */
#include "Platform/Process/SearchPath.h"

#include <sys/stat.h>
#include <unistd.h>

namespace veviva::searchpath {

std::vector<std::string> entries(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs while start equals the size too, then stops at size + 1. For "/a::/b" (size 6), start
    // goes 0, 3, 4, 7: the empty stretch at 3 is skipped.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::filesystem::path> inFolders(const std::vector<std::string>& folders, std::string_view name) {
    std::vector<std::filesystem::path> out;
    out.reserve(folders.size());
    for (const auto& folder : folders) out.push_back(std::filesystem::path(folder) / name);
    return out;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    // A folder can pass the X_OK test as well, since there it means permission to search, so the
    // file type is checked first.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates)
        if (candidate.is_absolute() && isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace veviva::searchpath
