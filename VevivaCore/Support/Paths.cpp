/*
 * Finds home folders and does lexical work on paths; only the home look-ups consult the system,
 * and `standardized` and `extension` never touch the disk.
 */
#include "VevivaCore/Support/Paths.h"

#include "VevivaCore/Support/Text.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace veviva::paths {

namespace fs = std::filesystem;

fs::path userHome() {
    // An empty or relative $HOME is passed over, as it would depend on the working directory.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

fs::path accountHome() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    return "/";
}

fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "/a/b/../c/" normalises to "/a/c/" and ends as "/a/c"; the size test keeps the root "/"
    // intact.
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::string extension(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    // Cutting at the last slash first keeps a dot in a folder name from counting: "a.d/file" has
    // no extension, while ".bashrc" gives "bashrc".
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return "";
    return text::lowercased(last.substr(dot + 1));
}

}  // namespace veviva::paths
